// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// PulseServer: a private PulseAudio daemon with one null sink for the
// end-to-end playback tests, and a parec recorder of that sink's monitor.
// Start() points this process at the daemon (private HOME, XDG_RUNTIME_DIR
// and PULSE_SERVER in a fresh temporary folder); everything it starts is
// stopped by process id.

#include <string>
#include <sys/types.h>

class PulseServer
{
public:
    static constexpr const char* SinkName = "cvn_null";

    PulseServer();  // makes the private folder and sets the environment
    ~PulseServer(); // stops what is still running and removes the folder

    bool Start();           // starts the daemon; true once pactl info answers
    void Stop();            // ends the daemon (SIGTERM, then SIGKILL)
    void Kill();            // kills the daemon at once, as a crash would (also a frozen one)
    void Freeze();          // stops the daemon (SIGSTOP): it takes requests but answers none
    bool StartRecorder();   // parec of the monitor into Capture(); true once connected
    void StopRecorder();    // ends parec with SIGINT and waits for it
    // True once a client plays into the server (a stream on its sink), false
    // when client (a child, then reaped) ended first; a minute at most, as a
    // safety net.
    bool WaitForPlayback(pid_t client);
    std::string Capture() const { return m_Folder + "/capture.raw"; }
    const std::string& Folder() const { return m_Folder; }

private:
    // Starts argv[0] from PATH; stderr to log, stdout to output (empty: log too).
    pid_t Spawn(const char* const* argv, const std::string& log, const std::string& output = {});
    int RunPactl(const char* const* argv, const std::string& output = {}); // exit status of pactl
    // True once pactl lists a stream of kind ("sink-inputs", "source-outputs");
    // false when child ended first (bEnded; it is reaped) or after about a minute.
    bool WaitForStream(const char* kind, pid_t child, bool& bEnded);
    std::string m_Folder;
    pid_t m_Daemon = -1;
    pid_t m_Recorder = -1;
};

// Exit code of a child waited for at most iMilliseconds; -1 when it still runs.
int WaitForChild(pid_t pid, int iMilliseconds);
