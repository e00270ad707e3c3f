#include "PlayButton.h"

#include "WaveSignal.h"

PlayButtonState PressPlayButton(WaveSignal& signal, bool bShowsStop, bool bFromButton,
                                QObject* pWindow)
{
    bool bPlaying = false;
    if (bShowsStop || !bFromButton)
        signal.Stop();
    else
        bPlaying = signal.Play(pWindow);
    return {bPlaying, bPlaying ? StopCaption : PlayCaption,
            bPlaying ? "Stop playback" : "Play the sound created"};
}
