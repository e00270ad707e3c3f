// SPDX-License-Identifier: GPL-3.0-or-later
// Runs the main window's tests inside a QApplication on the offscreen platform,
// in a private mount namespace so that the file-system faults they mount stay
// inside this process, with the user's settings in a folder of its own (the
// windows start as at a first start, whatever the user chose).

#include "FileSystemFaults.h"

#include <QApplication>
#include <QByteArray>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    testfs::EnterPrivateMounts(); // while the process has one thread
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    QApplication::setApplicationName("Corvane");
    const QTemporaryDir settings;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings.path());
    return RUN_ALL_TESTS();
}
