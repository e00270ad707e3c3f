// SPDX-License-Identifier: GPL-3.0-or-later
// Crash recovery end to end: the built program under a private Xvfb, driven
// with xdotool. A stroke, a new step count and Bass are kept; the program is
// killed with SIGKILL and started again: the box offers the work, Yes brings
// the graphs back pixel for pixel and the fields exactly; killed again and
// started again, No sets the work aside and the window starts clean.
// Skipped when Xvfb, xdotool or ImageMagick's import is missing.

#include <QImage>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{

bool Have(const char* program)
{
    return std::system(("command -v " + std::string(program) + " >/dev/null 2>&1").c_str()) == 0;
}

// The standard output of a shell command, without its last line end.
std::string Output(const std::string& command)
{
    std::string out;
    if (std::FILE* pipe = ::popen(command.c_str(), "r"))
    {
        char buffer[4096];
        std::size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
            out.append(buffer, n);
        ::pclose(pipe);
    }
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

std::string ReadFile(const fs::path& path)
{
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// Polls until done() holds; false after the safety cap of 30 s.
template <class Done> bool PollFor(Done&& done)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done())
    {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

class RecoveryEndToEnd : public ::testing::Test
{
public:
    void SetUp() override
    {
        if (!Have("Xvfb") || !Have("xdotool") || !Have("import"))
            GTEST_SKIP() << "needs Xvfb, xdotool and ImageMagick's import";
        m_Dir = fs::temp_directory_path() / ("cvn_e2e_recovery_" + std::to_string(::getpid()));
        fs::remove_all(m_Dir);
        fs::create_directories(m_Dir / "home");
        // Xvfb says its display number on the pipe once it accepts clients.
        int ends[2];
        ASSERT_EQ(::pipe(ends), 0);
        m_Xvfb = ::fork();
        if (m_Xvfb == 0)
        {
            ::close(ends[0]);
            const std::string fd = std::to_string(ends[1]);
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 2);
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x900x24",
                     "-nolisten", "tcp", static_cast<char*>(nullptr));
            _exit(127);
        }
        ::close(ends[1]);
        std::string number;
        char c;
        while (::read(ends[0], &c, 1) == 1 && c != '\n')
            number.push_back(c);
        ::close(ends[0]);
        ASSERT_FALSE(number.empty()) << "Xvfb did not start";
        m_Display = ":" + number;
        m_Env = "DISPLAY=" + m_Display + " ";
        m_State = m_Dir / "state";
    }

    void TearDown() override
    {
        if (m_App > 0) Kill();
        if (m_Xvfb > 0)
        {
            ::kill(m_Xvfb, SIGTERM);
            ::waitpid(m_Xvfb, nullptr, 0);
        }
        std::error_code ec;
        if (!m_Dir.empty()) fs::remove_all(m_Dir, ec);
    }

    // Starts the program; the id of its main window once it shows.
    std::string Start()
    {
        m_App = ::fork();
        if (m_App == 0)
        {
            ::setenv("DISPLAY", m_Display.c_str(), 1);
            ::setenv("HOME", (m_Dir / "home").c_str(), 1);
            ::setenv("XDG_STATE_HOME", m_State.c_str(), 1);
            ::setenv("QT_QPA_PLATFORM", "xcb", 1);
            ::unsetenv("WAYLAND_DISPLAY");
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::execl(CORVANE, CORVANE, static_cast<char*>(nullptr));
            _exit(127);
        }
        return Find("^Corvane 1\\.1");
    }

    void Kill()
    {
        ::kill(m_App, SIGKILL);
        int status = 0;
        ::waitpid(m_App, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status)) << "the program ran until killed";
        m_App = -1;
    }

    // The id of the visible window whose title matches, waited for.
    std::string Find(const std::string& title)
    {
        return Output(m_Env + "timeout 30 xdotool search --sync --onlyvisible --name '" + title +
                      "' 2>/dev/null | head -1");
    }

    void Xdo(const std::string& arguments)
    {
        std::system((m_Env + "xdotool " + arguments).c_str());
    }

    QImage Grab(const std::string& window)
    {
        const fs::path file = m_Dir / "grab.png";
        std::system((m_Env + "import -window " + window + " " + file.string()).c_str());
        return QImage(QString::fromStdString(file.string())).convertToFormat(QImage::Format_RGB32);
    }

    // The "window" file of process pid's recovery folder; "" when none.
    std::string KeptWindow(pid_t pid) const
    {
        std::error_code ec;
        for (fs::directory_iterator it(m_State / "Corvane/recovery", ec), end; !ec && it != end;
             it.increment(ec))
            if (it->path().filename().string().rfind(std::to_string(pid) + "-", 0) == 0)
                return ReadFile(it->path() / "state/window");
        return {};
    }

    std::vector<std::string> Aside() const
    {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(m_State / "Corvane/recovery"))
            if (e.path().filename().string().rfind("aside-", 0) == 0)
                names.push_back(e.path().filename());
        return names;
    }

    fs::path m_Dir;
    fs::path m_State;
    std::string m_Display;
    std::string m_Env;
    pid_t m_Xvfb = -1;
    pid_t m_App = -1;
};

// The graphs' part of a window grab, left of the command panel.
QImage Graphs(const QImage& window)
{
    return window.copy(0, 0, window.width() - 118, window.height());
}

} // namespace

TEST_F(RecoveryEndToEnd, KilledWorkIsOfferedBackYesRestoresNoSetsAside)
{
    const std::string first = Start();
    ASSERT_FALSE(first.empty()) << "no window";
    const QImage start = Grab(first);
    const int panel = start.width() - 118; // the command panel's left edge
    // A stroke across the amplitude graph, the step count 17, Bass on.
    Xdo("mousemove --window " + first + " 40 60 mousedown 1 mousemove --window " + first +
        " 150 30 mousemove --window " + first + " 300 100 mousemove --window " + first +
        " 420 40 mouseup 1");
    Xdo("windowfocus --sync " + first + " mousemove --window " + first + " " +
        std::to_string(panel + 80) + " 194 click 1 key ctrl+a type 17");
    Xdo("mousemove --window " + first + " " + std::to_string(panel + 14) + " 283 click 1");
    ASSERT_TRUE(PollFor(
        [&]
        {
            const std::string kept = KeptWindow(m_App);
            return kept.find("option Bass true\n") != std::string::npos &&
                   kept.find("option Steps 17\n") != std::string::npos;
        }))
        << "the work was not kept: " << KeptWindow(m_App);
    const QImage worked = Grab(first);
    ASSERT_FALSE(Graphs(worked) == Graphs(start)) << "the stroke drew nothing";
    const std::string keptWork = KeptWindow(m_App);
    Kill();

    // Started again: the box; Yes.
    const std::string second = Start();
    const pid_t secondPid = m_App;
    const std::string box = Find("^Corvane$");
    ASSERT_FALSE(box.empty()) << "no box offered the work";
    Xdo("windowfocus --sync " + box + " key Return");
    ASSERT_TRUE(PollFor(
        [&] { return KeptWindow(secondPid).find("option Steps 17\n") != std::string::npos; }))
        << "the restored work was not kept by the new window";
    const QImage restored = Grab(second);
    EXPECT_TRUE(Graphs(restored) == Graphs(worked)) << "the graphs differ";
    // The Bass box as it was, the fields as they were kept.
    EXPECT_TRUE(restored.copy(panel, 270, 118, 26) == worked.copy(panel, 270, 118, 26));
    const std::string keptAgain = KeptWindow(secondPid);
    EXPECT_EQ(keptAgain.substr(keptAgain.find("option ")),
              keptWork.substr(keptWork.find("option ")));
    EXPECT_NE(Output(m_Env + "xdotool getwindowname " + second).find("*"), std::string::npos)
        << "the caption shows the modified mark";
    EXPECT_EQ(Aside().size(), 1u);
    Kill();

    // Once more: No keeps it aside and the window starts clean.
    const std::string third = Start();
    const std::string box2 = Find("^Corvane$");
    ASSERT_FALSE(box2.empty());
    Xdo("windowfocus --sync " + box2 + " key alt+n");
    ASSERT_TRUE(PollFor(
        [&] { return Output(m_Env + "xdotool search --onlyvisible --name '^Corvane$'").empty(); }));
    EXPECT_EQ(Output(m_Env + "xdotool getwindowname " + third), "Corvane 1.1");
    EXPECT_FALSE(Graphs(Grab(third)) == Graphs(worked));
    EXPECT_EQ(Aside().size(), 2u);
    EXPECT_EQ(KeptWindow(m_App), "") << "nothing changed: nothing kept";
}
