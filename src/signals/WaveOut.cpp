// The backend registry of the wave output interface and its done event.

#include "WaveOut.h"

#include "QtWaveOut.h"

#include <QCoreApplication>
#include <QEvent>

namespace {

WaveOutBackend* g_pBackend = nullptr; // set by SetWaveOutBackend; null: the sound server

} // namespace

WaveOutBackend& CurrentWaveOut()
{
    if (g_pBackend)
        return *g_pBackend;
    static QtWaveOutBackend s_SoundServer;
    return s_SoundServer;
}

WaveOutBackend* SetWaveOutBackend(WaveOutBackend* pBackend)
{
    WaveOutBackend* pPrevious = g_pBackend;
    g_pBackend = pBackend;
    return pPrevious;
}

int WaveDoneEventType()
{
    static const int s_iType = QEvent::registerEventType();
    return s_iType;
}

void PostWaveDone(QObject* pWindow)
{
    if (pWindow)
        QCoreApplication::postEvent(pWindow, new QEvent(static_cast<QEvent::Type>(WaveDoneEventType())));
}
