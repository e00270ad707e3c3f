// SPDX-License-Identifier: GPL-3.0-or-later
// The private sound server of the end-to-end playback tests.

#include "PulseServer.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Runs a private PulseAudio daemon and its command-line clients as child processes, tracked by
// process id. The constructor prepares the folder and environment first, because every child is
// spawned with this process's environment and so finds the same socket. Readiness is found by
// polling: pactl runs again and again while a non-blocking wait checks that the awaited child
// still lives. A pid member of -1 means there is nothing to signal or reap, so the stopping
// methods can be called repeatedly.
extern char** environ;

namespace {

void Sleep(int iMilliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(iMilliseconds));
}

} // namespace

// Polls every 10 ms rather than blocking, so 5000 gives 501 checks over about five seconds, and 0
// gives one check followed by one 10 ms sleep. A child that has ended is reaped here, so asking
// again for the same pid gives 255. Death by signal maps above 128: SIGKILL (9) gives 137.
int WaitForChild(pid_t pid, int iMilliseconds)
{
    for (int i = 0; i <= iMilliseconds / 10; ++i) {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (done < 0)
            return 255; // not our child any more
        Sleep(10);
    }
    return -1;
}

PulseServer::PulseServer()
{
    char pattern[] = "/tmp/cvn-pulse-XXXXXX"; // mkdtemp makes it mode 700
    if (mkdtemp(pattern))
        m_Folder = pattern;
    std::filesystem::create_directories(m_Folder + "/.config/pulse");
    // No daemon is ever started behind the tests' back.
    std::ofstream(m_Folder + "/.config/pulse/client.conf") << "autospawn = no\n";
    // These must be set before anything is spawned, since children receive a copy of the
    // environment at that moment.
    setenv("HOME", m_Folder.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", m_Folder.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (m_Folder + "/.config").c_str(), 1);
    setenv("PULSE_SERVER", ("unix:" + m_Folder + "/native").c_str(), 1);
    setenv("PULSE_CLIENTCONFIG", (m_Folder + "/.config/pulse/client.conf").c_str(), 1);
}

PulseServer::~PulseServer()
{
    // The recorder goes first, while its server still runs, and the folder last, since both
    // processes keep their logs in it.
    StopRecorder();
    Stop();
    if (!m_Folder.empty()) {
        std::error_code error;
        // The error_code overload reports a failed removal without throwing out of the destructor.
        std::filesystem::remove_all(m_Folder, error);
    }
}

pid_t PulseServer::Spawn(const char* const* argv, const std::string& log, const std::string& output)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    // File actions run in the order added, so descriptor 2 is already the log when it is copied to
    // 1.
    if (output.empty())
        posix_spawn_file_actions_adddup2(&actions, 2, 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, const_cast<char* const*>(argv), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

int PulseServer::RunPactl(const char* const* argv, const std::string& output)
{
    const pid_t pid = Spawn(argv, m_Folder + "/pactl.log", output);
    if (pid < 0)
        return -1;
    int code = WaitForChild(pid, 5000);
    // A pactl that hangs, as it can against a frozen daemon, is killed and reaped, but code stays
    // -1, so callers see a failure.
    if (code < 0) {
        kill(pid, SIGKILL);
        WaitForChild(pid, 1000);
    }
    return code;
}

bool PulseServer::Start()
{
    const std::string socket = "module-native-protocol-unix socket=" + m_Folder + "/native auth-anonymous=1";
    const std::string sink = std::string("module-null-sink sink_name=") + SinkName +
                             " norewinds=1 format=s16le rate=44100 channels=1";
    // Named strings, because argv holds only pointers into them and they must live until Spawn
    // returns.
    const std::string loadSocket = "--load=" + socket;
    const std::string loadSink = "--load=" + sink;
    const char* argv[] = {"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                          "--disallow-exit", "--use-pid-file=no", "--log-target=stderr",
                          loadSocket.c_str(), loadSink.c_str(), nullptr};
    m_Daemon = Spawn(argv, m_Folder + "/pulseaudio.log");
    if (m_Daemon < 0)
        return false;
    const char* info[] = {"pactl", "info", nullptr};
    for (int i = 0; i < 200; ++i) {
        if (RunPactl(info) == 0)
            return true;
        if (WaitForChild(m_Daemon, 0) >= 0) {
            // The wait has already reaped it, so the pid is forgotten and no later signal can
            // reach an unrelated process that reuses it. When the loop runs out instead, the pid
            // is kept for Stop().
            m_Daemon = -1; // it ended: see pulseaudio.log
            return false;
        }
        Sleep(50);
    }
    return false;
}

void PulseServer::Stop()
{
    if (m_Daemon < 0)
        return;
    kill(m_Daemon, SIGTERM);
    // A daemon stopped by Freeze() leaves SIGTERM pending, so it takes the full five seconds and
    // then SIGKILL, which also ends a stopped process.
    if (WaitForChild(m_Daemon, 5000) < 0) {
        kill(m_Daemon, SIGKILL);
        WaitForChild(m_Daemon, 5000);
    }
    m_Daemon = -1;
}

void PulseServer::Kill()
{
    if (m_Daemon < 0)
        return;
    kill(m_Daemon, SIGKILL);
    WaitForChild(m_Daemon, 5000);
    m_Daemon = -1;
}

void PulseServer::Freeze()
{
    if (m_Daemon >= 0) kill(m_Daemon, SIGSTOP);
}

bool PulseServer::StartRecorder()
{
    const std::string device = std::string(SinkName) + ".monitor";
    const std::string file = Capture();
    const char* argv[] = {"parec", "-d", device.c_str(), "--raw", "--format=s16le", "--rate=44100",
                          "--channels=1", "--latency-msec=20", file.c_str(), nullptr};
    m_Recorder = Spawn(argv, m_Folder + "/parec.log");
    if (m_Recorder < 0)
        return false;
    // Recording has begun once the monitor has a reader.
    bool bEnded = false;
    if (WaitForStream("source-outputs", m_Recorder, bEnded)) return true;
    // Only a recorder already reaped is forgotten; after a timeout it still runs, and
    // StopRecorder() needs its pid.
    if (bEnded) m_Recorder = -1;
    return false;
}

void PulseServer::StopRecorder()
{
    if (m_Recorder < 0)
        return;
    kill(m_Recorder, SIGINT);
    if (WaitForChild(m_Recorder, 5000) < 0) {
        kill(m_Recorder, SIGKILL);
        WaitForChild(m_Recorder, 5000);
    }
    m_Recorder = -1;
}

bool PulseServer::WaitForPlayback(pid_t client)
{
    bool bEnded = false;
    return WaitForStream("sink-inputs", client, bEnded);
}

bool PulseServer::WaitForStream(const char* kind, pid_t child, bool& bEnded)
{
    const std::string list = m_Folder + "/" + kind + ".txt";
    const char* argv[] = {"pactl", "list", "short", kind, nullptr};
    for (int i = 0; i < 3000; ++i)
    { // about a minute: a safety net
        std::error_code error;
        // The short listing has one line per stream, so an empty file means none yet. Each run
        // truncates the file, so an earlier listing can't count.
        if (RunPactl(argv, list) == 0 && std::filesystem::file_size(list, error) > 0) return true;
        if (WaitForChild(child, 0) >= 0)
        {
            bEnded = true;
            return false;
        }
        Sleep(20);
    }
    return false;
}
