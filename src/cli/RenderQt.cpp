// SPDX-License-Identifier: GPL-3.0-or-later
#include "RenderQt.h"

#include "Block.h"
#include "PlayToEnd.h"
#include "Spectrogram.h"

#include <QBuffer>
#include <QByteArray>
#include <QCoreApplication>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{

// The sound library's own complaints ("PulseAudioService:
// pa_context_connect() failed" without a server) are not shown: the
// command says in its own words why it cannot play. Errors that end the
// program still are.
QtMessageHandler g_previousHandler = nullptr;

void QuietMessages(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type != QtCriticalMsg && type != QtFatalMsg) return;
    if (g_previousHandler)
        g_previousHandler(type, context, message);
    else
        std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
}

int Play(std::int64_t iCount, int iRate, const WavValueSource& source, bool (*stopRequested)())
{
    // Playback reports its end through the event loop.
    static int argc = 1;
    static char name[] = "corvane-render";
    static char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);
    g_previousHandler = qInstallMessageHandler(&QuietMessages);
    struct Restore
    {
        ~Restore() { qInstallMessageHandler(g_previousHandler); }
    } restore;

    switch (PlayToEnd(MonoPcmFormat(static_cast<std::uint32_t>(iRate)), iCount, source,
                      [stopRequested] { return stopRequested(); }))
    {
    case PlayResult::Played:
        return RenderPlayed;
    case PlayResult::Interrupted:
        return RenderPlayInterrupted;
    case PlayResult::Lost:
        return RenderPlayLost;
    case PlayResult::Failed:
        break;
    }
    return RenderPlayFailed;
}

std::int64_t Columns(std::int64_t iSamples)
{
    return SpectrogramColumns(iSamples, SpectrogramWindow);
}

std::int64_t Memory(std::int64_t iSamples)
{
    // A PNG file of the picture is at most a little larger than the
    // picture; its buffer grows to twice that at most, then it is copied.
    const std::int64_t png = SpectrogramImageBytes(iSamples, SpectrogramWindow) + (64 << 10);
    return SpectrogramMemory(iSamples, SpectrogramWindow) + 3 * png;
}

int SpectrogramPng(const Block& samples, bool (*stopRequested)(), char** ppPng, std::size_t* pSize,
                   char* message, int messageSize)
{
    // Asked after every window: a stop ends the analysis there.
    class Monitor : public SpectrogramMonitor
    {
    public:
        explicit Monitor(bool (*stop)()) : m_stop(stop) {}
        bool AbortRequested() override { return m_stop(); }

    private:
        bool (*m_stop)();
    } monitor(stopRequested);
    const SpectrogramResult result = ComputeSpectrogram(samples, SpectrogramWindow, &monitor);
    // Tested before the result, so a stop is reported as an interruption and not as a refusal.
    if (stopRequested())
        return SpectrogramInterrupted;
    if (!result.Ok())
    {
        // Cuts a long message to messageSize and still terminates it.
        std::snprintf(message, static_cast<std::size_t>(messageSize), "%s", result.message.c_str());
        return SpectrogramRefused;
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!result.image.save(&buffer, "PNG"))
        return SpectrogramNotEncoded;
    *pSize = static_cast<std::size_t>(png.size());
    *ppPng = static_cast<char*>(std::malloc(*pSize));
    if (!*ppPng)
        return SpectrogramNotEncoded;
    // png is freed on return, so the caller gets its own copy.
    std::memcpy(*ppPng, png.constData(), *pSize);
    return SpectrogramDrawn;
}

const RenderQtFunctions Functions = {&Play, SpectrogramWindow, &Columns, &Memory, &SpectrogramPng};

} // namespace

extern "C" const RenderQtFunctions* CvnRenderQt()
{
    // The table has static storage: callers must not free it, and it stays valid while the module
    // is loaded.
    return &Functions;
}
