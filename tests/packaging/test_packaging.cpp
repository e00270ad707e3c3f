// Installing Corvane: cmake --install into a scratch prefix puts the programs,
// the desktop entry, the icons, the metainfo and the manual page where a
// desktop finds them, and the desktop's own validators accept them; the
// installed programs keep projects in the user's data folder. The Debian
// package made by CPack carries the computed dependencies and renders from a
// scratch root it was extracted into.

#include "ProjectSlots.h"
#include "SlotTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

using namespace slottest;

namespace
{

struct CommandResult
{
    int status = -1;    // exit status, -1 when it did not exit
    std::string output; // stdout and stderr together
};

std::string Quote(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

CommandResult Shell(const std::string& command)
{
    CommandResult result;
    std::FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return result;
    std::array<char, 4096> buffer{};
    std::size_t n = 0;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        result.output.append(buffer.data(), n);
    const int status = ::pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// Width and height from a PNG file's IHDR chunk (big-endian, bytes 16..23).
std::pair<int, int> PngSize(const fs::path& file)
{
    const std::string bytes = ReadBytes(file);
    if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 ||
        bytes.compare(12, 4, "IHDR") != 0)
        return {0, 0};
    auto be32 = [&](std::size_t at)
    {
        int v = 0;
        for (std::size_t i = 0; i < 4; ++i)
            v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
        return v;
    };
    return {be32(16), be32(20)};
}

const int IconSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};

// A slot of short frames saved into the user's data folder under xdg.
void SaveUserSlot(const fs::path& xdg, int iSlot)
{
    SoundProject p = DistinctProject(41);
    for (int i = 0; i < FrameCount; ++i)
        p.Frames[i].Duration = 0.1 + 0.05 * i;
    const fs::path data = xdg / "Corvane" / "userdata";
    fs::create_directories(data);
    ASSERT_TRUE(SaveProjectSlot(p, SlotFolderPath(data.string(), iSlot), "installed").Ok());
}

// Renders slot 2 of the user's folder with the renderer at program, as the
// build's own renderer renders the same folder by path: the same bytes.
void ExpectRendersTheUsersSlot(const fs::path& program, const fs::path& scratch)
{
    const fs::path xdg = scratch / "xdg";
    SaveUserSlot(xdg, 2);
    const std::string env = "HOME=" + Quote((scratch / "home").string()) +
                            " XDG_DATA_HOME=" + Quote(xdg.string()) + " ";
    const fs::path installed = scratch / "installed.wav";
    const CommandResult run =
        Shell(env + Quote(program.string()) + " --slot 2 --selected 3 --steps 1 -o " +
              Quote(installed.string()));
    ASSERT_EQ(run.status, 0) << run.output;
    const fs::path built = scratch / "built.wav";
    const std::string folder = SlotFolderPath((xdg / "Corvane/userdata").string(), 2);
    const CommandResult reference = Shell(Quote(CORVANE_RENDER) + " " + Quote(folder) +
                                          " --selected 3 --steps 1 -o " + Quote(built.string()));
    ASSERT_EQ(reference.status, 0) << reference.output;
    EXPECT_GT(fs::file_size(installed), 44u);
    EXPECT_TRUE(ReadBytes(installed) == ReadBytes(built)) << "the installed renderer differs";
    // The spectrogram comes from the renderer's module among the installed files.
    const fs::path picture = scratch / "installed.png";
    const CommandResult drawn =
        Shell(env + Quote(program.string()) + " --slot 2 --steps 1 --spectrogram " +
              Quote(picture.string()));
    ASSERT_EQ(drawn.status, 0) << drawn.output;
    EXPECT_GT(PngSize(picture).first, 0) << "not a PNG file";
    EXPECT_FALSE(fs::exists(program.parent_path() / "userdata"))
        << "an installed program keeps projects among its files";
}

// The line of a desktop entry that begins with key + "=", without its end.
std::string EntryLine(const fs::path& entry, const std::string& key)
{
    const std::string text = ReadBytes(entry);
    const std::size_t at = text.find("\n" + key + "=");
    if (at == std::string::npos) return {};
    return text.substr(at + 1, text.find('\n', at + 1) - at - 1);
}

class InstallTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const CommandResult install = Shell("cmake --install " + Quote(CVN_BUILD_DIR) +
                                            " --prefix " + Quote(Prefix().string()));
        ASSERT_EQ(install.status, 0) << install.output;
    }

    fs::path Prefix() const { return m_scratch.Path() / "prefix"; }

    ScratchFolder m_scratch;
};

} // namespace

TEST_F(InstallTest, PutsEveryFileWhereTheDesktopLooks)
{
    std::vector<std::string> files = {"bin/corvane",
                                      "bin/corvane-render",
                                      "share/applications/corvane.desktop",
                                      "share/metainfo/org.example.corvane.metainfo.xml",
                                      "share/icons/hicolor/scalable/apps/corvane.svg",
                                      "share/man/man1/corvane-render.1.gz"};
    for (const std::string& file : files)
        EXPECT_TRUE(fs::is_regular_file(Prefix() / file)) << file;
    for (const char* program : {"bin/corvane", "bin/corvane-render"})
        EXPECT_EQ(::access((Prefix() / program).c_str(), X_OK), 0) << program;
    for (int size : IconSizes)
    {
        const std::string dim = std::to_string(size) + "x" + std::to_string(size);
        const fs::path png = Prefix() / "share/icons/hicolor" / dim / "apps/corvane.png";
        EXPECT_EQ(PngSize(png), std::make_pair(size, size)) << png;
    }
}

TEST_F(InstallTest, DesktopEntryAndMetainfoPassTheValidators)
{
    // The menu starts the installed program by its full path, whatever PATH holds.
    EXPECT_EQ(EntryLine(Prefix() / "share/applications/corvane.desktop", "Exec"),
              "Exec=\"" + (Prefix() / "bin/corvane").string() + "\"");
    const CommandResult entry =
        Shell("desktop-file-validate " +
              Quote((Prefix() / "share/applications/corvane.desktop").string()));
    EXPECT_EQ(entry.status, 0) << entry.output;
    EXPECT_EQ(entry.output, "") << "hints or warnings";
    // The whole tree: the metainfo, its desktop entry and the icon it names.
    const CommandResult tree =
        Shell("appstreamcli validate-tree --no-net --pedantic " + Quote(Prefix().string()));
    EXPECT_EQ(tree.status, 0) << tree.output;
    EXPECT_EQ(tree.output.find("P:"), std::string::npos) << tree.output;
}

// The manual page formats without warnings and names every option that
// --help names.
TEST_F(InstallTest, ManualPageDescribesEveryOption)
{
    const std::string page = (Prefix() / "share/man/man1/corvane-render.1.gz").string();
    const CommandResult warnings =
        Shell("MANWIDTH=80 man --warnings -l " + Quote(page) + " 2>&1 >/dev/null");
    EXPECT_EQ(warnings.status, 0) << warnings.output;
    EXPECT_EQ(warnings.output, "") << "the page formats with warnings";
    const CommandResult text = Shell("MANWIDTH=200 man -l " + Quote(page));
    ASSERT_EQ(text.status, 0) << text.output;
    const CommandResult help = Shell(Quote((Prefix() / "bin/corvane-render").string()) + " --help");
    ASSERT_EQ(help.status, 0) << help.output;

    std::vector<std::string> options;
    for (std::size_t at = help.output.find("--"); at != std::string::npos;
         at = help.output.find("--", at + 2))
    {
        std::size_t end = at + 2;
        while (
            end < help.output.size() &&
            (std::isalnum(static_cast<unsigned char>(help.output[end])) || help.output[end] == '-'))
            ++end;
        if (end > at + 2) options.push_back(help.output.substr(at, end - at));
    }
    ASSERT_GE(options.size(), 8u) << help.output;
    for (const std::string& option : options)
        EXPECT_NE(text.output.find(option), std::string::npos) << option << " is not in the page";
    EXPECT_NE(text.output.find("Frames are numbered 1 to 6"), std::string::npos);
}

TEST_F(InstallTest, InstalledRendererUsesTheUsersDataFolder)
{
    ExpectRendersTheUsersSlot(Prefix() / "bin/corvane-render", m_scratch.Path());
}

// The window program started from the prefix makes the user's data folder,
// not one among the installed files.
TEST_F(InstallTest, InstalledWindowUsesTheUsersDataFolder)
{
    const fs::path xdg = m_scratch.Path() / "xdg";
    const fs::path users = xdg / "Corvane" / "userdata";
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0)
    {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ::setenv("XDG_DATA_HOME", xdg.c_str(), 1);
        ::setenv("HOME", (m_scratch.Path() / "home").c_str(), 1);
        if (!std::freopen("/dev/null", "w", stderr)) ::_exit(126);
        const std::string program = (Prefix() / "bin/corvane").string();
        ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    bool bMade = false;
    for (int i = 0; i < 200 && !bMade; ++i)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        bMade = fs::is_directory(users);
    }
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(bMade) << "no " << users;
    EXPECT_FALSE(fs::exists(Prefix() / "bin/userdata"));
}

// --- The Debian package -------------------------------------------------------------------

class DebianPackageTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const fs::path out = m_scratch.Path() / "package";
        const CommandResult pack = Shell("cpack -G DEB -B " + Quote(out.string()) + " --config " +
                                         Quote(std::string(CVN_BUILD_DIR) + "/CPackConfig.cmake"));
        ASSERT_EQ(pack.status, 0) << pack.output;
        for (const auto& entry : fs::directory_iterator(out))
            if (entry.path().extension() == ".deb") m_deb = entry.path();
        ASSERT_FALSE(m_deb.empty()) << pack.output;
    }

    std::string Field(const char* name) const
    {
        return Shell("dpkg-deb -f " + Quote(m_deb.string()) + " " + name).output;
    }

    ScratchFolder m_scratch;
    fs::path m_deb;
};

TEST_F(DebianPackageTest, DependsOnTheLibrariesTheProgramsLink)
{
    EXPECT_EQ(Field("Package"), "corvane\n");
    const std::string depends = Field("Depends");
    // Computed by dpkg-shlibdeps from the programs, with versions.
    for (const char* library : {"libc6 (>=", "libstdc++6 (>=", "libqt6core6 (>=", "libqt6gui6 (>=",
                                "libqt6widgets6 (>=", "libqt6multimedia6 (>="})
        EXPECT_NE(depends.find(library), std::string::npos) << library << " missing in " << depends;
}

TEST_F(DebianPackageTest, ExtractedIntoAScratchRootItRenders)
{
    const fs::path root = m_scratch.Path() / "root";
    const CommandResult extract =
        Shell("dpkg -x " + Quote(m_deb.string()) + " " + Quote(root.string()));
    ASSERT_EQ(extract.status, 0) << extract.output;
    for (const char* file : {"usr/bin/corvane", "usr/share/applications/corvane.desktop",
                             "usr/share/man/man1/corvane-render.1.gz"})
        EXPECT_TRUE(fs::is_regular_file(root / file)) << file;
    EXPECT_EQ(EntryLine(root / "usr/share/applications/corvane.desktop", "Exec"),
              "Exec=\"/usr/bin/corvane\"");

    const fs::path program = root / "usr/bin/corvane-render";
    const CommandResult help = Shell(Quote(program.string()) + " --help");
    EXPECT_EQ(help.status, 0) << help.output;
    EXPECT_EQ(help.output.rfind("Usage: corvane-render", 0), 0u) << help.output;
    ExpectRendersTheUsersSlot(program, m_scratch.Path());

    // The module for spectrograms and playback is found in the package's
    // library folder.
    const fs::path png = m_scratch.Path() / "frame.png";
    const CommandResult spectrogram =
        Shell("XDG_DATA_HOME=" + Quote((m_scratch.Path() / "xdg").string()) + " " +
              Quote(program.string()) + " --slot 2 --frame 6 --spectrogram " + Quote(png.string()));
    EXPECT_EQ(spectrogram.status, 0) << spectrogram.output;
    EXPECT_GT(PngSize(png).first, 0) << "no PNG written";
}
