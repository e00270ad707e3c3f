// SPDX-License-Identifier: GPL-3.0-or-later
#include "SignalMessages.h"

#include <QApplication>
#include <QMessageBox>
#include <QString>
#include <QWidget>

#include <cstdio>

namespace
{
// Routes messages through one function pointer that is never null: it starts at the default
// reporter, and installing null puts that back, so sending needs no check. The default reporter
// chooses between a message box and stderr by the kind of application object. DialogOwner finds
// the box's parent.
SignalMessageFn g_fnReporter = &DefaultSignalMessage;
}

SignalMessageFn SetSignalMessageReporter(SignalMessageFn fn)
{
    SignalMessageFn previous = g_fnReporter;
    g_fnReporter = fn ? fn : &DefaultSignalMessage;
    return previous;
}

void ShowSignalMessage(const std::string& text, const std::string& caption)
{
    g_fnReporter(text, caption);
}

void DefaultSignalMessage(const std::string& text, const std::string& caption)
{
    // The cast gives null without an application object and also for a plain QCoreApplication,
    // which cannot show widgets.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()))
    {
        const QString qText = QString::fromStdString(text);
        const QString qCaption = QString::fromStdString(caption);
        QWidget* pOwner = DialogOwner();
        // Only the exact caption "Error" gets the critical box.
        if (caption == "Error")
            QMessageBox::critical(pOwner, qCaption, qText, QMessageBox::Ok);
        else
            QMessageBox::information(pOwner, qCaption, qText, QMessageBox::Ok);
        return;
    }
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
}

QWidget* DialogOwner()
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return nullptr;
    if (QWidget* pActive = QApplication::activeWindow(); pActive && pActive->isVisible())
        return pActive;
    // Dialogs, popups and tool tips have other window types and are passed over.
    for (QWidget* pWidget : QApplication::topLevelWidgets())
        if (pWidget->isVisible() && pWidget->windowType() == Qt::Window) return pWidget;
    return nullptr;
}
