// SPDX-License-Identifier: GPL-3.0-or-later
#include "Wavetable.h"

#include "SynthesisEngine.h"

#include <algorithm>
#include <cmath>

const std::vector<WavetableLayout>& WavetableLayouts()
{
    static const std::vector<WavetableLayout> layouts = {
        {256, 2048}, {64, 256}, {64, 128}, {32, 2048}, {16, 1024}};
    return layouts;
}

bool CheckWavetableOptions(const WavetableOptions& options, std::string& error)
{
    if (options.frames < WavetableMinFrames || options.frames > WavetableMaxFrames)
    {
        error = "a wavetable has " + std::to_string(WavetableMinFrames) + " to " +
                std::to_string(WavetableMaxFrames) + " frames, not " + std::to_string(options.frames);
        return false;
    }
    const int s = options.frameSize;
    if (s < WavetableMinFrameSize || s > WavetableMaxFrameSize || (s & (s - 1)) != 0)
    {
        error = "a wavetable frame has a power of two of " + std::to_string(WavetableMinFrameSize) +
                " to " + std::to_string(WavetableMaxFrameSize) + " samples, not " + std::to_string(s);
        return false;
    }
    return true;
}

namespace
{

// The point at fraction num / den (0 <= num <= den, den > 0) of a curve of
// L points, as the rendering reads it at that place of its segment; the
// segment's very end is its last point.
int PointAt(int L, std::int64_t num, std::int64_t den)
{
    if (L <= 0)
        return -1;
    if (num >= den)
        return L - 1;
    return SynthesisEngine::CurveIndex(L, static_cast<double>(num) / static_cast<double>(den));
}

double PointValue(const Block& curve, int point)
{
    const int L = curve.GetSize();
    return L > 0 ? curve.m_pData[std::min(point, L - 1)] : 0.0;
}

} // namespace

std::vector<MorphPoint> WavetableMorphPoints(const SoundProject& project, int steps, int frames)
{
    std::vector<MorphPoint> points;
    if (frames < 1)
        return points;
    const SynthesisEngine engine(project);

    // The segments in the order of the rendering: the steps of the five
    // transitions, then the last frame alone.
    std::vector<std::int64_t> lengths;
    for (int p = 0; p < FrameCount - 1; ++p)
        for (int s = 0; s < steps; ++s)
            lengths.push_back(engine.StepLength(p, s, steps));
    lengths.push_back(engine.LastFrameLength());
    std::int64_t total = 0;
    for (std::int64_t n : lengths)
        total += n;
    if (total <= 0)
        return points;

    // Frame k lies at sample position k * total / (frames - 1); everything
    // is kept as integers over the common denominator frames - 1.
    const std::int64_t den = std::max(1, frames - 1);
    int segment = -1;
    std::int64_t segmentStart = 0; // in samples
    Block A, F, D, A0, A1;
    int curvesOf = -1; // the segment whose curves A and D hold
    for (int k = 0; k < frames; ++k)
    {
        const std::int64_t at = frames == 1 ? 0 : k * total; // position times den
        // Advance to the segment holding the position: the last non-empty
        // one for the very end of the morph.
        if (segment < 0)
        {
            segment = 0;
            while (lengths[segment] == 0)
                ++segment;
        }
        while (true)
        {
            const std::int64_t end = (segmentStart + lengths[segment]) * den;
            if (at < end)
                break;
            int next = segment + 1;
            while (next < static_cast<int>(lengths.size()) && lengths[next] == 0)
                ++next;
            if (next >= static_cast<int>(lengths.size()))
                break; // the end of the morph: the last segment's last point
            segmentStart += lengths[segment];
            segment = next;
        }
        if (curvesOf != segment)
        {
            if (segment == static_cast<int>(lengths.size()) - 1)
            {
                A = project.Frames[FrameCount - 1].Amplitude;
                SynthesisEngine::ToLinear(A);
                D = project.Frames[FrameCount - 1].Distortion;
            }
            else
            {
                const int p = segment / steps;
                const int s = segment % steps;
                A0 = project.Frames[p].Amplitude;
                SynthesisEngine::ToLinear(A0);
                A1 = project.Frames[p + 1].Amplitude;
                SynthesisEngine::ToLinear(A1);
                A = SynthesisEngine::InterpolateCurve(A0, A1, s, steps - 1);
                D = SynthesisEngine::InterpolateCurve(project.Frames[p].Distortion,
                                                      project.Frames[p + 1].Distortion, s, steps - 1);
            }
            curvesOf = segment;
        }
        const std::int64_t num = at - segmentStart * den;
        const std::int64_t range = lengths[segment] * den;
        MorphPoint point;
        point.segment = segment;
        point.point = PointAt(std::max(A.GetSize(), D.GetSize()), num, range);
        point.amplitude = PointValue(A, PointAt(A.GetSize(), num, range));
        point.distortion = PointValue(D, PointAt(D.GetSize(), num, range));
        points.push_back(point);
    }
    return points;
}

void WavetableCycle(double amplitude, double distortion, int frameSize, double* out)
{
    // The weights as the engine makes them: W starts as D and is multiplied
    // by D r - 1 more times before harmonic r, giving D, D^2, D^4 and D^7.
    double weights[HarmonicCount];
    weights[0] = 1.0;
    double w = distortion;
    for (int r = 1; r < HarmonicCount; ++r)
    {
        for (int i = 1; i < r; ++i)
            w *= distortion;
        weights[r] = w;
    }
    for (int j = 0; j < frameSize; ++j)
    {
        double v = 0.0;
        for (int r = 0; r < HarmonicCount; ++r)
        {
            // The phase of harmonic 2r + 1 at sample j, reduced to one cycle
            // in integers so that the frame repeats exactly.
            const std::int64_t turns = (static_cast<std::int64_t>(2 * r + 1) * j) % frameSize;
            const double phase = TwoPi * static_cast<double>(turns) / frameSize;
            double term = std::sin(phase) * amplitude;
            if (r > 0)
                term = weights[r] * term;
            v += term;
        }
        out[j] = v;
    }
}

std::vector<double> BuildWavetable(const SoundProject& project, int steps,
                                   const WavetableOptions& options)
{
    const std::vector<MorphPoint> points = WavetableMorphPoints(project, steps, options.frames);
    std::vector<double> table;
    if (points.empty())
        return table;
    const int S = options.frameSize;
    table.resize(static_cast<std::size_t>(points.size()) * S);
    double tablePeak = 0.0;
    for (std::size_t k = 0; k < points.size(); ++k)
    {
        double* frame = table.data() + k * S;
        WavetableCycle(options.keepLoudness ? points[k].amplitude : 1.0, points[k].distortion, S,
                       frame);
        double peak = 0.0;
        for (int j = 0; j < S; ++j)
            peak = std::max(peak, std::fabs(frame[j]));
        if (!options.keepLoudness && peak > 0.0)
            for (int j = 0; j < S; ++j)
                frame[j] /= peak;
        tablePeak = std::max(tablePeak, peak);
    }
    if (options.keepLoudness && tablePeak > 0.0)
        for (double& v : table)
            v /= tablePeak;
    return table;
}
