// SPDX-License-Identifier: GPL-3.0-or-later
// corvane-render's outputs and command line from outside: /dev/stdout and
// /dev/fd/1 into a pipe and appended to a file, one file named twice, the
// WAV file and the spectrogram written together or not at all, a file size
// limit, signals while the file is written, slot folder arguments that are
// not folders, the help on a full device and within 80 columns, and --play
// without a sound server.

#include "ProjectFolder.h"
#include "SlotTestSupport.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace slottest;

namespace
{

struct Outcome
{
    int status = -1; // the exit status, or -1 when it did not exit
    std::string err; // standard error
};

class OutputsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SoundProject p = DistinctProject(11);
        for (int i = 0; i < FrameCount; ++i)
            p.Frames[i].Duration = 0.1 + 0.05 * i;
        fs::create_directories(Slot());
        fs::create_directories(Out());
        ASSERT_TRUE(SaveProjectFolder(p, Slot().string(), "outputs").Ok());
    }

    fs::path Slot() const { return m_scratch.Path() / "slot"; }
    fs::path Out() const { return m_scratch.Path() / "out"; }
    fs::path Err() const { return m_scratch.Path() / "stderr.txt"; }

    // Runs a shell command line in the output folder; $R is the renderer,
    // $S the slot folder. Its standard error goes to Err().
    Outcome Shell(const std::string& line) const
    {
        const std::string command = "cd '" + Out().string() + "' && R='" + CORVANE_RENDER +
                                    "' S='" + Slot().string() + "' && { " + line + " ; } 2>'" +
                                    Err().string() + "'";
        const int status = std::system(command.c_str());
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadAll(Err())};
    }

    // The WAV file of the slot rendered into a regular file.
    std::string Expected()
    {
        const fs::path file = m_scratch.Path() / "expected.wav";
        EXPECT_EQ(RunRender({Slot().string(), "-o", file.string()}, Err()), 0) << ReadAll(Err());
        return ReadAll(file);
    }

    // Runs the renderer with a file size limit of iBytes and SIGXFSZ as the
    // system starts a program with it (killing it).
    Outcome RunWithFileLimit(const std::vector<std::string>& args, rlim_t iBytes) const
    {
        const pid_t pid = fork();
        if (pid == 0)
        {
            std::signal(SIGXFSZ, SIG_DFL);
            rlimit limit{};
            getrlimit(RLIMIT_FSIZE, &limit);
            limit.rlim_cur = iBytes;
            setrlimit(RLIMIT_FSIZE, &limit);
            freopen(Err().c_str(), "w", stderr);
            if (chdir(Out().c_str()) != 0) _exit(127);
            std::vector<char*> argv = {const_cast<char*>(CORVANE_RENDER)};
            for (const std::string& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(CORVANE_RENDER, argv.data());
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_FALSE(WIFSIGNALED(status)) << "killed by signal " << WTERMSIG(status);
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadAll(Err())};
    }

    ScratchFolder m_scratch;
};

} // namespace

// /dev/stdout and /dev/fd/1 name standard output: a pipe gets the WAV file,
// a file opened with >> has it appended, one opened with > holds it.
TEST_F(OutputsTest, StandardOutputByItsPathIsWrittenThroughIt)
{
    const std::string expected = Expected();
    struct Case
    {
        const char* line;
        const char* before; // log.txt before the command, or null
        bool appended;
    };
    const Case cases[] = {
        {"$R $S -o /dev/stdout | cat > log.txt", nullptr, false},
        {"$R $S -o /dev/fd/1 | cat > log.txt", nullptr, false},
        {"$R $S -o /dev/stdout >> log.txt", "first line\n", true},
        {"$R $S -o /dev/fd/1 >> log.txt", "first line\n", true},
        {"$R $S -o /dev/stdout > log.txt", "old contents", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.line);
        fs::remove(Out() / "log.txt");
        if (c.before) std::ofstream(Out() / "log.txt") << c.before;
        const Outcome run = Shell(c.line);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "");
        EXPECT_TRUE(ReadAll(Out() / "log.txt") == (c.appended ? c.before + expected : expected));
        EXPECT_EQ(Listing(Out()), std::vector<std::string>{"log.txt"});
    }
}

// The WAV file and the spectrogram in one file, however it is spelled, is
// a usage error, and nothing is written.
TEST_F(OutputsTest, OneFileNamedTwiceIsAUsageError)
{
    std::ofstream(Out() / "x") << "old";
    fs::create_symlink("x", Out() / "link");
    fs::create_directories(Out() / "sub");
    const std::vector<std::string> pairs[] = {
        {"-", "-"},    {"x", "x"},           {"x", "./x"},     {"x", "sub/../x"},
        {"x", "link"}, {"-", "/dev/stdout"}, {"new", "./new"},
    };
    for (const std::vector<std::string>& names : pairs)
    {
        SCOPED_TRACE(names[0] + " " + names[1]);
        const Outcome run =
            Shell("$R $S -o " + names[0] + " --spectrogram " + names[1] + " > stdout.bin");
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find("the WAV file and the spectrogram would be one file"),
                  std::string::npos)
            << run.err;
        EXPECT_EQ(fs::file_size(Out() / "stdout.bin"), 0u);
        EXPECT_EQ(ReadAll(Out() / "x"), "old");
        EXPECT_EQ(Listing(Out()), (std::vector<std::string>{"link", "stdout.bin", "sub", "x"}));
        fs::remove(Out() / "stdout.bin");
    }
}

// With -o and --spectrogram both files are written or neither: a WAV file
// that cannot be created or written leaves no PNG and keeps the old one.
TEST_F(OutputsTest, FailedWavFileLeavesNoSpectrogram)
{
    std::ofstream(Out() / "old.png") << "old";
    for (const char* png : {"new.png", "old.png"})
    {
        SCOPED_TRACE(png);
        const Outcome run = Shell(std::string("$R $S -o missing/x.wav --spectrogram ") + png);
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_EQ(ReadAll(Out() / "old.png"), "old");
        EXPECT_EQ(Listing(Out()), std::vector<std::string>{"old.png"});
    }

    // A file size limit between the two files' sizes: the PNG could be
    // written, the WAV file cannot.
    ASSERT_EQ(Shell("$R $S -o sized.wav --spectrogram sized.png").status, 0);
    const auto pngBytes = fs::file_size(Out() / "sized.png");
    const auto wavBytes = fs::file_size(Out() / "sized.wav");
    ASSERT_LT(2 * pngBytes, wavBytes);
    fs::remove(Out() / "sized.png");
    fs::remove(Out() / "sized.wav");
    const Outcome run = RunWithFileLimit(
        {Slot().string(), "-o", "big.wav", "--spectrogram", "new.png"}, (pngBytes + wavBytes) / 2);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "corvane-render: Can not write big.wav: File too large\n");
    EXPECT_EQ(Listing(Out()), std::vector<std::string>{"old.png"});
}

// A file size limit (ulimit -f) makes the write fail with the reason; the
// signal it raises no longer kills the command with a hidden file left.
TEST_F(OutputsTest, FileSizeLimitFailsWithTheReasonAndLeavesNothing)
{
    const Outcome run = RunWithFileLimit({Slot().string(), "-o", "sound.wav"}, 16384);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "corvane-render: Can not write sound.wav: File too large\n");
    EXPECT_TRUE(Listing(Out()).empty());
}

// A signal while the WAV file is being written: SIGKILL leaves nothing;
// SIGTERM, SIGHUP and Ctrl+C remove what was written and exit with 128 +
// the signal, as the shell reports a program the signal ended.
TEST_F(OutputsTest, SignalWhileWritingLeavesNothing)
{
    // Minutes of sound: some hundred megabytes to write.
    SoundProject p = DistinctProject(3);
    for (int i = 0; i < FrameCount; ++i)
        p.Frames[i].Duration = 10.0;
    ASSERT_TRUE(SaveProjectFolder(p, Slot().string(), "long").Ok());
    const std::string prefix = Out().string() + "/";
    struct Case
    {
        int signal;
        int status; // -1: killed
    };
    for (const Case c :
         {Case{SIGKILL, -1}, Case{SIGTERM, 143}, Case{SIGHUP, 129}, Case{SIGINT, 130}})
    {
        SCOPED_TRACE(c.signal);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0)
        {
            PinToOneProcessor();                          // the file written piece after piece
            for (const int s : {SIGINT, SIGTERM, SIGHUP}) // not ignored, whoever started the test
                std::signal(s, SIG_DFL);
            freopen("/dev/null", "w", stderr);
            execl(CORVANE_RENDER, CORVANE_RENDER, Slot().c_str(), "-o",
                  (Out() / "long.wav").c_str(), "--steps", "6", static_cast<char*>(nullptr));
            _exit(127);
        }
        // Wait for the file to be open in the output folder, then signal.
        const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        bool writing = false;
        while (!writing && std::chrono::steady_clock::now() < deadline)
        {
            std::error_code ec;
            for (const auto& fd : fs::directory_iterator(fds, ec))
            {
                std::error_code linkError;
                const std::string target = fs::read_symlink(fd.path(), linkError).string();
                writing = writing || target.rfind(prefix, 0) == 0;
            }
            if (!writing) std::this_thread::yield();
        }
        ASSERT_TRUE(writing) << "the file was never opened";
        kill(pid, c.signal);
        int status = 0;
        waitpid(pid, &status, 0);
        if (c.status < 0)
            EXPECT_TRUE(WIFSIGNALED(status));
        else
        {
            ASSERT_TRUE(WIFEXITED(status));
            EXPECT_EQ(WEXITSTATUS(status), c.status);
        }
        EXPECT_TRUE(Listing(Out()).empty());
    }
}

// A slot folder argument that is no folder says what it is, with a hint
// when it looks like the output file.
TEST_F(OutputsTest, SlotFolderThatIsNoFolderSaysWhatItIs)
{
    std::ofstream(Out() / "sound.wav") << "RIFF";
    std::ofstream(Out() / "notes.txt") << "text";
    ASSERT_EQ(mkfifo((Out() / "pipe").c_str(), 0600), 0);
    struct Case
    {
        std::string line;
        int status;
        std::string message;
    };
    const Case cases[] = {
        {"$R sound.wav -o x.wav", 1,
         "corvane-render: not a slot folder: sound.wav is a regular file, not a folder (did you mean -o "
         "FILE?)\n"},
        {"$R notes.txt -o x.wav", 1,
         "corvane-render: not a slot folder: notes.txt is a regular file, not a folder\n"},
        {"$R pipe -o x.wav", 1, "corvane-render: not a slot folder: pipe is a FIFO, not a folder\n"},
        {"$R gone.wav -o x.wav", 1,
         "corvane-render: no such slot folder: gone.wav (did you mean -o FILE?)\n"},
        {"$R gone -o x.wav", 1, "corvane-render: no such slot folder: gone\n"},
        {"$R sound.wav $S", 2,
         "corvane-render: more than one slot folder given: '" + Slot().string() +
             "' (did you mean -o FILE?)\nTry 'corvane-render --help'.\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.line);
        const Outcome run = Shell(c.line);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.err, c.message);
    }
    EXPECT_EQ(Listing(Out()), (std::vector<std::string>{"notes.txt", "pipe", "sound.wav"}));
}

// The help fits 80 columns, says -o is needed only without --spectrogram
// or --play, and a help that cannot be written fails.
TEST_F(OutputsTest, HelpFitsEightyColumnsAndFailsOnAFullDevice)
{
    Outcome run = Shell("$R --help > help.txt");
    ASSERT_EQ(run.status, 0);
    std::istringstream help(ReadAll(Out() / "help.txt"));
    int lines = 0;
    for (std::string line; std::getline(help, line); ++lines)
        EXPECT_LE(line.size(), 79u) << line;
    EXPECT_GT(lines, 40);
    EXPECT_NE(ReadAll(Out() / "help.txt")
                  .find("the WAV file to write (required unless --spectrogram or\n"
                        "                     --play is given)"),
              std::string::npos);

    for (const char* line : {"$R --help > /dev/full", "$R --version > /dev/full"})
    {
        SCOPED_TRACE(line);
        run = Shell(line);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err,
                  "corvane-render: can not write to standard output: No space left on device\n");
    }
}

// Without a sound server --play says so in its own words only.
TEST_F(OutputsTest, PlayWithoutASoundServerPrintsOnlyItsOwnMessage)
{
    const fs::path home = m_scratch.Path() / "home";
    fs::create_directories(home);
    const Outcome run =
        Shell("PULSE_SERVER=unix:" + (home / "no-server").string() + " HOME=" + home.string() +
              " XDG_RUNTIME_DIR=" + home.string() + " $R $S --play");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              "corvane-render: can not play: no sound output (is a sound server running?)\n");
}
