// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Checks what a LoopOutput handed over (its log, or a recording of it)
// against the sounds it was given and its handovers, worked out frame by
// frame: outside a crossfade every frame is exactly the sound taking over
// at its index (each sound made 16-bit at its own scale, the index going on
// from the last value to the first); each handover continues the index of
// the sound before, wrapped into the new length; inside a crossfade every
// frame lies between the two sounds' values there. Also the test sounds,
// a window that counts done events, and a wait for a condition that the
// loop tests share.

#include "LoopOutput.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QObject>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <vector>

namespace loopcheck
{

// The sounds by the serial Play and Take gave them (first: the one played).
using Sounds = std::map<std::uint64_t, LoopOutput::Sound>;

// A tone with a little noise, of iCount values at amplitude dAmplitude (its
// 16-bit scale follows its own peak): every value differs from its
// neighbours, so a dropped, doubled or shifted frame shows. bAligned: its
// first value is never 0, so that a recording can be aligned on its first
// non-zero sample.
inline LoopOutput::Sound TestSound(int iCount, double dAmplitude, double dPeriod,
                                   std::uint32_t seed, bool bAligned = false)
{
    Block block(iCount);
    std::uint32_t state = seed;
    for (int i = 0; i < iCount; ++i)
    {
        state = state * 1664525u + 1013904223u;
        const double noise = (static_cast<int>(state >> 24) - 128) / 12800.0;
        block.m_pData[i] = dAmplitude * (std::sin(2.0 * M_PI * i / dPeriod) + noise);
    }
    if (bAligned && iCount > 0) block.m_pData[0] = dAmplitude * 0.9;
    return std::make_shared<RenderedSound>(std::move(block), 44100);
}

// Counts the done events a window gets.
class Window : public QObject
{
public:
    bool event(QEvent* pEvent) override
    {
        if (pEvent->type() != WaveDoneEventType()) return QObject::event(pEvent);
        ++m_iDone;
        return true;
    }
    int m_iDone = 0;
};

// Runs the event loop until done() holds; false after a safety net of
// iMilliseconds.
template <typename Done> bool WaitUntil(Done done, int iMilliseconds)
{
    QElapsedTimer clock;
    clock.start();
    while (!done())
    {
        if (clock.elapsed() > iMilliseconds) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

inline std::int16_t At(const RenderedSound& sound, std::int64_t iIndex)
{
    std::int16_t value = 0;
    if (sound.Count() > 0) sound.Samples(iIndex % sound.Count(), 1, &value);
    return value;
}

inline testing::AssertionResult MatchesHandovers(const std::vector<std::int16_t>& frames,
                                                 const std::vector<LoopOutput::Handover>& handovers,
                                                 const Sounds& sounds)
{
    if (sounds.empty()) return testing::AssertionFailure() << "no sounds";
    constexpr std::int64_t F = LoopOutput::CrossfadeSamples;
    std::uint64_t serial = sounds.begin()->first;
    std::int64_t start = 0;      // frame where the current sound came in
    std::int64_t startIndex = 0; // its index there
    const RenderedSound* pOld = nullptr;
    std::int64_t oldIndex = 0;
    std::size_t next = 0;
    for (std::int64_t f = 0; f < static_cast<std::int64_t>(frames.size()); ++f)
    {
        if (next < handovers.size() && handovers[next].iFrame == f)
        {
            const LoopOutput::Handover& h = handovers[next];
            const auto in = sounds.find(h.iSerial);
            if (in == sounds.end() || h.iSerial <= serial)
                return testing::AssertionFailure()
                       << "handover " << next << " to an unknown or older sound";
            if (next > 0 && f - handovers[next - 1].iFrame < F)
                return testing::AssertionFailure()
                       << "handover " << next << " inside the crossfade before";
            const RenderedSound& current = *sounds.at(serial);
            const std::int64_t length = current.Count();
            const std::int64_t index = length > 0 ? (startIndex + f - start) % length : 0;
            if (h.iOldIndex != index)
                return testing::AssertionFailure() << "handover " << next << " at index "
                                                   << h.iOldIndex << ", the sound was at " << index;
            const std::int64_t newLength = in->second->Count();
            if (h.iNewIndex != (newLength > 0 ? index % newLength : 0))
                return testing::AssertionFailure()
                       << "handover " << next << " came in at " << h.iNewIndex << ", not at "
                       << index << " wrapped";
            pOld = &current;
            oldIndex = index;
            serial = h.iSerial;
            start = f;
            startIndex = h.iNewIndex;
            ++next;
        }
        else if (next < handovers.size() && handovers[next].iFrame < f)
            return testing::AssertionFailure() << "handover " << next << " out of order";
        const std::int16_t expected = At(*sounds.at(serial), startIndex + f - start);
        if (pOld && f - start < F)
        {
            const std::int16_t old = At(*pOld, oldIndex + f - start);
            if (frames[f] < std::min(old, expected) - 1 || frames[f] > std::max(old, expected) + 1)
                return testing::AssertionFailure()
                       << "frame " << f << " of a crossfade is " << frames[f] << ", outside " << old
                       << ".." << expected;
        }
        else if (frames[f] != expected)
            return testing::AssertionFailure()
                   << "frame " << f << " is " << frames[f] << ", not " << expected;
    }
    return testing::AssertionSuccess();
}

} // namespace loopcheck
