// SPDX-License-Identifier: GPL-3.0-or-later
#include "SoundProject.h"

#include "RandomCurves.h"

#include <algorithm>

namespace
{

// Copies the points of src into dst without changing dst's size. A source
// shorter than dst (only possible for a damaged frame) leaves the remaining
// points at zero, so that nothing is read outside src.
void CopyPoints(Block& dst, const Block& src)
{
    if (dst.GetSize() == 0)
        return;
    if (src.GetSize() >= dst.GetSize())
    {
        dst.CopyRange(src, 0, -1, 0);
        return;
    }
    dst.Fill(0.0, 0, -1);
    if (src.GetSize() > 0)
        dst.CopyRange(src, 0, src.GetSize() - 1, 0);
}

// Stores the working copy into frame.
void StoreWorkingCopy(const SoundProject& project, SoundFrame& frame)
{
    frame.Amplitude = project.CurrentAmplitude;
    frame.Frequency = project.CurrentFrequency;
    frame.Distortion = project.CurrentDistortion;
    frame.Duration = project.CurrentDuration;
    frame.Bass = project.CurrentBass;
}

bool IsFrameIndex(int iIndex) { return iIndex >= 0 && iIndex < FrameCount; }

} // namespace

// Positions are 9.9 / 40 = 0.2475 s apart: 0 gives 0.1 s, 10 gives 2.575 s and 40 gives 10.0 s.
double PositionToDuration(int iPosition) { return iPosition * 9.9 / DurationPositions + 0.1; }

int DurationToPosition(double dSeconds)
{
    // Inverts PositionToDuration, with the 0.5 turning the later truncation into rounding to
    // nearest: 2.5 s gives 9.70 + 0.5 = 10.20, hence position 10.
    const double dPosition = (dSeconds - 0.1) * DurationPositions * 10.0 / 99.0 + 0.5;
    // Compare before truncating: far-out (or NaN) values must not reach the
    // conversion to int.
    if (!(dPosition >= 0.0))
        return 0;
    if (dPosition >= DurationPositions)
        return DurationPositions;
    return static_cast<int>(dPosition);
}

// A grid duration maps back to its own position, so repeated loads and stores don't make it drift;
// 2.5 s becomes 2.575 s once and stays there.
double QuantizeDuration(double dSeconds) { return PositionToDuration(DurationToPosition(dSeconds)); }

SoundProject::SoundProject() { SeedRandomFromClock(); }

void SoundProject::SelectFrame(int iIndex)
{
    if (!IsFrameIndex(iIndex))
        return;
    // Storing comes before loading, so reselecting the current frame keeps its edits. An index of
    // -1 skips the store, which would otherwise overwrite a frame with an unrelated working copy.
    if (IsFrameIndex(CurrentIndex))
        StoreWorkingCopy(*this, Frames[CurrentIndex]);

    const SoundFrame& frame = Frames[iIndex];
    CopyPoints(CurrentAmplitude, frame.Amplitude);
    CopyPoints(CurrentFrequency, frame.Frequency);
    CopyPoints(CurrentDistortion, frame.Distortion);
    // The default goes through the grid too, so an unset frame loads as 3.07 s (position 12). The
    // frame itself keeps 0 until the working copy is next stored into it.
    double d = frame.Duration;
    if (d == 0.0)
        d = DefaultFrameDuration;
    CurrentDuration = QuantizeDuration(d);
    CurrentBass = frame.Bass;
    CurrentIndex = iIndex;
}

void SoundProject::SyncCurrentFrame()
{
    const int c = CurrentIndex;
    if (!IsFrameIndex(c))
        return;
    // Leaving c stores it and returning reloads it. The neighbour, frame 0 after frame 5, is
    // loaded and stored on the way, so its duration is also snapped to the grid.
    SelectFrame((c + 1) % FrameCount);
    SelectFrame(c);
}

void SoundProject::CopyCurrentToFrame(int iIndex)
{
    if (!IsFrameIndex(iIndex))
        return;
    StoreWorkingCopy(*this, Frames[iIndex]);
    // SelectFrame first stores the same working copy into the frame being left, so both frames end
    // up with it.
    SelectFrame(iIndex);
}

void SoundProject::CopyCurrentToAllFrames()
{
    for (int i = 0; i < FrameCount; ++i)
        if (i != CurrentIndex)
            StoreWorkingCopy(*this, Frames[i]);
}

void SoundProject::SetBass(bool bOn)
{
    // The ratio is 2.5 / 1.5, and the mapping is linear in log10 of hertz: switching Bass on takes
    // 2.5 to 1.0 / 1.667 + 1.0 = 1.6, and switching it off takes 1.6 back to 2.5. CurrentBass
    // isn't consulted, so call this only for a real change; a second switch on would map 1.6 to
    // 1.06.
    const double ratio = (FrequencyRange.dMax - FrequencyRange.dMin) /
                         (BassFrequencyRange.dMax - BassFrequencyRange.dMin);
    if (bOn)
        CurrentFrequency.Offset(-FrequencyRange.dMin).Scale(1.0 / ratio).Offset(BassFrequencyRange.dMin);
    else
        CurrentFrequency.Offset(-BassFrequencyRange.dMin).Scale(ratio).Offset(FrequencyRange.dMin);
    CurrentBass = bOn;
}

Block& SoundProject::Curve(CurveKind eKind)
{
    // Casting const away is sound because this overload runs only on a non-const project.
    return const_cast<Block&>(static_cast<const SoundProject&>(*this).Curve(eKind));
}

const Block& SoundProject::Curve(CurveKind eKind) const
{
    switch (eKind)
    {
    case CurveKind::Amplitude:
        return CurrentAmplitude;
    case CurveKind::Frequency:
        return CurrentFrequency;
    case CurveKind::Distortion:
        return CurrentDistortion;
    case CurveKind::Modulation:
        break;
    }
    return Modulation;
}

ValueRange SoundProject::Range(CurveKind eKind) const
{
    switch (eKind)
    {
    case CurveKind::Amplitude:
        return AmplitudeRange;
    case CurveKind::Frequency:
        // Follows the working copy's flag, so the range can change after SetBass or SelectFrame.
        return CurrentBass ? BassFrequencyRange : FrequencyRange;
    case CurveKind::Distortion:
    case CurveKind::Modulation:
        break;
    }
    return UnitRange;
}
