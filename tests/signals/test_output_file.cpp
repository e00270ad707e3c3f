// SPDX-License-Identifier: GPL-3.0-or-later
// Where a saved WAV file goes (OutputFile through WaveSignal::Save, the Save
// button's path): regular files and new names are replaced only when
// complete (nothing visible before, nothing left by a killed writer, names
// of any allowed length), links are followed and stay links, devices, FIFOs
// and descriptors named by their path are written in place and never
// replaced; NameTheSameFile.

#include "OutputFile.h"
#include "SignalMessages.h"
#include "TestFiles.h"
#include "WaveSignal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{

std::vector<std::string> g_messages;
// Installed with SetSignalMessageReporter, this keeps each reported text in a global list that the
// tests compare whole; the second string is dropped.
void Record(const std::string& text, const std::string&)
{
    g_messages.push_back(text);
}

// Gives each test its own folder with an empty "sub" inside, a signal of 1000 samples and the
// exact bytes that saving it must produce.
class OutputFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The process id and test name keep test processes running side by side apart. A PlaceTest
        // name contains a slash, as in "TheFile.../NewName", so the path gains a level, which
        // create_directories makes as well.
        m_dir = fs::temp_directory_path() /
                ("cvn_out_" + std::to_string(::getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir / "sub");
        // Swapped before the ASSERTs below: TearDown runs even when SetUp fails, and by then
        // m_previous must hold the reporter to put back.
        m_previous = SetSignalMessageReporter(&Record);
        // The list is global and outlives each fixture, so texts from an earlier test would
        // otherwise be counted here.
        g_messages.clear();
        m_signal.SetSize(1000);
        // The values run from -18000 to 999 * 37 - 18000 = 18963, so the cast to 16 bits loses
        // nothing.
        for (int i = 0; i < 1000; ++i)
            m_signal.m_pSamples[i] = static_cast<std::int16_t>(i * 37 - 18000);
        // The bytes any correct placement must end with.
        ASSERT_TRUE(m_signal.Save((m_dir / "reference.wav").string()));
        m_expected = ReadAll(m_dir / "reference.wav");
        // Removed so that the folder listings in the tests show only what the tests themselves
        // make.
        fs::remove(m_dir / "reference.wav");
        // A 44-byte header and 1000 samples of 2 bytes: 2044 bytes.
        ASSERT_EQ(m_expected.size(), 44u + 2000u);
    }
    void TearDown() override
    {
        SetSignalMessageReporter(m_previous);
        fs::remove_all(m_dir);
    }

    fs::path m_dir;
    WaveSignal m_signal;
    std::string m_expected;
    SignalMessageFn m_previous = nullptr;
};

enum class Kind
{
    NewName,
    RegularFile,
    LinkChain,
    DanglingLink,
};

struct PlaceCase
{
    const char* name;
    Kind kind;
};

class PlaceTest : public OutputFileTest, public ::testing::WithParamInterface<PlaceCase>
{
};

// Each case prepares the folder differently, but all must end the same way: the WAV is a regular
// file at target, whatever name led there.
TEST_P(PlaceTest, TheFileReachedHoldsTheWavAndNothingElseChanges)
{
    const fs::path target = m_dir / "sub" / "sound.wav";
    fs::path name = target; // what the user gives
    switch (GetParam().kind)
    {
    case Kind::NewName:
        break;
    case Kind::RegularFile:
        // The temporary stream closes at the end of the statement, so the old text is in the file
        // before Save runs.
        std::ofstream(target) << "previous contents";
        // Mode 0640 differs from the 0644 that a new file gets under the common umask 022, so a
        // replacement that failed to copy the mode would show.
        fs::permissions(target,
                        fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        break;
    case Kind::LinkChain: // relative links, one leading to the next
        std::ofstream(target) << "previous contents";
        // A relative link is resolved from the folder that holds the link, here m_dir, not from
        // the current directory.
        fs::create_symlink("sub/sound.wav", m_dir / "second");
        fs::create_symlink("second", m_dir / "first");
        name = m_dir / "first";
        break;
    case Kind::DanglingLink:
        // The target does not exist yet, so Save has to create it in "sub", where the link points.
        fs::create_symlink("sub/sound.wav", m_dir / "first");
        name = m_dir / "first";
        break;
    }
    ASSERT_TRUE(m_signal.Save(name.string()));
    EXPECT_TRUE(g_messages.empty());
    // symlink_status does not follow links, so a link put in place of the target would fail here.
    ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(target)));
    EXPECT_TRUE(ReadAll(target) == m_expected);
    EXPECT_EQ(Listing(m_dir / "sub"), std::vector<std::string>{"sound.wav"})
        << "a temporary file was left";
    if (GetParam().kind == Kind::RegularFile)
    {
        EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    }
    if (GetParam().kind == Kind::LinkChain || GetParam().kind == Kind::DanglingLink)
    {
        EXPECT_TRUE(fs::is_symlink(m_dir / "first"));
        // read_symlink gives the text stored in the link, not the final target, so a link
        // rewritten to point elsewhere is noticed too.
        EXPECT_EQ(fs::read_symlink(m_dir / "first"), GetParam().kind == Kind::LinkChain
                                                         ? fs::path("second")
                                                         : fs::path("sub/sound.wav"));
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, PlaceTest,
                         ::testing::Values(PlaceCase{"NewName", Kind::NewName},
                                           PlaceCase{"RegularFileKeepsItsPermissions",
                                                     Kind::RegularFile},
                                           PlaceCase{"LinkChain", Kind::LinkChain},
                                           PlaceCase{"DanglingLink", Kind::DanglingLink}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(OutputFileTest, FifoIsWrittenInPlaceAndStaysAFifo)
{
    const fs::path fifo = m_dir / "pipe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string received;
    // Opening a FIFO for writing normally blocks until someone opens it for reading, so the reader
    // needs a thread of its own.
    std::thread reader([&] { received = ReadAll(fifo); });
    // Kept in a variable and checked after the join: an ASSERT returning here would destroy a
    // joinable thread, which terminates the program.
    const bool saved = m_signal.Save(fifo.string());
    reader.join();
    EXPECT_TRUE(saved);
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(fifo)));
    EXPECT_TRUE(received == m_expected);
    EXPECT_EQ(Listing(m_dir), (std::vector<std::string>{"pipe", "sub"}));
}

TEST_F(OutputFileTest, DeviceIsWrittenInPlaceAndStaysADevice)
{
    // A null device of our own beside the test's files (making one needs root).
    const fs::path device = m_dir / "null";
    if (mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
        GTEST_SKIP() << "cannot make a device node here";
    // What a null device is given cannot be read back, so the checks cover only its type and the
    // absence of extra files.
    EXPECT_TRUE(m_signal.Save(device.string()));
    EXPECT_TRUE(fs::is_character_file(fs::symlink_status(device)));
    EXPECT_EQ(Listing(m_dir), (std::vector<std::string>{"null", "sub"}));
}

TEST_F(OutputFileTest, AbandonAndFailuresLeaveTheOldFile)
{
    const fs::path target = m_dir / "keep.wav";
    std::ofstream(target) << "previous contents";
    {
        OutputFile file;
        std::string error;
        ASSERT_TRUE(file.Open(target.string(), false, error)) << error;
        std::fputs("half a file", file.Stream());
        // Pushes the text out of the stdio buffer; otherwise the old contents could appear intact
        // merely because nothing had been written yet.
        std::fflush(file.Stream());
        EXPECT_EQ(ReadAll(target), "previous contents");
        file.Abandon();
    }
    {
        OutputFile file; // the destructor abandons too
        std::string error;
        ASSERT_TRUE(file.Open(target.string(), false, error)) << error;
        std::fputs("half a file", file.Stream());
    }
    EXPECT_EQ(ReadAll(target), "previous contents");
    EXPECT_EQ(Listing(m_dir), (std::vector<std::string>{"keep.wav", "sub"}));

    // A folder is not replaced; the reason is the system's.
    OutputFile file;
    std::string error;
    EXPECT_FALSE(file.Open((m_dir / "sub").string(), false, error));
    // These are the system's texts for EISDIR and ENOENT, without a path.
    EXPECT_EQ(error, "Is a directory");
    EXPECT_FALSE(file.Open((m_dir / "missing" / "x.wav").string(), false, error));
    EXPECT_EQ(error, "No such file or directory");
    EXPECT_FALSE(m_signal.Save((m_dir / "sub").string()));
    // Save adds its own wording and the path. Exactly one entry also shows that the direct Open
    // calls above reported only through their error argument.
    EXPECT_EQ(g_messages, std::vector<std::string>{"Can not create " + (m_dir / "sub").string()});
    EXPECT_TRUE(fs::is_directory(m_dir / "sub"));
}

TEST_F(OutputFileTest, SaveThatRunsOutOfSpaceKeepsThePreviousFile)
{
    const fs::path target = m_dir / "keep.wav";
    std::ofstream(target) << "previous contents";
    // A file size limit below the WAV's size: the write fails part way, as on a full disk.
    struct rlimit old
    {
    };
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    struct rlimit small = old;
    // Only the soft limit is lowered, because an unprivileged process may raise that again up to
    // the hard limit. 1024 bytes hold the header and 490 of the 1000 samples.
    small.rlim_cur = 1024;
    // The default action of SIGXFSZ ends the process; with the signal ignored, the write fails
    // with an error that Save can report.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool saved = m_signal.Save(target.string());
    // The limit and handler are restored before any check, so that the test program's own output
    // is not held to 1024 bytes.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previousHandler);
    EXPECT_FALSE(saved);
    // The wording is "write", not the "create" reported for a folder, because the file opened and
    // the failure came later.
    EXPECT_EQ(g_messages, std::vector<std::string>{"Can not write " + target.string()});
    EXPECT_EQ(ReadAll(target), "previous contents");
    EXPECT_EQ(Listing(m_dir), (std::vector<std::string>{"keep.wav", "sub"}));
}

// While a file is written nothing new is visible beside the target, so a
// process killed then leaves nothing; only where the system has no
// anonymous files is the new file under a hidden name until committed.
// Either way the committed file is the only one left.
TEST_F(OutputFileTest, UnfinishedFileIsInvisibleUnlessTheSystemLacksAnonymousFiles)
{
    const fs::path target = m_dir / "sub" / "sound.wav";
    for (const bool anonymous : {true, false})
    {
        SCOPED_TRACE(anonymous);
        std::ofstream(target) << "previous contents";
        OutputFile::UseAnonymousFiles(anonymous);
        OutputFile file;
        std::string error;
        ASSERT_TRUE(file.Open(target.string(), false, error)) << error;
        OutputFile::UseAnonymousFiles(true);
        std::fputs("new contents", file.Stream());
        std::fflush(file.Stream());
        const std::vector<std::string> during = Listing(m_dir / "sub");
        if (anonymous)
            EXPECT_EQ(during, std::vector<std::string>{"sound.wav"});
        else
            EXPECT_EQ(during.size(), 2u);
        ASSERT_TRUE(file.Commit(error)) << error;
        EXPECT_EQ(ReadAll(target), "new contents");
        EXPECT_EQ(Listing(m_dir / "sub"), std::vector<std::string>{"sound.wav"});
    }
}

// A process killed while it writes leaves neither a partial target nor a
// hidden file.
TEST_F(OutputFileTest, KilledWhileWritingLeavesNothing)
{
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const fs::path target = m_dir / "sub" / "big.wav";
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0)
    {
        OutputFile file;
        std::string error;
        if (!file.Open(target.string(), false, error)) _exit(1);
        const std::string piece(1 << 20, 'x');
        std::fwrite(piece.data(), 1, piece.size(), file.Stream());
        std::fflush(file.Stream());
        [[maybe_unused]] const ssize_t n = write(ready[1], "w", 1); // written, not committed
        pause();
        _exit(0);
    }
    close(ready[1]);
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_TRUE(Listing(m_dir / "sub").empty());
}

// Every name the system allows is writable: the hidden name is shortened
// where the target's name leaves no room for its eight extra bytes.
TEST_F(OutputFileTest, NamesUpToTheLongestAllowedAreWritable)
{
    for (const std::size_t length : {247u, 248u, 254u, 255u})
        for (const bool anonymous : {true, false})
            for (const bool existing : {false, true})
            {
                SCOPED_TRACE(std::to_string(length) + (anonymous ? " anonymous" : " named") +
                             (existing ? " existing" : " new"));
                const fs::path target = m_dir / "sub" / (std::string(length - 4, 'n') + ".wav");
                if (existing) std::ofstream(target) << "previous contents";
                OutputFile::UseAnonymousFiles(anonymous);
                const bool saved = m_signal.Save(target.string());
                OutputFile::UseAnonymousFiles(true);
                EXPECT_TRUE(saved);
                EXPECT_TRUE(g_messages.empty()) << g_messages.front();
                g_messages.clear();
                EXPECT_TRUE(ReadAll(target) == m_expected);
                EXPECT_EQ(Listing(m_dir / "sub"),
                          std::vector<std::string>{target.filename().string()});
                fs::remove(target);
            }
}

// A descriptor of this process named by its path is written through it: a
// pipe receives the file, a file opened for appending has it appended, and
// a file opened for writing only is replaced whole, as a regular file is.
TEST_F(OutputFileTest, DescriptorPathsAreWrittenThroughTheDescriptor)
{
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    std::string received;
    std::thread reader(
        [&]
        {
            char buffer[4096];
            for (ssize_t n; (n = read(ends[0], buffer, sizeof buffer)) > 0;)
                received.append(buffer, static_cast<std::size_t>(n));
        });
    const bool piped = m_signal.Save("/dev/fd/" + std::to_string(ends[1]));
    close(ends[1]);
    reader.join();
    close(ends[0]);
    EXPECT_TRUE(piped) << (g_messages.empty() ? "" : g_messages.front());
    EXPECT_TRUE(received == m_expected);

    const fs::path log = m_dir / "log.txt";
    std::ofstream(log) << "first line\n";
    const int appending = open(log.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(appending, 0);
    EXPECT_TRUE(m_signal.Save("/proc/self/fd/" + std::to_string(appending)))
        << (g_messages.empty() ? "" : g_messages.back());
    close(appending);
    EXPECT_TRUE(ReadAll(log) == "first line\n" + m_expected);

    const fs::path plain = m_dir / "plain.wav";
    std::ofstream(plain) << "previous contents";
    const int writing = open(plain.c_str(), O_WRONLY);
    ASSERT_GE(writing, 0);
    EXPECT_TRUE(m_signal.Save("/dev/fd/" + std::to_string(writing)));
    close(writing);
    EXPECT_TRUE(ReadAll(plain) == m_expected);
    EXPECT_EQ(Listing(m_dir), (std::vector<std::string>{"log.txt", "plain.wav", "sub"}));
}

// One file however it is named; different files, and names yet to be made
// in different folders, are not.
TEST_F(OutputFileTest, NameTheSameFileSeesThroughSpellings)
{
    std::ofstream(m_dir / "sub" / "x.wav") << "x";
    std::ofstream(m_dir / "y.wav") << "y";
    fs::create_symlink("sub/x.wav", m_dir / "link.wav");
    fs::create_hard_link(m_dir / "sub" / "x.wav", m_dir / "hard.wav");
    fs::create_symlink("sub/new.wav", m_dir / "dangling.wav");
    const std::string d = m_dir.string() + "/";
    struct Case
    {
        std::string a, b;
        bool same;
    };
    const Case cases[] = {
        {d + "sub/x.wav", d + "sub/x.wav", true},
        {d + "sub/x.wav", d + "sub/./x.wav", true},
        {d + "sub/x.wav", d + "sub/../sub/x.wav", true},
        {d + "sub/x.wav", d + "link.wav", true},
        {d + "sub/x.wav", d + "hard.wav", true},
        {d + "sub/new.wav", d + "sub/../sub/new.wav", true},
        {d + "sub/new.wav", d + "dangling.wav", true},
        {"-", "/dev/stdout", true},
        {"-", "-", true},
        {d + "sub/x.wav", d + "y.wav", false},
        {d + "sub/new.wav", d + "new.wav", false},
        {d + "sub/x.wav", "-", false},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(NameTheSameFile(c.a, c.b), c.same) << c.a << " and " << c.b;
        EXPECT_EQ(NameTheSameFile(c.b, c.a), c.same) << c.b << " and " << c.a;
    }
}

TEST_F(OutputFileTest, DashIsStandardOutputOnlyWhenAllowed)
{
    {
        OutputFile file;
        std::string error;
        ASSERT_TRUE(file.Open("-", true, error));
        EXPECT_EQ(file.Stream(), stdout);
        EXPECT_TRUE(file.InPlace());
        EXPECT_TRUE(file.Commit(error));
    }
    EXPECT_NE(std::fputs("", stdout), EOF) << "standard output was closed";
    const fs::path old = fs::current_path();
    // "-" is a relative name when it is not standard output, so the current directory is moved to
    // make the file land in the test's folder.
    fs::current_path(m_dir);
    const bool saved = m_signal.Save("-"); // the window has no standard output to write to
    // Put back before the checks, and before TearDown removes the folder.
    fs::current_path(old);
    EXPECT_TRUE(saved);
    EXPECT_TRUE(ReadAll(m_dir / "-") == m_expected);
}

} // namespace
