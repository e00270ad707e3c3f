#pragma once
// PlayToEnd: plays a WaveSignal through the current wave output backend and
// waits, running a local event loop, until its done notification arrives or
// a stop is requested. Needs a QCoreApplication; the signal is idle again
// when it returns.

#include <atomic>

class WaveSignal;

enum class PlayResult
{
    Played,      // the done notification arrived
    Interrupted, // stopped on request before the end
    Failed,      // the device could not be opened or started
};

// Plays the signal to its end; *pStopRequest (may be null) becoming true stops it.
PlayResult PlayToEnd(WaveSignal& signal, const std::atomic<bool>* pStopRequest = nullptr);

// While it lives, SIGINT and SIGTERM set Requested() instead of ending the
// program; the previous handlers come back afterwards. One at a time.
class StopOnInterrupt
{
public:
    StopOnInterrupt();
    ~StopOnInterrupt();
    StopOnInterrupt(const StopOnInterrupt&) = delete;
    StopOnInterrupt& operator=(const StopOnInterrupt&) = delete;

    // The flag the handlers set; pass it to PlayToEnd.
    static const std::atomic<bool>& Requested();
};
