// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// User-visible messages of the signal classes ("Can not create ..."), sent
// through one replaceable reporter so that tests and the command-line tool
// can take them over. The default shows a message box when a QApplication
// exists and prints "caption: text" on stderr otherwise.

#include <string>

class QWidget;

using SignalMessageFn = void (*)(const std::string& text, const std::string& caption);

// Installs fn as the reporter (null restores the default); returns the previous one.
SignalMessageFn SetSignalMessageReporter(SignalMessageFn fn);
// Sends one message to the current reporter.
void ShowSignalMessage(const std::string& text, const std::string& caption);
// The default reporter: an OK message box, or a line on stderr without a GUI.
void DefaultSignalMessage(const std::string& text, const std::string& caption);

// The window a message box or dialog opened now belongs to (its parent, or
// the window it is transient to): the active window while it is shown, else
// the first shown top-level window; null when none is shown.
QWidget* DialogOwner();
