// SPDX-License-Identifier: GPL-3.0-or-later
// The program's start-up on a terminal: --help and --version answer without
// a display, and without one the program says so and exits instead of
// aborting inside the window system. Runs the built corvane with the
// display variables removed.

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

namespace
{

struct ProgramRun
{
    int status = -1; // exit status; -1 when killed by a signal
    std::string out; // standard output
    std::string err; // standard error
};

// corvane with arguments, with no display and no Qt platform named.
ProgramRun RunWithoutDisplay(const std::string& arguments, const std::string& stdoutTo = "")
{
    // One file a process: ctest runs the tests of this file side by side.
    const std::string errFile = testing::TempDir() + "corvane_start_up_err_" + std::to_string(::getpid());
    const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM '" +
                                std::string(CORVANE) + "' " + arguments + " 2>'" + errFile + "'" +
                                (stdoutTo.empty() ? "" : " >" + stdoutTo);
    ProgramRun run;
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return run;
    std::array<char, 4096> buffer{};
    std::size_t n = 0;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        run.out.append(buffer.data(), n);
    const int status = ::pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (std::FILE* err = std::fopen(errFile.c_str(), "r"))
    {
        while ((n = std::fread(buffer.data(), 1, buffer.size(), err)) > 0)
            run.err.append(buffer.data(), n);
        std::fclose(err);
    }
    std::remove(errFile.c_str());
    return run;
}

} // namespace

TEST(StartUp, HelpAndVersionAnswerWithoutADisplay)
{
    struct Case
    {
        const char* arguments;
        const char* output; // the start of standard output
    };
    const Case cases[] = {{"--help", "Usage: corvane [--help | --version]\n"},
                          {"-h", "Usage: corvane [--help | --version]\n"},
                          {"--version", "corvane " CVN_VERSION "\n"},
                          {"-platform xcb --version", "corvane " CVN_VERSION "\n"}};
    for (const Case& c : cases)
    {
        const ProgramRun run = RunWithoutDisplay(c.arguments);
        EXPECT_EQ(run.status, 0) << c.arguments << "\n" << run.err;
        EXPECT_EQ(run.out.rfind(c.output, 0), 0u) << c.arguments << "\n" << run.out;
        EXPECT_EQ(run.err, "") << c.arguments;
    }
    // The help names the options and stays within 80 columns.
    const ProgramRun help = RunWithoutDisplay("--help");
    EXPECT_NE(help.out.find("--version"), std::string::npos);
    std::size_t start = 0;
    for (std::size_t end = help.out.find('\n'); end != std::string::npos;
         start = end + 1, end = help.out.find('\n', start))
        EXPECT_LE(end - start, 80u) << help.out.substr(start, end - start);
}

TEST(StartUp, WithoutADisplaySaysSoAndExits)
{
    const ProgramRun run = RunWithoutDisplay("");
    EXPECT_EQ(run.status, 1) << "killed by a signal, or another status";
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind("corvane: no display to open the window on", 0), 0u) << run.err;
    EXPECT_NE(run.err.find("corvane-render"), std::string::npos) << run.err;
}

TEST(StartUp, HelpToAFullDeviceFails)
{
    for (const char* arguments : {"--help", "--version"})
        EXPECT_EQ(RunWithoutDisplay(arguments, "/dev/full").status, 1) << arguments;
}
