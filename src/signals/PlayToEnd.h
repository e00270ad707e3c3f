#pragma once
// PlayToEnd: plays a WaveSignal through the current wave output backend and
// waits, running a local event loop, until its done notification arrives or
// a stop is requested. Needs a QCoreApplication; the signal is idle again
// when it returns.

#include <functional>

class WaveSignal;

enum class PlayResult
{
    Played,      // the done notification arrived
    Interrupted, // stopped on request before the end
    Failed,      // the device could not be opened or started
    Lost,        // the device failed while playing (the sound server went away)
};

// Plays the signal to its end. stopRequested (may be empty) is polled every
// 20 ms; once it returns true playback stops. It may read a flag that a
// signal handler sets.
PlayResult PlayToEnd(WaveSignal& signal, const std::function<bool()>& stopRequested = {});
