#pragma once
// The Play button protocol that every window playing a WaveSignal follows:
// a press on a button that shows "Sto&p", or a call without a sender (the
// end of playback), stops the signal; any other press plays it with the
// window as the receiver of the done event. The window then shows the
// caption and hint returned.

class QObject;
class WaveSignal;

constexpr const char* PlayCaption = "&Play";
constexpr const char* StopCaption = "Sto&p";

struct PlayButtonState
{
    bool bPlaying;       // the signal plays now
    const char* caption; // StopCaption while playing, else PlayCaption
    const char* hint;    // "Stop playback" or "Play the sound created"
};

// bShowsStop: the button's caption is StopCaption; bFromButton: the user
// pressed it (false for the done event).
PlayButtonState PressPlayButton(WaveSignal& signal, bool bShowsStop, bool bFromButton,
                                QObject* pWindow);
