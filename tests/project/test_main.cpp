// SPDX-License-Identifier: GPL-3.0-or-later
// Runs the slot tests inside a QApplication on the offscreen platform, in a
// private mount namespace so that the file-system faults they mount stay
// inside this process.

#include "FileSystemFaults.h"

#include <QApplication>
#include <QByteArray>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    testfs::EnterPrivateMounts(); // while the process has one thread
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
