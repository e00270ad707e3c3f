// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The library's one check for internal consistency. A failed check reports
// "Assertion failed: <condition>, file <source file>, line <n>" and ends the
// program. The report goes to stderr and to a handler the program may install
// (the GUI shows it in a message box before the program ends).

namespace cvn
{

using AssertionReporter = void (*)(const char* message);

// Installs an extra reporter, called with the full message before the program
// ends; null removes it. Returns the previous one.
AssertionReporter SetAssertionReporter(AssertionReporter reporter);

// Prints the message, calls the reporter and ends the program. Never returns.
[[noreturn]] void AssertionFailed(const char* condition, const char* file, int line);

} // namespace cvn

#define CVN_ASSERT(condition)                                                                      \
    ((condition) ? static_cast<void>(0) : ::cvn::AssertionFailed(#condition, __FILE__, __LINE__))
