// SPDX-License-Identifier: GPL-3.0-or-later
#include "ProjectDelta.h"

#include <algorithm>
#include <bit>
#include <utility>

namespace
{

// One flat numbering shared by ReadFields, WriteField and Between. With six frames the durations
// take 0..5, the Bass flags 6..11 and the five single fields 12..16, which fills ProjectFieldCount
// = 17. A gap would leave a slot that ReadFields never sets but Between still compares.
constexpr int FrameDurationField = 0;
constexpr int FrameBassField = FrameCount;
constexpr int CurrentDurationField = 2 * FrameCount;
constexpr int CurrentBassField = CurrentDurationField + 1;
constexpr int CurrentIndexField = CurrentBassField + 1;
constexpr int SmoothJoinsField = CurrentIndexField + 1;
constexpr int BandLimitedField = SmoothJoinsField + 1;

void ReadFields(const SoundProject& project, double* pFields)
{
    for (int i = 0; i < FrameCount; ++i)
    {
        pFields[FrameDurationField + i] = project.Frames[i].Duration;
        pFields[FrameBassField + i] = project.Frames[i].Bass ? 1.0 : 0.0;
    }
    pFields[CurrentDurationField] = project.CurrentDuration;
    pFields[CurrentBassField] = project.CurrentBass ? 1.0 : 0.0;
    pFields[CurrentIndexField] = project.CurrentIndex;
    pFields[SmoothJoinsField] = project.SmoothJoins ? 1.0 : 0.0;
    pFields[BandLimitedField] = project.BandLimited ? 1.0 : 0.0;
}

// Takes duration fields only: any number other than CurrentDurationField is used as a frame index
// without a check.
double& DurationField(SoundProject& project, int iField)
{
    return iField == CurrentDurationField ? project.CurrentDuration
                                          : project.Frames[iField - FrameDurationField].Duration;
}

bool& BassField(SoundProject& project, int iField)
{
    return iField == CurrentBassField ? project.CurrentBass
                                      : project.Frames[iField - FrameBassField].Bass;
}

void WriteField(SoundProject& project, int iField, double dValue)
{
    // Durations are what remains in the last branch, so every flag and the index must be picked
    // out before it.
    if (iField == CurrentIndexField)
        project.CurrentIndex = static_cast<int>(dValue);
    else if (iField == SmoothJoinsField)
        project.SmoothJoins = dValue != 0.0;
    else if (iField == BandLimitedField)
        project.BandLimited = dValue != 0.0;
    else if (iField == CurrentBassField ||
             (iField >= FrameBassField && iField < FrameBassField + FrameCount))
        BassField(project, iField) = dValue != 0.0;
    else
        DurationField(project, iField) = dValue;
}

// Compares representations, not values: 0.0 and -0.0 differ, while a NaN equals itself when its
// bits match. With == an unchanged NaN would be recorded as a change and a flipped zero sign would
// be lost.
bool SameBits(double a, double b)
{
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

} // namespace

Block& ProjectCurve(SoundProject& project, int iCurve)
{
    // The cast selects the const overload, without which this would call itself. Dropping const
    // again is allowed because the project came in as non-const.
    return const_cast<Block&>(ProjectCurve(static_cast<const SoundProject&>(project), iCurve));
}

const Block& ProjectCurve(const SoundProject& project, int iCurve)
{
    if (iCurve < 4) return project.Curve(static_cast<CurveKind>(iCurve));
    // From 4 on, curves come in threes per frame: iCurve 12 gives frame (12 - 4) / 3 = 2 and
    // remainder 2, its distortion.
    const SoundFrame& frame = project.Frames[(iCurve - 4) / 3];
    switch ((iCurve - 4) % 3)
    {
    case 0:
        return frame.Amplitude;
    case 1:
        return frame.Frequency;
    default:
        return frame.Distortion;
    }
}

ProjectBefore::ProjectBefore(const SoundProject& project, CurveSet curves) : m_Curves(curves)
{
    // Copies are packed without gaps for curves left out, so Between must walk the bits in this
    // same ascending order to pair them up.
    for (int i = 0; i < ProjectCurveCount; ++i)
        if (curves & (CurveSet{1} << i))
        {
            const Block& curve = ProjectCurve(project, i);
            m_Values.emplace_back(curve.m_pData, curve.m_pData + curve.GetSize());
        }
    ReadFields(project, m_Fields);
}

ProjectDelta ProjectDelta::Between(const ProjectBefore& before, const SoundProject& project)
{
    ProjectDelta delta;
    std::size_t k = 0;
    for (int i = 0; i < ProjectCurveCount; ++i)
    {
        if (!(before.m_Curves & (CurveSet{1} << i))) continue;
        // k advances only for copied curves; it is a position in m_Values, not a curve number.
        const std::vector<double>& old = before.m_Values[k++];
        const Block& now = ProjectCurve(project, i);
        const int n = now.GetSize();
        // Points of curves of different size can't be paired, so the whole old curve is kept.
        if (static_cast<std::size_t>(n) != old.size())
        {
            delta.m_Spans.push_back({i, 0, true, old});
            continue;
        }
        int first = 0;
        while (first < n && SameBits(old[first], now.m_pData[first]))
            ++first;
        if (first == n) continue;
        // Needs no lower bound, since point first is known to differ. For old 1 2 3 4 5 and new 1
        // 9 3 8 5, first is 1 and last is 3, so the span keeps 2 3 4, the equal point between
        // included.
        int last = n - 1;
        while (SameBits(old[last], now.m_pData[last]))
            --last;
        delta.m_Spans.push_back(
            {i, first, false, std::vector<double>(old.begin() + first, old.begin() + last + 1)});
    }
    double fields[ProjectFieldCount];
    ReadFields(project, fields);
    for (int i = 0; i < ProjectFieldCount; ++i)
        if (!SameBits(before.m_Fields[i], fields[i]))
            delta.m_Fields.push_back({i, before.m_Fields[i], fields[i]});
    delta.m_iLiveIndex = project.CurrentIndex;
    delta.m_iOtherIndex = static_cast<int>(before.m_Fields[CurrentIndexField]);
    return delta;
}

void ProjectDelta::Exchange(SoundProject& project)
{
    for (Span& span : m_Spans)
    {
        Block& curve = ProjectCurve(project, span.iCurve);
        if (span.bWhole)
        {
            // The present points must be copied out before Resize changes the curve; they become
            // the span's values for the next Exchange.
            std::vector<double> now(curve.m_pData, curve.m_pData + curve.GetSize());
            curve.Resize(static_cast<int>(span.values.size()));
            std::copy(span.values.begin(), span.values.end(), curve.m_pData);
            span.values.swap(now);
            continue;
        }
        // A span lies inside its curve: every curve keeps its size unless a
        // whole span changed it.
        double* p = curve.m_pData + span.iFirst;
        const std::size_t count =
            std::min(span.values.size(), static_cast<std::size_t>(curve.GetSize() - span.iFirst));
        std::swap_ranges(span.values.begin(), span.values.begin() + count, p);
    }
    // Flipped before the fields are written, so that they get the values of the side being
    // entered: the first Exchange makes it false and writes dBefore.
    m_bAfterLive = !m_bAfterLive;
    for (const Field& field : m_Fields)
        WriteField(project, field.iField, m_bAfterLive ? field.dAfter : field.dBefore);
    std::swap(m_iLiveIndex, m_iOtherIndex);
}

bool ProjectDelta::NeedsFrame() const
{
    return !m_Fields.empty() || (Curves() & ~WorkingCurve(CurveKind::Modulation)) != 0;
}

CurveSet ProjectDelta::Curves() const
{
    CurveSet curves = 0;
    for (const Span& span : m_Spans)
        curves |= CurveSet{1} << span.iCurve;
    return curves;
}

std::size_t ProjectDelta::Bytes() const
{
    // Counts capacity rather than size, as reserved room is held too. The points lie outside
    // sizeof(Span) and are added below.
    std::size_t bytes =
        sizeof(*this) + m_Spans.capacity() * sizeof(Span) + m_Fields.capacity() * sizeof(Field);
    for (const Span& span : m_Spans)
        bytes += span.values.capacity() * sizeof(double);
    return bytes;
}
