#include "PlayButton.h"

#include "WaveSignal.h"

PlayButtonState PressPlayButton(WaveSignal& signal, bool bShowsStop, bool bFromButton,
                                QObject* pWindow)
{
    bool bPlaying = false;
    // The done event of a buffer the device could not finish.
    const bool bLost = !bFromButton && signal.m_bPlaying && signal.PlaybackFailed();
    if (bShowsStop || !bFromButton)
        signal.Stop();
    else
        bPlaying = signal.Play(pWindow);
    return {bPlaying, bPlaying ? StopCaption : PlayCaption,
            bPlaying ? "Stop playback" : "Play the sound created", bLost};
}
