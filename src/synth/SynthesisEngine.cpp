// SPDX-License-Identifier: GPL-3.0-or-later
#include "SynthesisEngine.h"

#include "MemoryLimits.h"
#include "ReferenceRuns.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <vector>

namespace
{

constexpr std::int64_t Int64Limit = INT64_MAX;

int ToInt(std::int64_t n) { return n > INT_MAX ? INT_MAX : static_cast<int>(n); }

std::int64_t SaturatingAdd(std::int64_t a, std::int64_t b) { return a > Int64Limit - b ? Int64Limit : a + b; }

std::string TooLongMessage(double samples, const char* reason)
{
    char text[160];
    std::snprintf(text, sizeof text, "The sound would last %.1f s, %s.", samples / SampleRate, reason);
    return text;
}

double PositiveSeconds(double d) { return d > 0.0 && std::isfinite(d) ? d : 0.0; }

// Samples of a rendering from the step durations summed as an arithmetic
// series (before truncation to whole samples): close enough to name the
// length of a rendering too long to sum step by step.
double EstimatedLength(const SoundProject& project, int steps)
{
    double seconds = PositiveSeconds(project.Frames[FrameCount - 1].Duration);
    for (int p = 0; p < FrameCount - 1 && steps > 0; ++p)
    {
        const double d0 = PositiveSeconds(project.Frames[p].Duration);
        const double d1 = PositiveSeconds(project.Frames[p + 1].Duration);
        seconds += steps * d0 + (d1 - d0) * (steps - 1.0) * 0.5;
    }
    return seconds * SampleRate;
}

// The synthesis loop of one segment of n samples: five odd harmonics sharing
// one phase accumulator, each harmonic starting from the phase at which the
// previous one ended. add(k, v) receives the terms of sample k in harmonic
// order, for the samples wanted(k) accepts (the phase advances through all
// of them); stopped() is asked after every pass of one harmonic. With join,
// pass r starts from join[r] instead (smooth joins); with band, each term is
// band limited.
template <class Wanted, class Add, class Stopped>
bool SynthesizeTerms(int n, const Block& A, const Block& F, const Block& D, const double* join,
                     bool band, Wanted&& wanted, Add&& add, Stopped&& stopped)
{
    Block W(D);
    double phase = 0.0; // one accumulator for all five terms
    for (int r = 0; r < HarmonicCount; ++r)
    {
        // The weight of harmonic 2r+1 is D to the power 1 + r(r-1)/2.
        for (int j = 1; j < r; ++j)
            W.Multiply(D);
        const double inc = (2 * r + 1) * TwoPi / 44100.0;
        if (join) phase = join[r];
        for (int k = 0; k < n; ++k)
        {
            const double x = static_cast<double>(k) / static_cast<double>(n);
            const double f = SynthesisEngine::CurveAt(F, x);
            if (f == 0.0)
                continue; // a silent point keeps both the sample and the phase
            if (wanted(k))
            {
                const double a = SynthesisEngine::CurveAt(A, x);
                double v = std::sin(phase) * a;
                if (r > 0)
                    v = SynthesisEngine::CurveAt(W, x) * v;
                if (band) v = BandLimited(v, f, r);
                add(k, v);
            }
            phase = std::fmod(phase + f * inc, TwoPi);
        }
        if (stopped())
            return false;
    }
    return true;
}

} // namespace

SynthesisEngine::SynthesisEngine(const SoundProject& project)
    : m_Project(project), m_dRenderedPeak(std::nan(""))
{
    m_Options.SmoothJoins = project.SmoothJoins;
    m_Options.BandLimited = project.BandLimited;
}

SynthesisEngine::~SynthesisEngine() = default;

int SynthesisEngine::CurveIndex(int L, double x)
{
    // The position is meant to lie in 0..1; anything else still lands on a
    // point of the curve.
    const double t = L * x;
    long long i = std::isfinite(t) && std::fabs(t) < 9.0e18 ? static_cast<long long>(t) : 0;
    i %= L;
    if (i < 0)
        i += L;
    return static_cast<int>(i);
}

double SynthesisEngine::CurveAt(const Block& curve, double x)
{
    const int L = curve.GetSize();
    return L == 0 ? 0.0 : curve.m_pData[CurveIndex(L, x)];
}

void SynthesisEngine::SynthesizeSamples(int n, const Block& A, const Block& F, const Block& D,
                                        const std::vector<char>& want, double* out,
                                        const double* anchors, int anchorStride, const double* join,
                                        bool bandLimited)
{
    const int L = F.GetSize();
    if (L == 0 || A.GetSize() != L || D.GetSize() != L)
    {
        SynthesizeTerms(
            n, A, F, D, join, bandLimited, [&want](int k) { return want[k] != 0; },
            [out](int k, double v) { out[k] += v; }, [] { return false; });
        return;
    }
    if (n <= 0)
        return;

    if (anchors != nullptr)
    {
        std::vector<int> marks;
        for (int k = 0; k < n; ++k)
            if (want[k])
                marks.push_back(k);
        const CurvePoints points{A.m_pData, F.m_pData, D.m_pData};
        WithRuns(n, L,
                 [&](const auto& runs)
                 {
                     SynthesizeStretches(marks.data(), marks.data() + marks.size(),
                                         anchorStride > 0 ? anchorStride : n, anchors, runs, points,
                                         out, bandLimited);
                 });
        return;
    }

    WithRuns(n, L, [&](const auto& runs) {
        Block W(D);
        double phase = 0.0; // one accumulator for all five terms
        for (int r = 0; r < HarmonicCount; ++r)
        {
            for (int j = 1; j < r; ++j)
                W.Multiply(D);
            const double inc = (2 * r + 1) * TwoPi / 44100.0;
            if (join) phase = join[r];
            runs(0, n - 1, [&](int begin, int end, int i) {
                const double f = F.m_pData[i];
                if (f == 0.0)
                    return; // silent points keep both the samples and the phase
                const double a = A.m_pData[i];
                const double w = W.m_pData[i];
                const double d = f * inc;
                const bool plain = d >= 0.0 && d < TwoPi && phase >= 0.0 && phase < TwoPi;
                for (int k = begin; k < end; ++k)
                {
                    if (want[k])
                    {
                        double v = std::sin(phase) * a;
                        if (r > 0)
                            v = w * v;
                        if (bandLimited) v = BandLimited(v, f, r);
                        out[k] += v;
                    }
                    // phase + d lies below twice 2*pi here, where the
                    // remainder is one exact subtraction; anything else takes
                    // fmod itself.
                    const double sum = phase + d;
                    phase = plain ? (sum >= TwoPi ? sum - TwoPi : sum) : std::fmod(sum, TwoPi);
                }
            });
        }
    });
}

void SynthesisEngine::ToLinear(Block& curve) { curve.Scale(10.0).FromDecibels(); }

Block SynthesisEngine::InterpolateCurve(const Block& X, const Block& Y, int s, int m)
{
    Block Z(PointsPerCurve);
    // Frames always hold PointsPerCurve points; a shorter curve leaves the
    // rest of Z at zero rather than be read past its end.
    if (m == 0)
    {
        const int n = std::min(PointsPerCurve, X.GetSize());
        std::copy(X.m_pData, X.m_pData + n, Z.m_pData);
        return Z;
    }
    const int n = std::min({PointsPerCurve, X.GetSize(), Y.GetSize()});
    const double ds = s;
    const double dm = m;
    for (int i = 0; i < n; ++i)
        Z.m_pData[i] = X.m_pData[i] + ((Y.m_pData[i] - X.m_pData[i]) * ds) / dm;
    return Z;
}

bool SynthesisEngine::SynthesizeSegment(Block& out, int start, int n, const Block& A,
                                        const Block& F, const Block& D, const double* join)
{
    if (n < 0)
        n = 0;
    CVN_ASSERT(start >= 0 && n <= out.GetSize() - start);
    double* samples = out.m_pData + start;
    return SynthesizeTerms(
        n, A, F, D, join, m_Options.BandLimited, [](int) { return true; },
        [samples](int k, double v) { samples[k] += v; }, [this] { return Aborted(); });
}

void SynthesisEngine::FrameCurves(int iIndex, Block& A, Block& F, Block& D) const
{
    const SoundFrame& frame = m_Project.Frames[iIndex];
    A = frame.Amplitude;
    ToLinear(A);
    F = frame.Frequency;
    ToLinear(F);
    D = frame.Distortion;
}

void SynthesisEngine::StepCurves(int p, int s, int steps, const Block& A0, const Block& A1, Block& A, Block& F,
                                 Block& D) const
{
    const SoundFrame& from = m_Project.Frames[p];
    const SoundFrame& to = m_Project.Frames[p + 1];
    A = InterpolateCurve(A0, A1, s, steps - 1);
    D = InterpolateCurve(from.Distortion, to.Distortion, s, steps - 1);
    F = InterpolateCurve(from.Frequency, to.Frequency, s, steps - 1);
    ToLinear(F);
}

bool SynthesisEngine::RenderFrame(int iIndex, Block& out)
{
    return RenderFrameFrom(iIndex, out, m_Options.StartPhases.data());
}

bool SynthesisEngine::RenderFrameFrom(int iIndex, Block& out, const double* join)
{
    m_dRenderedPeak = std::nan("");
    if (iIndex < 0 || iIndex >= FrameCount)
        return false;
    const std::int64_t n = SamplesOf(m_Project.Frames[iIndex].Duration);
    if (n == 0 || n > INT_MAX)
        return false;

    Block A, F, D;
    FrameCurves(iIndex, A, F, D);
    out.Resize(static_cast<int>(n));
    const bool joins = m_Options.SmoothJoins;
    if (!SynthesizeSegment(out, 0, static_cast<int>(n), A, F, D, joins ? join : nullptr))
        return false;
    if (joins)
    {
        double advance[HarmonicCount];
        JoinAdvance(F.m_pData, F.GetSize(), static_cast<int>(n), advance);
        std::copy(join, join + HarmonicCount, m_EndPhases.begin());
        AddAdvance(m_EndPhases.data(), advance);
    }
    return true;
}

// Built for AVX-512 and AVX2 beside the baseline where the compiler can
// pick one at run time: every build makes the same operations on each chain.
// (A function of its own: clang takes clones only on a first declaration,
// which the member's is not.)
#if defined(__x86_64__) && defined(__ELF__) && defined(__has_attribute)
#if __has_attribute(target_clones)
__attribute__((target_clones("avx512f", "avx2", "default")))
#endif
#endif
static void JoinAdvanceOf(const double* hertz, int points, int n, double* advance)
{
    std::fill(advance, advance + HarmonicCount, 0.0);
    if (points <= 0 || n <= 0) return;
    // Samples reading each point: for whole curves ceil(i n / 2^13) - ceil((i
    // - 1) n / 2^13) (RunStart; every value exact in doubles, the ceiling of
    // y < 2^51 from its nearest integer), else counted.
    std::vector<double> counted;
    if (points != PointsPerCurve)
    {
        counted.assign(static_cast<std::size_t>(points), 0.0);
        for (int k = 0; k < n; ++k)
            counted[SynthesisEngine::CurveIndex(points, static_cast<double>(k) / static_cast<double>(n))] += 1.0;
    }
    const double perPoint = static_cast<double>(n) / PointsPerCurve;
    auto first = [perPoint](int i)
    {
        const double y = i * perPoint;
        const double t = (y + 0x1p52) - 0x1p52;
        return t < y ? t + 1.0 : t;
    };
    // The sum of samples times hertz: eight chains a chunk, the chunks' sums
    // added with the rounding of each addition kept apart (Knuth's two-sum).
    // A point no sample reads adds 0.
    double hi = 0.0, lo = 0.0;
    for (int b = 0; b < points; b += 64)
    {
        double chain[8] = {};
        const int end = std::min(points, b + 64);
        if (counted.empty() && end == b + 64)
        {
            double starts[72];
            for (int j = 0; j < 72; ++j)
                starts[j] = first(b + j);
            for (int i = 0; i < 64; i += 8)
                for (int j = 0; j < 8; ++j)
                    chain[j] += (starts[i + j + 1] - starts[i + j]) * hertz[b + i + j];
        }
        else
            for (int i = b; i < end; ++i)
                chain[i % 8] += (counted.empty() ? first(i + 1) - first(i) : counted[i]) * hertz[i];
        const double c = ((chain[0] + chain[1]) + (chain[2] + chain[3])) +
                         ((chain[4] + chain[5]) + (chain[6] + chain[7]));
        const double sum = hi + c;
        const double part = sum - hi;
        lo += (hi - (sum - part)) + (c - part);
        hi = sum;
    }
    for (int r = 0; r < HarmonicCount; ++r)
    {
        const double inc = (2 * r + 1) * TwoPi / 44100.0;
        double a = std::fmod(hi * inc, TwoPi) + lo * inc;
        a = std::fmod(a, TwoPi);
        advance[r] = a < 0.0 ? a + TwoPi : a;
    }
}

void SynthesisEngine::JoinAdvance(const double* hertz, int points, int n, double* advance)
{
    JoinAdvanceOf(hertz, points, n, advance);
}

void SynthesisEngine::SetOptions(const SynthesisOptions& options)
{
    m_Options = options;
    for (double& v : m_Options.StartPhases)
    {
        v = std::isfinite(v) ? std::fmod(v, TwoPi) : 0.0;
        if (v < 0.0) v += TwoPi;
        if (!(v < TwoPi)) v = 0.0;
    }
}

void SynthesisEngine::AddAdvance(double* joined, const double* advance)
{
    for (int r = 0; r < HarmonicCount; ++r)
    {
        const double sum = joined[r] + advance[r];
        joined[r] = sum >= TwoPi ? sum - TwoPi : sum;
    }
}

std::vector<double> SynthesisEngine::JoinPhases(int steps) const
{
    std::vector<double> joins;
    double joined[HarmonicCount], advance[HarmonicCount];
    std::copy(m_Options.StartPhases.begin(), m_Options.StartPhases.end(), joined);
    auto add = [&](const Block& F, int n)
    {
        joins.insert(joins.end(), joined, joined + HarmonicCount);
        JoinAdvance(F.m_pData, F.GetSize(), n, advance);
        AddAdvance(joined, advance);
    };
    for (int p = 0; p < FrameCount - 1 && steps > 0; ++p)
        for (int s = 0; s < steps; ++s)
        {
            Block F = InterpolateCurve(m_Project.Frames[p].Frequency,
                                       m_Project.Frames[p + 1].Frequency, s, steps - 1);
            ToLinear(F);
            add(F, StepLength(p, s, steps));
        }
    Block F(m_Project.Frames[FrameCount - 1].Frequency);
    ToLinear(F);
    add(F, LastFrameLength());
    joins.insert(joins.end(), joined, joined + HarmonicCount);
    return joins;
}

int SynthesisEngine::StepLength(int p, int s, int steps) const
{
    if (p < 0 || p >= FrameCount - 1 || steps <= 0)
        return 0;
    const double d0 = m_Project.Frames[p].Duration;
    const double d1 = m_Project.Frames[p + 1].Duration;
    const double e = d0 + (d1 - d0) * s / steps; // stored before it is turned into samples
    return ToInt(SamplesOf(e));
}

int SynthesisEngine::LastFrameLength() const { return ToInt(SamplesOf(m_Project.Frames[FrameCount - 1].Duration)); }

std::int64_t SynthesisEngine::TotalLength64(int steps) const
{
    // Exact up to INT_MAX; beyond that only "more than INT_MAX" matters (no
    // rendering of that size is made), so the sum stops early and an absurd
    // step count is refused at once instead of after billions of additions.
    constexpr std::int64_t Enough = static_cast<std::int64_t>(INT_MAX) + 1;
    std::int64_t total = SamplesOf(m_Project.Frames[FrameCount - 1].Duration);
    if (steps <= 0)
        return total;
    for (int p = 0; p < FrameCount - 1 && total < Enough; ++p)
    {
        const double d0 = m_Project.Frames[p].Duration;
        const double d1 = m_Project.Frames[p + 1].Duration;
        if ((d0 == d1 && std::isfinite(d0)) || (SamplesOf(d0) == 0 && SamplesOf(d1) == 0))
        {
            // Every step of the transition has the same length (or none).
            const std::int64_t n = SamplesOf(d0 == d1 ? d0 : 0.0);
            total = n != 0 && steps > (Int64Limit - total) / n ? Int64Limit : total + n * steps;
            continue;
        }
        for (int s = 0; s < steps && total < Enough; ++s)
        {
            const double e = d0 + (d1 - d0) * s / steps;
            total = SaturatingAdd(total, SamplesOf(e));
        }
    }
    return total;
}

int SynthesisEngine::TotalLength(int steps) const { return ToInt(TotalLength64(steps)); }

namespace
{

// True when every point of a frame is sure to pass the test of
// CheckFrameRenderable: from the largest exponents and distortion alone,
// with more than a decade to spare for the rounding of the powers, so that
// the usual frame is cleared without a power per point. False says nothing:
// the points are then tested one by one.
bool ClearlyRenderable(const SoundFrame& frame, int n)
{
    const double* a = frame.Amplitude.m_pData;
    const double* f = frame.Frequency.m_pData;
    const double* d = frame.Distortion.m_pData;
    double aMax = -HUGE_VAL, fMax = -HUGE_VAL, dMax = 0.0;
    bool bNaN = false;
    for (int k = 0; k < n; ++k)
    {
        aMax = std::max(aMax, a[k]);
        fMax = std::max(fMax, f[k]);
        dMax = std::max(dMax, std::fabs(d[k]));
        bNaN |= std::isnan(a[k]) || std::isnan(f[k]) || std::isnan(d[k]);
    }
    // Each linear value is 10^(0.1 * (10 * x)), within a few units in the
    // last place of 10^x; the largest double is 1.8e308.
    if (bNaN || aMax > 300.0 || fMax > 300.0 || dMax > 1e6)
        return false;
    const double d2 = dMax * dMax;
    const double weights = 1.0 + dMax + d2 + d2 * d2 + d2 * d2 * d2 * dMax; // at most 1.1e42
    return aMax + std::log10(2.0 * weights) < 307.0;
}

} // namespace

bool SynthesisEngine::CheckFrameRenderable(int iIndex, std::string& error) const
{
    error.clear();
    if (iIndex < 0 || iIndex >= FrameCount)
        return true; // renders nothing
    const SoundFrame& frame = m_Project.Frames[iIndex];
    if (ClearlyRenderable(frame, std::min({frame.Amplitude.GetSize(), frame.Frequency.GetSize(),
                                           frame.Distortion.GetSize()})))
        return true;
    Block A(frame.Amplitude);
    ToLinear(A);
    Block F(frame.Frequency);
    ToLinear(F);
    const Block& D = frame.Distortion;
    const int n = std::min({A.GetSize(), F.GetSize(), D.GetSize()});
    for (int k = 0; k < n; ++k)
    {
        const double d = std::fabs(D.m_pData[k]);
        const double d2 = d * d;
        const double weights = 1.0 + d + d2 + d2 * d2 + d2 * d2 * d2 * d;
        const double a = A.m_pData[k];
        const char* curve = nullptr;
        if (!std::isfinite(F.m_pData[k]))
            curve = "frequency";
        else if (!std::isfinite(2.0 * a))
            curve = "amplitude";
        else if (!std::isfinite(2.0 * a * weights)) // twice: room for the sums and blends
            curve = "distortion";
        if (curve)
        {
            char text[200];
            std::snprintf(text, sizeof text,
                          "The sound could not be rendered: the %s curve of frame %d is out of bounds at "
                          "point %d (its samples would not be finite numbers).",
                          curve, iIndex + 1, k); // numbered as the frame list shows them
            error = text;
            return false;
        }
    }
    return true;
}

bool SynthesisEngine::CheckRenderable(int steps, std::string& error, std::int64_t maxSamples,
                                      std::int64_t iBesides) const
{
    // Every frame takes part in the steps; without steps the last alone.
    for (int i = steps > 0 ? 0 : FrameCount - 1; i < FrameCount; ++i)
        if (!CheckFrameRenderable(i, error))
            return false;
    const std::int64_t total = TotalLength64(steps);
    maxSamples = std::min(maxSamples, MaxRenderSamples);
    if (total > maxSamples)
    {
        char reason[96];
        std::snprintf(reason, sizeof reason, "too long for one rendering (at most %.1f s)",
                      std::floor(10.0 * maxSamples / SampleRate) / 10.0);
        error = TooLongMessage(std::max(static_cast<double>(total), EstimatedLength(m_Project, steps)), reason);
        return false;
    }
    // The rendered doubles, their 16-bit copy, the engine's own memory and
    // the caller's.
    const std::int64_t bytes =
        total * static_cast<std::int64_t>(sizeof(double) + sizeof(std::int16_t)) +
        WorkingMemory(steps) + std::max<std::int64_t>(iBesides, 0);
    const std::int64_t available = AvailableMemory();
    if (available >= 0 && bytes > available)
    {
        error = NoMemoryMessage(steps);
        return false;
    }
    error.clear();
    return true;
}

std::int64_t SynthesisEngine::WorkingMemory(int) const
{
    // Render's curves: two linear amplitudes, a step's three and a weight copy.
    return 6 * static_cast<std::int64_t>(PointsPerCurve) * static_cast<std::int64_t>(sizeof(double));
}

std::string SynthesisEngine::NoMemoryMessage(int steps) const
{
    return TooLongMessage(static_cast<double>(TotalLength64(steps)), "too long to render in the memory available");
}

std::string SynthesisEngine::NoMemoryMessageForFrame(int iIndex) const
{
    const double samples =
        iIndex >= 0 && iIndex < FrameCount ? static_cast<double>(SamplesOf(m_Project.Frames[iIndex].Duration)) : 0.0;
    return TooLongMessage(samples, "too long to render in the memory available");
}

Block SynthesisEngine::Render(int steps)
{
    m_dRenderedPeak = std::nan("");
    const std::int64_t total = TotalLength64(steps);
    if (total > INT_MAX)
        return Block(); // refused by CheckRenderable; never allocate a wrapped count
    Block out(static_cast<int>(total));
    int pos = 0;
    m_iSoundingLength = 0;

    bool stopped = false;
    Block A, F, D;
    // With smooth joins, the phases the next segment starts from.
    const bool joins = m_Options.SmoothJoins;
    std::array<double, HarmonicCount> joined = m_Options.StartPhases;
    for (int p = 0; p < FrameCount - 1 && steps > 0 && !stopped; ++p)
    {
        Block A0(m_Project.Frames[p].Amplitude);
        ToLinear(A0);
        Block A1(m_Project.Frames[p + 1].Amplitude);
        ToLinear(A1);
        for (int s = 0; s < steps; ++s)
        {
            const int n = StepLength(p, s, steps);
            StepCurves(p, s, steps, A0, A1, A, F, D);
            if (!SynthesizeSegment(out, pos, n, A, F, D, joins ? joined.data() : nullptr))
            {
                // Only whole steps are kept: the terms the interrupted one
                // had added go.
                std::fill(out.m_pData + pos, out.m_pData + pos + n, 0.0);
                stopped = true;
                break;
            }
            if (joins)
            {
                double advance[HarmonicCount];
                JoinAdvance(F.m_pData, F.GetSize(), n, advance);
                AddAdvance(joined.data(), advance);
            }
            pos += n;
            ReportStep();
        }
    }

    // The last frame alone, also after a stop: it then starts where the
    // interrupted step began, and the sound ends with it. Stopped itself, it
    // stays silent and the sound ends with the last step kept.
    m_iSoundingLength = pos;
    Block L;
    m_EndPhases = joined; // a last frame of no samples ends where the steps did
    if (RenderFrameFrom(FrameCount - 1, L, joined.data()))
    {
        out.CopyRange(L, 0, L.GetSize() - 1, pos);
        m_iSoundingLength = pos + L.GetSize();
    }
    return out;
}
