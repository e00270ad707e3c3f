#include "SynthesisEngine.h"

#include "CpuLimits.h"
#include "MemoryLimits.h"
#include "ThreadPool.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <vector>

namespace
{

constexpr std::int64_t Int64Limit = INT64_MAX;

// Samples of a stretch of e seconds: e * 44100 truncated toward zero. Less
// than one sample, a negative duration or NaN gives 0; a count beyond 2^62
// is held at 2^62 so that sums of counts stay comparable.
std::int64_t SamplesOf(double e)
{
    const double t = e * SampleRate;
    if (!(t >= 1.0))
        return 0;
    constexpr double Cap = 4611686018427387904.0; // 2^62
    if (t >= Cap)
        return static_cast<std::int64_t>(Cap);
    return static_cast<std::int64_t>(t);
}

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
// of them); stopped() is asked after every pass of one harmonic.
template <class Wanted, class Add, class Stopped>
bool SynthesizeTerms(int n, const Block& A, const Block& F, const Block& D, Wanted&& wanted, Add&& add,
                     Stopped&& stopped)
{
    Block W(D);
    double phase = 0.0; // one accumulator for all five terms
    for (int r = 0; r < HarmonicCount; ++r)
    {
        // The weight of harmonic 2r+1 is D to the power 1 + r(r-1)/2.
        for (int j = 1; j < r; ++j)
            W.Multiply(D);
        const double inc = (2 * r + 1) * TwoPi / 44100.0;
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

SynthesisEngine::SynthesisEngine(const SoundProject& project) : m_Project(project), m_dRenderedPeak(std::nan("")) {}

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

namespace
{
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
// mark.
template <class Points>
void AdvanceRun(int begin, int end, int i, double f, const Points& points, const int*& mark, const int* marksEnd,
                double phase[HarmonicCount], double* out)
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
    double a = 0.0, w[HarmonicCount] = {};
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
            read = true;
        }
        for (int r = 0; r < HarmonicCount; ++r)
        {
            double v = std::sin(phase[r]) * a;
            if (r > 0)
                v = w[r] * v;
            out[k] += v;
        }
        advance(k, k + 1);
        ++k;
    }
}

// The marked samples (ascending) of a segment, stretch by stretch of stride
// samples: the five passes start from the stretch's anchors and advance side
// by side through its runs, up to its last marked sample. Only the points
// those runs read are asked of points.
template <class Runs, class Points>
void SynthesizeStretches(const int* mark, const int* marksEnd, int stride, const double* anchors, const Runs& runs,
                         const Points& points, double* out)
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
            AdvanceRun(begin, end, i, f, points, mark, rowEnd, phase, out);
        });
        mark = rowEnd;
    }
}
} // namespace

void SynthesisEngine::SynthesizeSamples(int n, const Block& A, const Block& F, const Block& D,
                                        const std::vector<char>& want, double* out, const double* anchors,
                                        int anchorStride)
{
    const int L = F.GetSize();
    if (L == 0 || A.GetSize() != L || D.GetSize() != L)
    {
        SynthesizeTerms(
            n, A, F, D, [&want](int k) { return want[k] != 0; }, [out](int k, double v) { out[k] += v; },
            [] { return false; });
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
        WithRuns(n, L, [&](const auto& runs) {
            SynthesizeStretches(marks.data(), marks.data() + marks.size(), anchorStride > 0 ? anchorStride : n,
                                anchors, runs, points, out);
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

bool SynthesisEngine::SynthesizeSegment(Block& out, int start, int n, const Block& A, const Block& F,
                                        const Block& D)
{
    if (n < 0)
        n = 0;
    CVN_ASSERT(start >= 0 && n <= out.GetSize() - start);
    double* samples = out.m_pData + start;
    return SynthesizeTerms(
        n, A, F, D, [](int) { return true; }, [samples](int k, double v) { samples[k] += v; },
        [this] { return Aborted(); });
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
    m_dRenderedPeak = std::nan("");
    if (iIndex < 0 || iIndex >= FrameCount)
        return false;
    const std::int64_t n = SamplesOf(m_Project.Frames[iIndex].Duration);
    if (n == 0 || n > INT_MAX)
        return false;

    Block A, F, D;
    FrameCurves(iIndex, A, F, D);
    out.Resize(static_cast<int>(n));
    return SynthesizeSegment(out, 0, static_cast<int>(n), A, F, D);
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

bool SynthesisEngine::CheckRenderable(int steps, std::string& error, std::int64_t maxSamples) const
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
    // The rendered doubles, their 16-bit copy and the engine's own memory.
    const std::int64_t bytes =
        total * static_cast<std::int64_t>(sizeof(double) + sizeof(std::int16_t)) + WorkingMemory(steps);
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
            const bool finished = SynthesizeSegment(out, pos, n, A, F, D);
            m_iSoundingLength = pos + n;
            if (!finished)
            {
                stopped = true;
                break;
            }
            pos += n;
            ReportStep();
        }
    }

    // The last frame alone, also after a stop: it then starts where the
    // interrupted step began and replaces what that step had added.
    Block L;
    if (RenderFrame(FrameCount - 1, L))
    {
        out.CopyRange(L, 0, L.GetSize() - 1, pos);
        m_iSoundingLength = std::max(m_iSoundingLength, pos + L.GetSize());
    }
    if (!stopped) m_iSoundingLength = static_cast<int>(total);
    return out;
}

// --- Matching the reference at 16 bits ---------------------------------------

// One stretch of a rendering synthesised from one set of curves.
struct SynthesisEngine::Piece
{
    int start;    // first sample in the rendering
    int n;        // samples
    int p;        // transition 0..4, or the frame index for a frame alone
    int s;        // step of the transition; -1 for a frame alone
    double bound; // magnitude bound of its samples: largest |a| times the summed weights
};

namespace
{
// The largest of v and the values of a curve, f applied to each, as
// std::max takes them one after the other (passing over NaN): in eight
// independent chains, which give the same value but for the sign of a zero.
template <class F>
double Largest(const Block& curve, double v, F&& f)
{
    const double* x = curve.m_pData;
    const int n = curve.GetSize();
    double chain[8];
    for (double& c : chain)
        c = v;
    int i = 0;
    for (; i + 8 <= n; i += 8)
        for (int j = 0; j < 8; ++j)
            chain[j] = std::max(chain[j], f(x[i + j]));
    for (; i < n; ++i)
        v = std::max(v, f(x[i]));
    for (const double c : chain)
        v = std::max(v, c);
    return v;
}

// Largest linear amplitude of a curve (ToLinear is increasing; 10^0 is 1
// for either zero).
double LinearMax(const Block& amplitude)
{
    const double v = Largest(amplitude, -HUGE_VAL, [](double x) { return x; });
    return amplitude.GetSize() ? std::pow(10.0, 0.1 * (v * 10.0)) : 0.0;
}

double AbsMax(const Block& curve)
{
    return Largest(curve, 0.0, [](double x) { return std::fabs(x); });
}

// Largest |a| times the sum of the harmonic weights D^(1 + r(r-1)/2).
double MagnitudeBound(double dLinearAmplitude, double dDistortion)
{
    const double d = dDistortion;
    return dLinearAmplitude * (1.0 + d + d * d + std::pow(d, 4) + std::pow(d, 7));
}

// Runs fn(i) for i = 0..count-1: in up to four threads when there are many
// samples, at most `threads` of them when that is positive.
template <class Fn>
void ForEachPiece(int count, std::int64_t samples, int threads, Fn&& fn)
{
    int used = samples >= (std::int64_t{1} << 18) ? std::min({4, count, UsableProcessors()}) : 1;
    if (threads > 0)
        used = std::min(used, threads);
    std::atomic<int> next{0};
    ThreadPool::Instance().Run(used, [&](int) {
        for (int i; (i = next++) < count;)
            fn(i);
    });
}

// The scan for candidates, written as plain loops the compiler vectorises,
// built for AVX-512 and AVX2 beside the baseline where the compiler can pick
// one at run time (one binary runs on every x86-64), plainly elsewhere.
#if defined(__x86_64__) && defined(__ELF__) && defined(__has_attribute)
#if __has_attribute(target_clones)
#define CVN_SCAN_CLONES __attribute__((target_clones("avx512f", "avx2", "default")))
#endif
#endif
#ifndef CVN_SCAN_CLONES
#define CVN_SCAN_CLONES
#endif

constexpr int ScanGroup = 64; // samples the scan flags together

// MatchTest::Candidate, inlined into every build of the scan.
inline bool IsCandidate(double v, const MatchTest::ScanLimits& c)
{
    // (u + 1.5 * 2^52) - 1.5 * 2^52 is the integer nearest u for |u| < 2^51.
    const double u = v * c.scale;
    const double d = std::fabs(u - ((u + 6755399441055744.0) - 6755399441055744.0));
    return !((v > c.lo) & (v < c.hi) & (d > c.allowance)); // NaN fails every comparison
}

// The first group of ScanGroup samples (the last one may be shorter) from
// `from` on holding a candidate, or n when none does.
CVN_SCAN_CLONES int NextCandidateGroup(const double* v, int from, int n, MatchTest::ScanLimits c)
{
    for (; from <= n - ScanGroup; from += ScanGroup)
    {
        int flagged = 0; // no branch inside a group: the loop becomes vectors
        for (int j = 0; j < ScanGroup; ++j)
            flagged |= IsCandidate(v[from + j], c);
        if (flagged)
            return from;
    }
    for (int k = from; k < n; ++k)
        if (IsCandidate(v[k], c))
            return from;
    return n;
}

// The curve values of one piece at single points, each exactly as the whole
// curves FrameCurves or StepCurves make would hold it: Scale by 10 then
// FromDecibels for the linear values, InterpolateCurve's X + (Y - X) * s / m
// (X itself when m is 0), frequency interpolated before its conversion and
// amplitude after. For frames whose curves all hold PointsPerCurve points.
struct PiecePoints
{
    const double* amplitude0;
    const double* amplitude1;
    const double* frequency0;
    const double* frequency1;
    const double* distortion0;
    const double* distortion1;
    bool blend; // false: the first frame's curves as they are
    double ds, dm;

    static double Linear(double v) { return std::pow(10.0, 0.1 * (v * 10.0)); }
    double Between(double x, double y) const { return x + ((y - x) * ds) / dm; }

    double Amplitude(int i) const
    {
        const double x = Linear(amplitude0[i]);
        return blend ? Between(x, Linear(amplitude1[i])) : x;
    }
    double Frequency(int i) const
    {
        return Linear(blend ? Between(frequency0[i], frequency1[i]) : frequency0[i]);
    }
    double Distortion(int i) const { return blend ? Between(distortion0[i], distortion1[i]) : distortion0[i]; }
};

bool FullCurves(const SoundFrame& frame)
{
    return frame.Amplitude.GetSize() == PointsPerCurve && frame.Frequency.GetSize() == PointsPerCurve &&
           frame.Distortion.GetSize() == PointsPerCurve;
}
} // namespace

bool MatchTest::For(double hi, double lo, double maxDifference, MatchTest& test)
{
    // The reference's extremes lie within maxDifference of the rendered
    // ones, and so does its peak, which fixes the scale of the 16-bit
    // conversion (the loudest value to 32767).
    const double peak = std::max(hi, -lo);
    if (!std::isfinite(peak) || peak <= 2.0 * maxDifference)
        return false; // silent or not a number: nothing the conversion could tell apart
    test.hi = hi;
    test.lo = lo;
    test.peak = peak;
    test.maxDifference = maxDifference;
    test.scale = 32767.0 / peak;
    test.scaleError = 2.0 * maxDifference / (peak - maxDifference); // relative, both ways
    // Only an extreme that could be the peak matters to the conversion.
    test.hiCounts = hi >= peak - 2.0 * maxDifference;
    test.loCounts = -lo >= peak - 2.0 * maxDifference;
    return true;
}

bool MatchTest::Wanted(double v, double e) const
{
    // The reference's peak is at least peak - maxDifference, so only a sample
    // with |v| >= peak - maxDifference - e can be it or lie above it. The
    // thresholds take all of these, yet their term maxDifference adds none
    // that the margin below misses: for such a v (take v > 0; e <= M =
    // maxDifference < peak / 2), v + margin - peak >= (3 M (peak - M) +
    // e (peak - 5 M)) / (peak - M) > 0 while v - margin < peak, so the
    // scaled ends lie on both sides of 32767 and truncate differently. (Where
    // they are less than a step apart, peak > 2^17 M, and the slack, 3 M or
    // more, outweighs their roundings while M is at least a few units in the
    // last place of the peak: M is MatchSixteenBit's share times a magnitude
    // bound that the peak hardly exceeds, and the shares are far above
    // 2^-52.) The term is redundant; it stays so that the rule for the peak
    // holds on its own, without the margin's factors of two.
    if ((hiCounts && v >= hi - e - maxDifference) || (loCounts && v <= lo + e + maxDifference))
        return true;
    const double margin = 2.0 * (e + std::fabs(v) * scaleError);
    return std::trunc((v - margin) * scale) != std::trunc((v + margin) * scale);
}

MatchTest::ScanLimits MatchTest::Limits(double e) const
{
    // Why Candidate(v) holds wherever Wanted(v, e) does (eps = 2^-53):
    // - The thresholds are Wanted's own where an extreme counts, and +-peak
    //   where it does not (peak >= hi >= hi - e - maxDifference, likewise
    //   for lo); so Wanted's threshold samples are candidates, and every
    //   other sample has |v| < peak.
    // - For such a v, Wanted computes m <= 2 (e + peak scaleError)(1 + eps)^2
    //   = m*, a = fl(fl(v - m) scale) <= b = fl(fl(v + m) scale), and flags v
    //   when trunc(a) != trunc(b), which puts an integer z in [a, b]. Each
    //   end lies within 2.01 eps (|v| + m) scale of (v -+ m) scale, and
    //   u = fl(v scale) within eps |v| scale of v scale, so
    //   |u - round(u)| <= |u - z| <= m* scale (1 + 2.01 eps) + 3.01 eps
    //   peak scale, where peak scale <= 32768: the last term is below 2^-36.
    // - The allowance below is m* scale widened by 2^-20 (far more than the
    //   few roundings of its own computation and the 2.01 eps), plus 2^-32,
    //   so it exceeds that bound; round(u) is exact for |u| < 2^51 and
    //   u - round(u) is exact too, so the scan's comparison is exact.
    // - NaN and infinities fail the threshold comparisons and are flagged,
    //   as Wanted flags them (its truncations of NaN never compare equal).
    ScanLimits c;
    c.hi = hiCounts ? hi - e - maxDifference : peak;
    c.lo = loCounts ? lo + e + maxDifference : -peak;
    c.scale = scale;
    c.allowance = 2.0 * (e + peak * scaleError) * scale * (1.0 + 0x1p-20) + 0x1p-32;
    return c;
}

bool MatchTest::Candidate(double v, const ScanLimits& c) { return IsCandidate(v, c); }

void MatchTest::Collect(const double* v, int n, double e, std::vector<int>& want) const
{
    const ScanLimits limits = Limits(e);
    for (int k = NextCandidateGroup(v, 0, n, limits); k < n;)
    {
        const int end = n - k > ScanGroup ? k + ScanGroup : n;
        for (int j = k; j < end; ++j)
            if (Wanted(v[j], e))
                want.push_back(j);
        k = NextCandidateGroup(v, end, n, limits);
    }
}

std::int64_t SynthesisEngine::MatchPieces(Block& out, const std::vector<Piece>& pieces, int steps, double dRelative,
                                          const std::vector<double>* pieceHi, const std::vector<double>* pieceLo,
                                          const std::vector<double>* anchors, int anchorStride, int threads,
                                          double* peak) const
{
    if (peak != nullptr)
        *peak = std::nan("");
    // Where each piece's anchors begin: a row of five phases per stretch of
    // anchorStride samples.
    std::vector<std::size_t> anchorAt(pieces.size(), 0);
    bool anchorsGiven = anchors != nullptr && anchorStride > 0;
    if (anchorsGiven)
    {
        std::size_t rows = 0;
        for (std::size_t i = 0; i < pieces.size(); ++i)
        {
            anchorAt[i] = rows * HarmonicCount;
            rows += (static_cast<std::size_t>(pieces[i].n) + anchorStride - 1) / anchorStride;
        }
        anchorsGiven = anchors->size() == rows * HarmonicCount;
    }
    double* x = out.m_pData;
    const int count = static_cast<int>(pieces.size());
    const std::int64_t samples = out.GetSize();
    double maxDifference = 0.0;
    for (const Piece& piece : pieces)
        maxDifference = std::max(maxDifference, piece.bound * dRelative);

    // The extremes as rendered: given by the caller where it has them; the
    // largest is max(a, v) over the samples v in order, which passes over
    // NaN, the smallest likewise.
    const bool given = pieceHi != nullptr && pieceLo != nullptr && pieceHi->size() == pieces.size() &&
                       pieceLo->size() == pieces.size();
    std::vector<double> his(pieces.size(), -HUGE_VAL), los(pieces.size(), HUGE_VAL);
    if (given)
    {
        his = *pieceHi;
        los = *pieceLo;
    }
    else
        ForEachPiece(count, samples, threads, [&](int i) {
            const double* v = x + pieces[i].start;
            double top = -HUGE_VAL, bottom = HUGE_VAL;
            for (int k = 0; k < pieces[i].n; ++k)
            {
                top = std::max(top, v[k]);
                bottom = std::min(bottom, v[k]);
            }
            his[i] = top;
            los[i] = bottom;
        });
    MatchTest test;
    if (!MatchTest::For(*std::max_element(his.begin(), his.end()), *std::min_element(los.begin(), los.end()),
                        maxDifference, test))
        return 0;

    // Recomputes the samples want[] of piece i in target with the
    // reference's own arithmetic.
    std::atomic<bool> wholeCurves{false};
    auto recompute = [&](int i, const std::vector<int>& want, double* target) {
        const Piece& piece = pieces[i];
        const SoundFrame& from = m_Project.Frames[piece.p];
        const SoundFrame& to = m_Project.Frames[piece.s < 0 ? piece.p : piece.p + 1];
        if (anchorsGiven && FullCurves(from) && FullCurves(to))
        {
            // From the anchors, reading only the points the marked stretches
            // need, each computed as the whole curves would hold it.
            const bool blend = piece.s >= 0 && steps - 1 != 0;
            const PiecePoints points{from.Amplitude.m_pData,  to.Amplitude.m_pData,   from.Frequency.m_pData,
                                     to.Frequency.m_pData,    from.Distortion.m_pData, to.Distortion.m_pData,
                                     blend,                   static_cast<double>(piece.s), static_cast<double>(steps - 1)};
            SynthesizeStretches(want.data(), want.data() + want.size(), anchorStride, anchors->data() + anchorAt[i],
                                ClosedFormRuns{piece.n}, points, target);
            return;
        }
        wholeCurves = true;
        Block A, F, D;
        if (piece.s < 0)
            FrameCurves(piece.p, A, F, D);
        else
        {
            Block A0(from.Amplitude);
            ToLinear(A0);
            Block A1(to.Amplitude);
            ToLinear(A1);
            StepCurves(piece.p, piece.s, steps, A0, A1, A, F, D);
        }
        std::vector<char> mask(static_cast<std::size_t>(piece.n), 0);
        for (int k : want)
            mask[k] = 1;
        SynthesizeSamples(piece.n, A, F, D, mask, target, anchorsGiven ? anchors->data() + anchorAt[i] : nullptr,
                          anchorStride);
    };

    // Recompute every sample that could be the extreme giving the peak (then
    // the peak is the reference's), and every sample whose truncated 16-bit
    // value the difference, or the scale's uncertainty, could move. The
    // extremes of the recomputed samples are the block's where they could
    // make the peak: every sample left as rendered lies further inside.
    std::atomic<std::int64_t> recomputed{0};
    std::vector<double> newHi(pieces.size(), -HUGE_VAL), newLo(pieces.size(), HUGE_VAL);
    ForEachPiece(count, samples, threads, [&](int i) {
        const Piece& piece = pieces[i];
        double* target = x + piece.start;
        std::vector<int> want;
        test.Collect(target, piece.n, piece.bound * dRelative, want);
        if (want.empty())
            return;
        for (int k : want)
            target[k] = 0.0; // the reference adds every term to a zero
        recomputed += static_cast<std::int64_t>(want.size());
        recompute(i, want, target);
        for (int k : want)
        {
            newHi[i] = std::max(newHi[i], target[k]);
            newLo[i] = std::min(newLo[i], target[k]);
        }
    });
#ifdef __GLIBC__
    // Whole curves and masks were freed in the worker threads' heaps; hand
    // those pages back, so the rendering's footprint stays the block itself
    // while the caller makes its 16-bit copy.
    if (wholeCurves)
        malloc_trim(0);
#endif
    if (peak != nullptr)
    {
        const double hi = *std::max_element(newHi.begin(), newHi.end());
        const double lo = *std::min_element(newLo.begin(), newLo.end());
        const double loud = std::max(test.hiCounts ? hi : -HUGE_VAL, test.loCounts ? -lo : -HUGE_VAL);
        if (std::isfinite(loud) && !std::isnan(x[0]))
            *peak = loud;
    }
    return recomputed;
}

std::int64_t SynthesisEngine::MatchSixteenBit(Block& out, int steps, double dRelative) const
{
    return MatchSixteenBit(out, steps, dRelative, {}, {});
}

std::int64_t SynthesisEngine::MatchSixteenBit(Block& out, int steps, double dRelative,
                                              const std::vector<double>& segmentHi,
                                              const std::vector<double>& segmentLo,
                                              const std::vector<double>* anchors, int anchorStride, int threads,
                                              double* peak) const
{
    if (peak != nullptr)
        *peak = std::nan("");
    double amplitudeMax[FrameCount], distortionMax[FrameCount];
    for (int f = 0; f < FrameCount; ++f)
    {
        amplitudeMax[f] = LinearMax(m_Project.Frames[f].Amplitude);
        distortionMax[f] = AbsMax(m_Project.Frames[f].Distortion);
    }
    std::vector<Piece> pieces;
    int pos = 0;
    for (int p = 0; p < FrameCount - 1 && steps > 0; ++p)
    {
        const double bound = MagnitudeBound(std::max(amplitudeMax[p], amplitudeMax[p + 1]),
                                            std::max(distortionMax[p], distortionMax[p + 1]));
        for (int s = 0; s < steps; ++s)
        {
            const int n = StepLength(p, s, steps);
            if (static_cast<std::int64_t>(pos) + n > out.GetSize())
                return 0; // not a complete rendering of this project
            pieces.push_back({pos, n, p, s, bound});
            pos += n;
        }
    }
    const int n = LastFrameLength();
    if (static_cast<std::int64_t>(pos) + n != out.GetSize())
        return 0;
    pieces.push_back(
        {pos, n, FrameCount - 1, -1, MagnitudeBound(amplitudeMax[FrameCount - 1], distortionMax[FrameCount - 1])});
    return MatchPieces(out, pieces, steps, dRelative, &segmentHi, &segmentLo, anchors, anchorStride, threads, peak);
}

std::int64_t SynthesisEngine::MatchSixteenBitFrame(Block& out, int iIndex, double dRelative,
                                                   const std::vector<double>* anchors, int anchorStride,
                                                   int threads, double* peak) const
{
    if (peak != nullptr)
        *peak = std::nan("");
    if (iIndex < 0 || iIndex >= FrameCount)
        return 0;
    const SoundFrame& frame = m_Project.Frames[iIndex];
    const std::int64_t n = SamplesOf(frame.Duration);
    if (n != out.GetSize() || n == 0)
        return 0;
    const std::vector<Piece> pieces{
        {0, static_cast<int>(n), iIndex, -1, MagnitudeBound(LinearMax(frame.Amplitude), AbsMax(frame.Distortion))}};
    return MatchPieces(out, pieces, 0, dRelative, nullptr, nullptr, anchors, anchorStride, threads, peak);
}
