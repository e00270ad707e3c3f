// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The reference engine's sample loops that its 16-bit matching shares: the
// samples of a segment found run by run (the samples reading one point of
// the curves), each stretch started from its kept phases. Only the engine's
// own sources include this.

#include "SynthesisEngine.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

// Samples of a stretch of e seconds: e * 44100 truncated toward zero. Less
// than one sample, a negative duration or NaN gives 0; a count beyond 2^62
// is held at 2^62 so that sums of counts stay comparable.
inline std::int64_t SamplesOf(double e)
{
    const double t = e * SampleRate;
    if (!(t >= 1.0))
        return 0;
    constexpr double Cap = 4611686018427387904.0; // 2^62
    if (t >= Cap)
        return static_cast<std::int64_t>(Cap);
    return static_cast<std::int64_t>(t);
}

// A pass's term v of a sample at f hertz, band limited.
inline double BandLimited(double v, double f, int r)
{
    return SynthesisEngine::BandGain(f * (2 * r + 1)) * v;
}

static_assert(PointsPerCurve == 8192, "the closed-form runs below are worked out for 2^13 points");

// The runs of samples reading one point of the curves: for a segment of n
// samples, fn(begin, end, i) for the samples begin..end-1 of from..last that
// read point i, in order; points no sample reads are skipped.
// A table (runStart, runPoint: where each run starts and the point it reads;
// runStart ends with n) serves curves of any size. For curves of
// PointsPerCurve = 2^13 points the runs follow in closed form: sample k reads
// trunc(2^13 * fl(k / n)) (the product is exact), and for 0 <= k < n < 2^31
// that is floor(2^13 k / n): fl(k / n) cannot round up onto a multiple j of
// 2^-13 lying above k / n, since j / 2^13 - k / n >= 1 / (2^13 n) > 2^-54,
// half an ulp of anything below 1. So point i's samples start at
// ceil(i n / 2^13).
struct RunTable
{
    const std::vector<int>& runStart;
    const std::vector<int>& runPoint;

    template <class Fn>
    void operator()(int from, int last, Fn&& fn) const
    {
        // The run holding sample from, then on up to the run holding last.
        const auto first = std::upper_bound(runStart.begin(), runStart.end(), from) - runStart.begin() - 1;
        for (std::size_t q = static_cast<std::size_t>(first); q + 1 < runStart.size() && runStart[q] <= last; ++q)
            fn(std::max(runStart[q], from), std::min(runStart[q + 1], last + 1), runPoint[q]);
    }
};

struct ClosedFormRuns
{
    std::int64_t n;

    std::int64_t FirstSample(std::int64_t i) const { return (i * n + PointsPerCurve - 1) / PointsPerCurve; }

    template <class Fn>
    void operator()(int from, int last, Fn&& fn) const
    {
        const int i0 = static_cast<int>(from * std::int64_t{PointsPerCurve} / n);
        const int i1 = static_cast<int>(last * std::int64_t{PointsPerCurve} / n);
        for (int i = i0; i <= i1; ++i)
        {
            const int begin = static_cast<int>(std::max<std::int64_t>(FirstSample(i), from));
            const int end = static_cast<int>(std::min<std::int64_t>(FirstSample(i + 1), last + std::int64_t{1}));
            if (begin < end)
                fn(begin, end, i);
        }
    }
};

// Point values read from whole curves of equal size.
struct CurvePoints
{
    const double* a;
    const double* f;
    const double* d;

    double Amplitude(int i) const { return a[i]; }
    double Frequency(int i) const { return f[i]; }
    double Distortion(int i) const { return d[i]; }
};

// Calls synth(runs) with the runs of a segment of n samples over curves of L
// points: the closed form for PointsPerCurve points, else a table.
template <class Synth>
void WithRuns(int n, int L, Synth&& synth)
{
    if (L == PointsPerCurve)
    {
        synth(ClosedFormRuns{n});
        return;
    }
    std::vector<int> runStart, runPoint;
    for (int k = 0; k < n; ++k)
    {
        const int i = SynthesisEngine::CurveIndex(L, static_cast<double>(k) / static_cast<double>(n));
        if (runPoint.empty() || runPoint.back() != i)
        {
            runStart.push_back(k);
            runPoint.push_back(i);
        }
    }
    runStart.push_back(n);
    synth(RunTable{runStart, runPoint});
}

// The five passes advanced side by side through samples begin..end-1, which
// all read point i of points (f: its hertz); each sample that *mark names
// (marks ascending, up to marksEnd) gets its terms in order 0..4 added into
// out first. The weights are those SynthesizeTerms makes: the distortion
// multiplied by itself r - 1 more times for term r, one product after the
// other. Amplitude and distortion are asked for only where a run holds a
// mark. With band, each term is band limited.
template <class Points>
void AdvanceRun(int begin, int end, int i, double f, const Points& points, const int*& mark,
                const int* marksEnd, double phase[HarmonicCount], double* out, bool band)
{
    double d[HarmonicCount];
    bool plain = true;
    for (int r = 0; r < HarmonicCount; ++r)
    {
        d[r] = f * ((2 * r + 1) * TwoPi / 44100.0);
        plain = plain && d[r] >= 0.0 && d[r] < TwoPi && phase[r] >= 0.0 && phase[r] < TwoPi;
    }
    // phase + d lies below twice 2*pi here, where the remainder is one exact
    // subtraction; anything else takes fmod itself.
    // (The plain loop works on a copy of the phases, kept in registers.)
    auto advance = [&](int from, int to) {
        if (!plain)
        {
            for (int k = from; k < to; ++k)
                for (int r = 0; r < HarmonicCount; ++r)
                    phase[r] = std::fmod(phase[r] + d[r], TwoPi);
            return;
        }
        double p[HarmonicCount];
        std::copy(phase, phase + HarmonicCount, p);
        for (int k = from; k < to; ++k)
            for (int r = 0; r < HarmonicCount; ++r)
            {
                const double sum = p[r] + d[r];
                p[r] = sum >= TwoPi ? sum - TwoPi : sum;
            }
        std::copy(p, p + HarmonicCount, phase);
    };
    while (mark != marksEnd && *mark < begin)
        ++mark; // marks on silent points get nothing
    double a = 0.0, w[HarmonicCount] = {}, g[HarmonicCount] = {};
    bool read = false;
    for (int k = begin;; ++mark)
    {
        // Up to the next marked sample k, which gets its terms first.
        const int next = mark != marksEnd && *mark < end ? *mark : end;
        advance(k, next);
        if (next == end)
            break;
        k = next;
        if (!read)
        {
            a = points.Amplitude(i);
            const double dd = points.Distortion(i);
            w[1] = dd;
            for (int r = 2; r < HarmonicCount; ++r)
            {
                w[r] = w[r - 1];
                for (int j = 1; j < r; ++j)
                    w[r] = w[r] * dd;
            }
            for (int r = 0; r < HarmonicCount && band; ++r)
                g[r] = SynthesisEngine::BandGain(f * (2 * r + 1));
            read = true;
        }
        for (int r = 0; r < HarmonicCount; ++r)
        {
            double v = std::sin(phase[r]) * a;
            if (r > 0)
                v = w[r] * v;
            if (band) v = g[r] * v; // as BandLimited makes it
            out[k] += v;
        }
        advance(k, k + 1);
        ++k;
    }
}

// The marked samples (ascending) of a segment, stretch by stretch of stride
// samples: the five passes start from the stretch's anchors and advance side
// by side through its runs, up to its last marked sample. Only the points
// those runs read are asked of points. With band, its terms are band limited.
template <class Runs, class Points>
void SynthesizeStretches(const int* mark, const int* marksEnd, int stride, const double* anchors,
                         const Runs& runs, const Points& points, double* out, bool band = false)
{
    while (mark != marksEnd)
    {
        const int row = *mark / stride;
        const int from = row * stride;
        const int* rowEnd = mark;
        while (rowEnd != marksEnd && *rowEnd - from < stride)
            ++rowEnd;
        const int last = rowEnd[-1];
        double phase[HarmonicCount];
        for (int r = 0; r < HarmonicCount; ++r)
            phase[r] = anchors[static_cast<std::size_t>(row) * HarmonicCount + r];
        runs(from, last, [&](int begin, int end, int i) {
            const double f = points.Frequency(i);
            if (f == 0.0)
                return; // silent points keep both the samples and the phases
            AdvanceRun(begin, end, i, f, points, mark, rowEnd, phase, out, band);
        });
        mark = rowEnd;
    }
}
