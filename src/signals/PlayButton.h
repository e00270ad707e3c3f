// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The Play button protocol that every window playing a sound follows (a
// WaveSignal, or a RenderedSound: anything with Play, Stop, IsPlaying and
// PlaybackFailed): a press on a button that shows "Sto&p", or a call without
// a sender (the end of playback), stops the sound; any other press plays it
// with the window as the receiver of the done event. The window then shows
// the caption and hint returned.

class QObject;

constexpr const char* PlayCaption = "&Play";
constexpr const char* StopCaption = "Sto&p";

// What a window shows when the done event says the sound server went away
// while playing (the caption is "Error").
constexpr const char* PlaybackLostMessage = "Playback interrupted: the sound server went away.";

struct PlayButtonState
{
    bool bPlaying;       // the sound plays now
    const char* caption; // StopCaption while playing, else PlayCaption
    const char* hint;    // "Stop playback" or "Play the sound created"
    bool bLost;          // playback ended because the device failed: show PlaybackLostMessage
};

// bShowsStop: the button's caption is StopCaption; bFromButton: the user
// pressed it (false for the done event).
template <class Sound>
PlayButtonState PressPlayButton(Sound& sound, bool bShowsStop, bool bFromButton, QObject* pWindow)
{
    bool bPlaying = false;
    // The done event of a playback the device could not finish.
    const bool bLost = !bFromButton && sound.IsPlaying() && sound.PlaybackFailed();
    if (bShowsStop || !bFromButton)
        sound.Stop();
    else
        bPlaying = sound.Play(pWindow);
    return {bPlaying, bPlaying ? StopCaption : PlayCaption,
            bPlaying ? "Stop playback" : "Play the sound created", bLost};
}
