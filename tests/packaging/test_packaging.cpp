// SPDX-License-Identifier: GPL-3.0-or-later
// Installing Corvane: cmake --install into a scratch prefix puts the programs,
// the desktop entry, the icons, the metainfo, the manual pages, the bash
// completions and the licence where a desktop finds them, and the desktop's
// own validators accept them; the installed programs keep projects in the
// user's data folder. The Debian package made by CPack carries the computed
// dependencies, passes lintian, and renders from a scratch root it was
// extracted into.

#include "ProjectSlots.h"
#include "SlotTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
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

void WriteFile(const fs::path& file, const std::string& text)
{
    std::FILE* f = std::fopen(file.c_str(), "wb");
    ASSERT_NE(f, nullptr) << file;
    EXPECT_EQ(std::fwrite(text.data(), 1, text.size(), f), text.size());
    EXPECT_EQ(std::fclose(f), 0);
}

// The long and short options a help text names ("--name", "-x"), in order.
std::vector<std::string> OptionsIn(const std::string& help)
{
    std::vector<std::string> options;
    for (std::size_t at = help.find('-'); at != std::string::npos; at = help.find('-', at + 1))
    {
        if (at > 0 && !std::isspace(static_cast<unsigned char>(help[at - 1])) &&
            help[at - 1] != '[' && help[at - 1] != '|' && help[at - 1] != '(')
            continue; // inside a word: "sound-design", "f32"
        std::size_t end = at + 1;
        if (end < help.size() && help[end] == '-') ++end;
        const std::size_t nameStart = end;
        while (end < help.size() &&
               (std::isalnum(static_cast<unsigned char>(help[end])) || help[end] == '-'))
            ++end;
        const bool bLong = nameStart == at + 2;
        if (end == nameStart || (!bLong && end != nameStart + 1)) continue; // "-", "-platform"
        const std::string option = help.substr(at, end - at);
        if (std::find(options.begin(), options.end(), option) == options.end())
            options.push_back(option);
        at = end;
    }
    return options;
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
                                      "share/man/man1/corvane.1.gz",
                                      "share/man/man1/corvane-render.1.gz",
                                      "share/bash-completion/completions/corvane",
                                      "share/bash-completion/completions/corvane-render",
                                      "share/doc/corvane/copyright",
                                      "share/doc/corvane/changelog.gz"};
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
    // Nothing but the line that says it passed: no hint at any level.
    std::size_t start = 0;
    for (std::size_t end = tree.output.find('\n'); end != std::string::npos;
         start = end + 1, end = tree.output.find('\n', start))
    {
        const std::string line = tree.output.substr(start, end - start);
        if (!line.empty())
        {
            EXPECT_NE(line.find("Validation was successful."), std::string::npos) << line;
        }
    }
}

// The licence: the GNU GPL's own text at the top of the sources, named in the
// metainfo and in the installed machine-readable copyright file.
TEST_F(InstallTest, TheLicenceIsTheGplVersion3OrLater)
{
    const std::string text = ReadBytes(fs::path(CVN_SOURCE_DIR) / "COPYING");
    EXPECT_EQ(text.rfind("                    GNU GENERAL PUBLIC LICENSE\n"
                         "                       Version 3, 29 June 2007\n",
                         0),
              0u);
    if (fs::exists("/usr/share/common-licenses/GPL-3"))
    {
        EXPECT_TRUE(text == ReadBytes("/usr/share/common-licenses/GPL-3")) << "not the whole text";
    }
    EXPECT_NE(ReadBytes(Prefix() / "share/metainfo/org.example.corvane.metainfo.xml")
                  .find("<project_license>GPL-3.0-or-later</project_license>"),
              std::string::npos);
    const std::string copyright = ReadBytes(Prefix() / "share/doc/corvane/copyright");
    EXPECT_EQ(copyright.rfind("Format: https://www.debian.org/doc/packaging-manuals/"
                              "copyright-format/1.0/\n",
                              0),
              0u);
    EXPECT_NE(copyright.find("Files: *\nCopyright: "), std::string::npos);
    EXPECT_NE(copyright.find("\nLicense: GPL-3+\n"), std::string::npos);
    EXPECT_NE(copyright.find("/usr/share/common-licenses/GPL-3"), std::string::npos);
}

// Each manual page formats without warnings and names every option that its
// program's --help names (the window program's help answers without a
// display).
TEST_F(InstallTest, ManualPagesDescribeEveryOption)
{
    struct Case
    {
        const char* program;
        std::size_t minimumOptions; // what --help names at least
        const char* phrase;         // a sentence of the page
    };
    const Case cases[] = {{"corvane-render", 8, "Frames are numbered 1 to 6"},
                          {"corvane", 3, "The window needs a display"}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.program);
        const std::string page =
            (Prefix() / "share/man/man1" / (std::string(c.program) + ".1.gz")).string();
        const CommandResult warnings =
            Shell("MANWIDTH=80 man --warnings -l " + Quote(page) + " 2>&1 >/dev/null");
        EXPECT_EQ(warnings.status, 0) << warnings.output;
        EXPECT_EQ(warnings.output, "") << "the page formats with warnings";
        const CommandResult text = Shell("MANWIDTH=200 man -l " + Quote(page));
        ASSERT_EQ(text.status, 0) << text.output;
        const CommandResult help =
            Shell("env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM " +
                  Quote((Prefix() / "bin" / c.program).string()) + " --help");
        ASSERT_EQ(help.status, 0) << help.output;
        const std::vector<std::string> options = OptionsIn(help.output);
        ASSERT_GE(options.size(), c.minimumOptions) << help.output;
        for (const std::string& option : options)
            EXPECT_NE(text.output.find(option), std::string::npos)
                << option << " is not in the page";
        EXPECT_NE(text.output.find(c.phrase), std::string::npos);
    }
}

// The bash completions, sourced into bash as bash-completion loads them and
// called as bash calls them: options (every one that --help names), the
// values of --format and --channel, and folders and the files of the
// extension an option takes, names with spaces kept whole.
TEST_F(InstallTest, BashCompletesOptionsValuesAndFiles)
{
    if (!fs::exists("/bin/bash")) GTEST_SKIP() << "no bash";
    const fs::path here = m_scratch.Path() / "files";
    fs::create_directories(here / "a slot");
    for (const char* file : {"take one.wav", "loud.WAV", "picture.png", "notes.txt"})
        WriteFile(here / file, "x");
    const fs::path driver = m_scratch.Path() / "complete.sh";
    // complete.sh FILE PROGRAM WORD...: completes the last word after the others.
    WriteFile(driver, "source \"$1\" || exit 3\n"
                      "program=$2; shift 2\n"
                      "COMP_WORDS=(\"$program\" \"$@\"); COMP_CWORD=$#\n"
                      "completion=$(complete -p \"$program\") || exit 4\n"
                      "function=${completion#*-F }; function=${function%% *}\n"
                      "\"$function\" \"$program\" \"${COMP_WORDS[COMP_CWORD]}\" "
                      "\"${COMP_WORDS[COMP_CWORD-1]}\"\n"
                      "printf '%s\\n' \"${COMPREPLY[@]}\" | LC_ALL=C sort\n");
    auto complete = [&](const std::string& program, const std::vector<std::string>& words)
    {
        const fs::path script = Prefix() / "share/bash-completion/completions" / program;
        std::string command = "cd " + Quote(here.string());
        command += " && bash --norc " + Quote(driver.string()) + " " + Quote(script.string());
        command += " " + program;
        for (const std::string& word : words)
            command.append(" ").append(Quote(word));
        const CommandResult result = Shell(command);
        EXPECT_EQ(result.status, 0) << result.output;
        return result.output;
    };
    struct Case
    {
        const char* program;
        std::vector<std::string> words;
        const char* expected; // the sorted completions, a line each
    };
    const Case cases[] = {
        {"corvane-render", {"--fo"}, "--format\n"},
        {"corvane-render", {"a-slot", "--format", ""}, "f32\ns16\ns24\n"},
        {"corvane-render", {"a-slot", "--format", "s2"}, "s24\n"},
        {"corvane-render", {"a-slot", "--format", "=", ""}, "f32\ns16\ns24\n"}, // --format=
        {"corvane-render", {"a-slot", "--format", "="}, "f32\ns16\ns24\n"},
        {"corvane-render", {"--read", "x.wav", "--channel", ""}, "left\nright\n"},
        {"corvane-render", {"--slot", "1"}, "1\n10\n"},
        {"corvane-render", {""}, "a slot\n"},
        {"corvane-render", {"a slot", "-o", ""}, "a slot\nloud.WAV\ntake one.wav\n"},
        {"corvane-render", {"a slot", "--output", "t"}, "take one.wav\n"},
        {"corvane-render", {"--read", ""}, "a slot\nloud.WAV\ntake one.wav\n"},
        {"corvane-render", {"a slot", "--spectrogram", ""}, "a slot\npicture.png\n"},
        {"corvane-render", {"a slot", "--steps", ""}, "\n"},
        {"corvane", {"--v"}, "--version\n"},
        {"corvane", {""}, "\n"},
    };
    for (const Case& c : cases)
    {
        std::string words;
        for (const std::string& word : c.words)
            words += " '" + word + "'";
        EXPECT_EQ(complete(c.program, c.words), c.expected) << c.program << words;
    }
    // Every option of each program's help is offered after "-".
    for (const char* program : {"corvane-render", "corvane"})
    {
        const CommandResult help = Shell("env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM " +
                                         Quote((Prefix() / "bin" / program).string()) + " --help");
        ASSERT_EQ(help.status, 0) << help.output;
        const std::string offered = "\n" + complete(program, {"-"});
        for (const std::string& option : OptionsIn(help.output))
            EXPECT_NE(offered.find("\n" + option + "\n"), std::string::npos)
                << program << " " << option << " is not completed:" << offered;
    }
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
    // The Wayland platform plugin, which no program links.
    EXPECT_NE(depends.find("qt6-wayland"), std::string::npos) << depends;
    // Playback needs a sound server; the window and the renderer work without.
    EXPECT_EQ(Field("Recommends"), "pulseaudio | pipewire-pulse\n");
    // The description: a summary and paragraphs of lines that fit 80 columns.
    const std::string description = Field("Description");
    EXPECT_EQ(description.rfind("sound design by drawing curves\n Corvane is ", 0), 0u)
        << description;
    std::size_t start = 0;
    for (std::size_t end = description.find('\n'); end != std::string::npos;
         start = end + 1, end = description.find('\n', start))
        EXPECT_LE(end - start, 80u) << description.substr(start, end - start);
}

// Only the shipped files: no maintainer scripts (the module under
// /usr/lib/corvane is private, so no ldconfig), and the ELF files stripped
// of symbols and of the .comment and .note sections; a Release build's are
// hardened (bound at start-up, read-only relocations, checked libc calls,
// position-independent).
TEST_F(DebianPackageTest, HoldsNoScriptsAndStrippedHardenedPrograms)
{
    const CommandResult control =
        Shell("dpkg-deb --ctrl-tarfile " + Quote(m_deb.string()) + " | tar -t");
    ASSERT_EQ(control.status, 0) << control.output;
    for (const char* script : {"preinst", "postinst", "prerm", "postrm", "triggers"})
        EXPECT_EQ(control.output.find(script), std::string::npos) << control.output;

    const fs::path root = m_scratch.Path() / "root";
    const CommandResult extract =
        Shell("dpkg -x " + Quote(m_deb.string()) + " " + Quote(root.string()));
    ASSERT_EQ(extract.status, 0) << extract.output;
    for (const char* file :
         {"usr/bin/corvane", "usr/bin/corvane-render", "usr/lib/corvane/libcvn_render_qt.so"})
    {
        SCOPED_TRACE(file);
        const std::string path = Quote((root / file).string());
        const CommandResult sections = Shell("LC_ALL=C readelf -S -W " + path);
        ASSERT_EQ(sections.status, 0) << sections.output;
        for (const char* section : {" .symtab ", " .comment ", " .note ", " .debug_"})
            EXPECT_EQ(sections.output.find(section), std::string::npos) << section;
        if (!CVN_HARDENED) continue;
        const CommandResult dynamic = Shell("LC_ALL=C readelf -d -W " + path);
        EXPECT_NE(dynamic.output.find("BIND_NOW"), std::string::npos) << dynamic.output;
        const CommandResult headers = Shell("LC_ALL=C readelf -l -W " + path);
        EXPECT_NE(headers.output.find("GNU_RELRO"), std::string::npos);
        EXPECT_NE(headers.output.find("DYN ("), std::string::npos) << "not position-independent";
        const CommandResult symbols = Shell("LC_ALL=C readelf --dyn-syms -W " + path);
        EXPECT_NE(symbols.output.find("_chk@"), std::string::npos) << "no fortified calls";
        EXPECT_NE(symbols.output.find("__stack_chk_fail@"), std::string::npos);
    }
}

// lintian, when it is installed, has nothing to say at any level about the
// package of a Release build.
TEST_F(DebianPackageTest, LintianPrintsNothing)
{
    if (Shell("command -v lintian").status != 0) GTEST_SKIP() << "lintian is not installed";
    if (!CVN_HARDENED) GTEST_SKIP() << "only a Release build's package is hardened";
    const fs::path errors = m_scratch.Path() / "lintian.err";
    const CommandResult lintian =
        Shell("(lintian --pedantic --display-info --display-experimental " + Quote(m_deb.string()) +
              " 2>" + Quote(errors.string()) + ")");
    EXPECT_EQ(lintian.status, 0) << lintian.output;
    EXPECT_EQ(lintian.output, "");
    // Its standard error holds at most its remark on running as root.
    std::string remarks = ReadBytes(errors);
    const std::string root = "running with root privileges is not recommended!\n";
    if (remarks.rfind(root, 0) == 0) remarks.erase(0, root.size());
    EXPECT_EQ(remarks, "");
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

// The sanitizer run (ctest -LE no_sanitize) leaves every test of the install
// and of the package out; -L packaging finds them all.
TEST(PackagingLabels, EveryTestCarriesBothLabels)
{
    const std::string ctest = "ctest --test-dir " + Quote(CVN_BUILD_DIR) + " -N ";
    const CommandResult all = Shell(ctest + "-R '^(InstallTest|DebianPackageTest)\\.'");
    const CommandResult packaging = Shell(ctest + "-L packaging");
    const CommandResult sanitized = Shell(ctest + "-LE no_sanitize");
    ASSERT_EQ(all.status, 0) << all.output;
    ASSERT_EQ(sanitized.status, 0) << sanitized.output;
    const auto total = [](const std::string& listing)
    {
        const std::size_t at = listing.find("Total Tests: ");
        return at == std::string::npos ? -1 : std::atoi(listing.c_str() + at + 13);
    };
    EXPECT_GE(total(all.output), 9);
    EXPECT_GE(total(packaging.output), total(all.output));
    for (const char* suite :
         {"InstallTest.", "DebianPackageTest.", "PackagingLabels.", "package_is_reproducible"})
        EXPECT_EQ(sanitized.output.find(suite), std::string::npos) << suite;
}
