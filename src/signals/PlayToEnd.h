// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// PlayToEnd: plays a sound of 16-bit values through the current wave output
// backend, from the few buffers of a WaveStream filled piece by piece from
// its source, and waits, running a local event loop, until its done
// notification arrives or a stop is requested. Needs a QCoreApplication; the
// device is released again when it returns.

#include "WavFile.h"
#include "WaveOut.h"

#include <cstdint>
#include <functional>

enum class PlayResult
{
    Played,      // the done notification arrived
    Interrupted, // stopped on request before the end
    Failed,      // the device could not be opened or started
    Lost,        // the device failed while playing (the sound server went away)
};

// Plays the iCount values of source (asked piece by piece in order, as
// WaveStream asks them) in the given format to their end. stopRequested (may
// be empty) is polled every 20 ms; once it returns true playback stops. It
// may read a flag that a signal handler sets.
PlayResult PlayToEnd(const WaveFormat& format, std::int64_t iCount, const WavValueSource& source,
                     const std::function<bool()>& stopRequested = {});
