// SPDX-License-Identifier: GPL-3.0-or-later
#include "CvnAssert.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace cvn
{
namespace
{
// Formats the message of a failed check, writes it to stderr, hands it to a handler held in one
// atomic pointer and aborts.
std::atomic<AssertionReporter> g_reporter{nullptr};

const char* BaseName(const char* path)
{
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}
} // namespace

AssertionReporter SetAssertionReporter(AssertionReporter reporter)
{
    return g_reporter.exchange(reporter);
}

void AssertionFailed(const char* condition, const char* file, int line)
{
    std::string message = std::string("Assertion failed: ") + condition + ", file " +
                          BaseName(file) + ", line " + std::to_string(line);
    // Written and flushed before the reporter runs, so the line is out even if the reporter hangs
    // or crashes.
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    if (AssertionReporter reporter = g_reporter.load())
        reporter(message.c_str());
    std::abort();
}

} // namespace cvn
