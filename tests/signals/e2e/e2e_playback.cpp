// SPDX-License-Identifier: GPL-3.0-or-later
// End-to-end playback through the real sound server backend: a private
// PulseAudio daemon with a null sink plays what WaveSignal::Play hands it,
// parec records the sink's monitor, and the capture is compared sample by
// sample with the signal. The done notification must come once, after the
// last sample has been heard.
//
// Each scenario runs in its own process (the audio library connects once per
// process): --gtest_filter=Server.* plays against a running daemon,
// ServerDies.* kills it while playing, and --no-server NoServer.* has none.
// Cli.* runs corvane-render --play against the daemon as a user would, and
// CliServerDies.* kills the daemon under it.

#include "ProjectFolder.h"
#include "PulseServer.h"
#include "QtWaveOut.h"
#include "SoundProject.h"
#include "WaveSignal.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <spawn.h>

extern char** environ;

namespace {

PulseServer* g_pServer = nullptr;
int g_iKillAt = -3; // --kill-at=N: the sink's read before which ServerDiesAt kills the server

// The client library's warning that a stream has lost its server: the sign
// that the connection's end has been seen.
std::mutex g_WarningMutex;
std::condition_variable g_WarningSeen;
bool g_bStreamLost = false;
QtMessageHandler g_DefaultHandler = nullptr;

void NoteWarnings(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (message.contains("Stream error"))
    {
        const std::lock_guard<std::mutex> lock(g_WarningMutex);
        g_bStreamLost = true;
        g_WarningSeen.notify_all();
    }
    g_DefaultHandler(type, context, message);
}

constexpr int Rate = 44100;                     // samples per second
constexpr int LatencyAllowance = Rate * 50 / 1000; // samples parec may still hold back: 50 ms

// A deterministic, non-repeating test sound: a tone with pseudo-random noise,
// so that a dropped, doubled or altered sample anywhere shows.
void FillTestSound(WaveSignal& signal, int iCount)
{
    signal.SetSize(iCount);
    signal.SetFormat(Rate);
    std::uint32_t state = 12345u;
    for (int i = 0; i < iCount; ++i) {
        state = state * 1664525u + 1013904223u;
        const int noise = static_cast<int>(state >> 20) - 2048; // -2048..2047
        const double tone = 20000.0 * std::sin(2.0 * M_PI * 441.0 * i / Rate);
        signal.m_pSamples[i] = static_cast<std::int16_t>(static_cast<int>(tone) + noise);
    }
    signal.m_pSamples[0] = 1234; // the capture is aligned on the first non-zero sample
}

std::vector<std::int16_t> ReadCapture(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::int16_t> samples(bytes.size() / 2);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[2 * i]) |
                                               (static_cast<std::uint8_t>(bytes[2 * i + 1]) << 8));
    return samples;
}

std::int64_t CapturedSamples(const std::string& path)
{
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    return error ? 0 : static_cast<std::int64_t>(size / 2);
}

// Stands in for a window that plays: counts done events and stops the
// signal from them, as the Play button does.
class Window : public QObject
{
public:
    explicit Window(WaveSignal& signal) : m_Signal(signal) {}

    bool event(QEvent* pEvent) override
    {
        if (pEvent->type() != WaveDoneEventType())
            return QObject::event(pEvent);
        OnWavePlayMessage();
        return true;
    }

    void OnWavePlayMessage()
    {
        EXPECT_FALSE(m_bInStop) << "done event delivered from inside Stop";
        ++m_iDone;
        m_bPlayingAtDone = m_Signal.m_bPlaying;
        m_iMsAtDone = m_Clock.elapsed();
        if (g_pServer)
            m_iCapturedAtDone = CapturedSamples(g_pServer->Capture());
        m_Signal.Stop();
        if (m_pLoop)
            m_pLoop->quit();
    }

    // Stops the signal as the user's Stop press would.
    void UserStop()
    {
        m_bInStop = true;
        m_Signal.Stop();
        m_bInStop = false;
    }

    // Runs the event loop until a done event or iMilliseconds.
    void WaitForDone(int iMilliseconds)
    {
        QEventLoop loop;
        m_pLoop = &loop;
        QTimer::singleShot(iMilliseconds, &loop, &QEventLoop::quit);
        if (m_iDone == 0)
            loop.exec();
        m_pLoop = nullptr;
    }

    // Runs the event loop for iMilliseconds whatever arrives.
    static void Spin(int iMilliseconds)
    {
        QEventLoop loop;
        QTimer::singleShot(iMilliseconds, &loop, &QEventLoop::quit);
        loop.exec();
    }

    WaveSignal& m_Signal;
    QElapsedTimer m_Clock;
    QEventLoop* m_pLoop = nullptr;
    int m_iDone = 0;
    bool m_bInStop = false;
    bool m_bPlayingAtDone = false;
    qint64 m_iMsAtDone = -1;
    std::int64_t m_iCapturedAtDone = -1;
};

std::int64_t FirstNonZero(const std::vector<std::int16_t>& capture)
{
    for (std::size_t i = 0; i < capture.size(); ++i)
        if (capture[i] != 0)
            return static_cast<std::int64_t>(i);
    return -1;
}

// Where a sound of iCount samples starts in the capture (its first non-zero
// sample), the capture holding all of it from there; otherwise what is missing.
testing::AssertionResult SoundInCapture(const std::vector<std::int16_t>& capture, std::int64_t iCount,
                                        std::int64_t& iStart)
{
    iStart = FirstNonZero(capture);
    if (iStart < 0)
        return testing::AssertionFailure() << "the capture is silent";
    if (static_cast<std::int64_t>(capture.size()) < iStart + iCount)
        return testing::AssertionFailure() << "the capture ends early";
    return testing::AssertionSuccess();
}

// How the capture differs from the signal's first iCount samples, aligned
// on its first non-zero sample (the caller checks that there is one and
// that the capture is long enough).
struct CaptureDifference
{
    std::int64_t iMismatches = 0;
    std::int64_t iFirst = -1; // the first different sample, -1 for none
};

CaptureDifference CompareCapture(const std::vector<std::int16_t>& capture, std::int64_t iStart,
                                 const WaveSignal& signal, int iCount)
{
    CaptureDifference difference;
    for (int i = 0; i < iCount; ++i)
        if (capture[iStart + i] != signal.m_pSamples[i]) {
            ++difference.iMismatches;
            if (difference.iFirst < 0)
                difference.iFirst = i;
        }
    return difference;
}

} // namespace

TEST(Server, PlaysEverySampleExactlyAndNotifiesOnceAfterTheLast)
{
    ASSERT_NE(g_pServer, nullptr);
    const int iCount = Rate * 4; // four seconds
    WaveSignal signal;
    FillTestSound(signal, iCount);
    Window window(signal);
    ASSERT_TRUE(g_pServer->StartRecorder());

    window.m_Clock.start();
    ASSERT_TRUE(signal.Play(&window));
    EXPECT_TRUE(signal.m_bPlaying);
    window.WaitForDone(iCount * 1000 / Rate + 10000);
    ASSERT_EQ(window.m_iDone, 1) << "no done event";
    EXPECT_TRUE(window.m_bPlayingAtDone);
    EXPECT_FALSE(signal.m_bPlaying);
    EXPECT_GE(window.m_iMsAtDone, iCount * 1000 / Rate) << "done before the sound could have played";
    Window::Spin(1000);
    EXPECT_EQ(window.m_iDone, 1) << "more than one done event for one buffer";
    g_pServer->StopRecorder();

    const std::vector<std::int16_t> capture = ReadCapture(g_pServer->Capture());
    std::int64_t iStart = 0;
    ASSERT_TRUE(SoundInCapture(capture, iCount, iStart));
    const CaptureDifference difference = CompareCapture(capture, iStart, signal, iCount);
    EXPECT_EQ(difference.iMismatches, 0) << "first different sample " << difference.iFirst;
    for (std::size_t i = iStart + iCount; i < capture.size(); ++i)
        ASSERT_EQ(capture[i], 0) << "sound after the end of the buffer at " << i - iStart;
    std::printf("done %lld ms after Play for %d ms of sound; the capture then held %lld samples past its end\n",
                static_cast<long long>(window.m_iMsAtDone), iCount * 1000 / Rate,
                static_cast<long long>(window.m_iCapturedAtDone - iStart - iCount));
    // The done event came only once the last sample had reached the monitor.
    EXPECT_GE(window.m_iCapturedAtDone, iStart + iCount - LatencyAllowance)
        << "done " << (iStart + iCount - window.m_iCapturedAtDone) * 1000 / Rate
        << " ms before the end was heard";
}

// The window's thread busy for a while (a long save, say) does not starve
// the device: what is queued goes on playing, and the whole sound comes back
// without a gap or a changed sample. Two busy stretches of 0.5 s, the second
// straight after the thread came back, each a tenth of what the stream
// queues (about 5 s).
TEST(Server, ABusyWindowThreadLeavesNoGap)
{
    ASSERT_NE(g_pServer, nullptr);
    const int iCount = Rate * 8;
    WaveSignal signal;
    FillTestSound(signal, iCount);
    Window window(signal);
    ASSERT_TRUE(g_pServer->StartRecorder());
    window.m_Clock.start();
    ASSERT_TRUE(signal.Play(&window));
    Window::Spin(1000);
    std::this_thread::sleep_for(
        std::chrono::milliseconds(500)); // busy: no event is delivered meanwhile
    Window::Spin(50);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    window.WaitForDone(iCount * 1000 / Rate + 10000);
    ASSERT_EQ(window.m_iDone, 1) << "no done event";
    Window::Spin(300);
    g_pServer->StopRecorder();

    const std::vector<std::int16_t> capture = ReadCapture(g_pServer->Capture());
    std::int64_t iStart = 0;
    ASSERT_TRUE(SoundInCapture(capture, iCount, iStart));
    const CaptureDifference difference = CompareCapture(capture, iStart, signal, iCount);
    EXPECT_EQ(difference.iFirst, -1) << "the sound differs from " << difference.iFirst * 1000 / Rate << " ms on";
}

TEST(Server, StopWhilePlayingThenTheLateDoneFindsTheSignalIdle)
{
    const int iSoundMs = 6000; // stopped after half a second of it
    WaveSignal signal;
    FillTestSound(signal, Rate * iSoundMs / 1000);
    Window window(signal);
    window.m_Clock.start();
    ASSERT_TRUE(signal.Play(&window));
    Window::Spin(500);
    EXPECT_EQ(window.m_iDone, 0);
    window.UserStop();
    EXPECT_FALSE(signal.m_bPlaying);
    EXPECT_FALSE(signal.m_Stream.Playing()); // no device held
    EXPECT_EQ(window.m_iDone, 0) << "the done event came inside Stop";
    window.WaitForDone(60000); // a safety net: it is already posted
    EXPECT_EQ(window.m_iDone, 1);
    EXPECT_FALSE(window.m_bPlayingAtDone);
    EXPECT_LT(window.m_iMsAtDone, iSoundMs) << "the done event waited for the end of the sound";

    // The button protocol starts it again and it plays to its end.
    window.m_iDone = 0;
    ASSERT_TRUE(signal.Play(&window));
    window.WaitForDone(iSoundMs + 60000);
    EXPECT_EQ(window.m_iDone, 1);
    EXPECT_FALSE(signal.m_bPlaying);
}

TEST(ServerDies, WhilePlayingTheDoneEventStillComes)
{
    WaveSignal signal;
    FillTestSound(signal, Rate * 10);
    Window window(signal);
    window.m_Clock.start();
    ASSERT_TRUE(signal.Play(&window));
    Window::Spin(500); // a twentieth of the sound
    g_pServer->Kill();
    window.WaitForDone(60000); // a safety net: it comes within milliseconds, or on a stall
    EXPECT_EQ(window.m_iDone, 1) << "no done event after the server died";
    EXPECT_FALSE(signal.m_bPlaying);
    EXPECT_TRUE(signal.PlaybackFailed()) << "the lost server looks like a sound played to its end";

    // Without a server a new Play fails or ends; it never hangs.
    window.m_iDone = 0;
    if (signal.Play(&window)) window.WaitForDone(60000);
    EXPECT_FALSE(signal.m_bPlaying);
}

// The server killed at one chosen moment of a playback, on the audio thread
// (--kill-at=N: -2 while the sink connects its stream, -1 just before the
// sink starts, else before the sink's read
// N: while it starts, in the middle, in the silence at the end, or never when
// the sound has ended by then). The sink then goes on from there once the
// client library has seen the connection end, so a write that the sink
// checked the room for before the kill comes after it. The done event still
// comes, marked failed when sound was left to hand over (killed in the
// silence at the end, either may be said), or Play fails at once; the
// signal is idle again.
TEST(ServerDiesAt, AnyMomentEndsThePlaybackWithItsDoneEvent)
{
    ASSERT_NE(g_pServer, nullptr);
    ASSERT_GE(g_iKillAt, -2) << "run with --kill-at=N";
    bool bKilled = false;
    bool bSoundLost = false; // killed before the last sample was handed over
    int iReads = 0;          // reads the sink made
    std::thread killer;
    QtWaveOutBackend::SetAudioHook(
        [&](int iRead, bool bSoundLeft)
        {
            iReads = std::max(iReads, iRead + 1);
            if (g_iKillAt == -2 && iRead == -1)
            {
                // While the stream connects: the server takes the request and
                // dies before it answers. Either way of it is right: dead
                // before the request was made, or while it was waited for.
                g_pServer->Freeze();
                bKilled = true;
                bSoundLost = true;
                killer = std::thread(
                    []
                    {
                        std::this_thread::sleep_for(std::chrono::milliseconds(200));
                        g_pServer->Kill();
                    });
                return;
            }
            if (iRead != g_iKillAt) return;
            g_pServer->Kill();
            bKilled = true;
            bSoundLost = bSoundLeft;
            if (iRead < 0) return; // no stream yet: nothing to wait for
            std::unique_lock<std::mutex> lock(g_WarningMutex);
            // Safety net only: the warning comes within milliseconds.
            g_WarningSeen.wait_for(lock, std::chrono::seconds(30), [] { return g_bStreamLost; });
        });
    WaveSignal signal;
    FillTestSound(signal, Rate); // one second: about 50 reads, then 12 of silence
    Window window(signal);
    window.m_Clock.start();
    const bool bPlaying = signal.Play(&window);
    if (bPlaying)
    {
        // Safety net: the done event comes at the latest when the sink has
        // stalled or its thread has not answered.
        window.WaitForDone(60000);
        EXPECT_EQ(window.m_iDone, 1) << "no done event after the server died";
        EXPECT_TRUE(window.m_bPlayingAtDone);
        if (bSoundLost)
        {
            EXPECT_TRUE(signal.PlaybackFailed())
                << "the lost server looks like a sound played to its end";
        }
        if (!bKilled)
        {
            EXPECT_FALSE(signal.PlaybackFailed()) << "failed with the server running";
        }
    }
    else
    {
        EXPECT_TRUE(bKilled) << "Play failed with the server running";
    }
    std::printf("%d reads; killed %s%s; Play %s; done event after %lld ms; %s\n", iReads,
                bKilled ? "yes" : "no", bSoundLost ? " with sound left" : "",
                bPlaying ? "started" : "failed", static_cast<long long>(window.m_iMsAtDone),
                signal.PlaybackFailed() ? "failed" : "not failed");
    EXPECT_FALSE(signal.m_bPlaying);
    EXPECT_FALSE(signal.m_Stream.Playing()); // no device held
    if (killer.joinable()) killer.join();
    QtWaveOutBackend::SetAudioHook({});

    // Afterwards Play fails or ends; it never hangs.
    window.m_iDone = 0;
    if (signal.Play(&window)) window.WaitForDone(60000);
    EXPECT_FALSE(signal.m_bPlaying);
    signal.Stop();
}

TEST(NoServer, PlayFailsAtOnceAndLeavesTheSignalIdle)
{
    WaveSignal signal;
    FillTestSound(signal, Rate);
    Window window(signal);
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(signal.Play(&window));
    EXPECT_LT(clock.elapsed(), 3000);
    EXPECT_FALSE(signal.m_bPlaying);
    EXPECT_FALSE(signal.m_Stream.Playing()); // no device held
    Window::Spin(300);
    EXPECT_EQ(window.m_iDone, 0);
    signal.Stop(); // an idle signal: nothing to do
    EXPECT_FALSE(signal.m_bPlaying);
}

namespace {

// A saved slot folder of random curves: six frames of dDuration seconds
// (0.5: about 3 s of sound).
std::string MakeSlotFolder(double dDuration = 0.5)
{
    SoundProject project;
    for (int i = 0; i < FrameCount; ++i) {
        project.SelectFrame(i);
        project.Randomize();
        project.CurrentDuration = dDuration;
    }
    project.SyncCurrentFrame();
    const std::string folder = g_pServer->Folder() + "/slot";
    std::filesystem::create_directories(folder);
    EXPECT_TRUE(SaveProjectFolder(project, folder, "e2e").Ok());
    return folder;
}

pid_t StartRender(const std::string& folder, const std::string& output)
{
    const std::string log = g_pServer->Folder() + "/render.log";
    const char* argv[] = {CORVANE_RENDER, folder.c_str(), "--steps", "1", "-o", output.c_str(), "--play", nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char* const*>(argv), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

std::vector<std::int16_t> WavSamples(const std::string& path)
{
    std::vector<std::int16_t> samples = ReadCapture(path);
    samples.erase(samples.begin(), samples.begin() + std::min<std::size_t>(22, samples.size())); // 44-byte header
    return samples;
}

} // namespace

TEST(Cli, RenderPlayPlaysTheWrittenSoundToItsEnd)
{
    const std::string folder = MakeSlotFolder();
    const std::string output = g_pServer->Folder() + "/out.wav";
    ASSERT_TRUE(g_pServer->StartRecorder());
    const pid_t pid = StartRender(folder, output);
    ASSERT_GT(pid, 0);
    const int code = WaitForChild(pid, 60000);
    if (code < 0)
        kill(pid, SIGKILL);
    ASSERT_EQ(code, 0) << "corvane-render --play failed; see " << g_pServer->Folder() << "/render.log";
    g_pServer->StopRecorder();

    const std::vector<std::int16_t> wav = WavSamples(output);
    const std::vector<std::int16_t> capture = ReadCapture(g_pServer->Capture());
    const std::int64_t iWavStart = FirstNonZero(wav);
    const std::int64_t iCaptureStart = FirstNonZero(capture);
    ASSERT_GE(iWavStart, 0) << "the rendering is silent";
    ASSERT_GE(iCaptureStart, 0) << "nothing was heard";
    const std::int64_t iCount = static_cast<std::int64_t>(wav.size()) - iWavStart;
    EXPECT_GT(iCount, Rate); // more than a second of sound
    ASSERT_GE(static_cast<std::int64_t>(capture.size()), iCaptureStart + iCount) << "playback ended early";
    std::int64_t iMismatches = 0;
    for (std::int64_t i = 0; i < iCount; ++i)
        iMismatches += capture[iCaptureStart + i] != wav[iWavStart + i];
    EXPECT_EQ(iMismatches, 0);
}

TEST(Cli, CtrlCStopsPlaybackCleanly)
{
    const std::string folder = MakeSlotFolder(5.0); // half a minute of sound
    const pid_t pid = StartRender(folder, g_pServer->Folder() + "/interrupted.wav");
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(g_pServer->WaitForPlayback(pid)) << "corvane-render never played";
    QElapsedTimer clock;
    clock.start();
    kill(pid, SIGINT);
    const int code = WaitForChild(pid, 60000); // a safety net
    if (code < 0)
        kill(pid, SIGKILL);
    EXPECT_EQ(code, 130);
    EXPECT_LT(clock.elapsed(), 5000) << "Ctrl+C took long to stop playback"; // measured: tens of ms
}

TEST(CliServerDies, LosingTheServerWhilePlayingFailsWithAMessage)
{
    const std::string folder = MakeSlotFolder(5.0); // half a minute of sound
    const pid_t pid = StartRender(folder, g_pServer->Folder() + "/lost.wav");
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(g_pServer->WaitForPlayback(pid)) << "corvane-render never played";
    g_pServer->Kill();
    const int code = WaitForChild(pid, 60000); // a safety net
    if (code < 0)
        kill(pid, SIGKILL);
    std::ifstream log(g_pServer->Folder() + "/render.log");
    const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_EQ(code, 1) << text;
    EXPECT_NE(text.find("corvane-render: playback interrupted: the sound server went away\n"),
              std::string::npos)
        << text;
}

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    bool bNoServer = false;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if (arg == "--no-server") bNoServer = true;
        if (arg.rfind("--kill-at=", 0) == 0) g_iKillAt = std::stoi(arg.substr(10));
    }
    g_DefaultHandler = qInstallMessageHandler(&NoteWarnings);

    PulseServer server; // private HOME and PULSE_SERVER, also without a daemon
    if (!bNoServer) {
        if (!server.Start()) {
            std::fprintf(stderr, "the private PulseAudio daemon did not start; see %s/pulseaudio.log\n",
                         server.Folder().c_str());
            return 1;
        }
        g_pServer = &server;
    }
    QCoreApplication app(argc, argv);
    const int result = RUN_ALL_TESTS();
    g_pServer = nullptr;
    return result;
}
