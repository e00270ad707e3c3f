#include "SynthesisEngine.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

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

// Bytes the system can still hand out (MemAvailable), or -1 when unknown.
std::int64_t AvailableMemory()
{
    std::ifstream meminfo("/proc/meminfo");
    std::string line;
    while (std::getline(meminfo, line))
    {
        if (line.rfind("MemAvailable:", 0) != 0)
            continue;
        std::istringstream fields(line.substr(13));
        long long kilobytes = -1;
        if (fields >> kilobytes && kilobytes >= 0 && kilobytes < Int64Limit / 1024)
            return kilobytes * 1024;
        return -1;
    }
    return -1;
}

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

} // namespace

SynthesisEngine::SynthesisEngine(const SoundProject& project) : m_Project(project) {}

SynthesisEngine::~SynthesisEngine() = default;

double SynthesisEngine::CurveAt(const Block& curve, double x)
{
    const int L = curve.GetSize();
    if (L == 0)
        return 0.0;
    // The position is meant to lie in 0..1; anything else still lands on a
    // point of the curve.
    const double t = L * x;
    long long i = std::isfinite(t) && std::fabs(t) < 9.0e18 ? static_cast<long long>(t) : 0;
    i %= L;
    if (i < 0)
        i += L;
    return curve.m_pData[i];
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
            const double f = CurveAt(F, x);
            if (f == 0.0)
                continue; // a silent point keeps both the sample and the phase
            const double a = CurveAt(A, x);
            double v = std::sin(phase) * a;
            if (r > 0)
                v = CurveAt(W, x) * v;
            samples[k] += v;
            phase = std::fmod(phase + f * inc, TwoPi);
        }
        if (Aborted())
            return false;
    }
    return true;
}

bool SynthesisEngine::RenderFrame(int iIndex, Block& out)
{
    if (iIndex < 0 || iIndex >= FrameCount)
        return false;
    const SoundFrame& frame = m_Project.Frames[iIndex];
    const std::int64_t n = SamplesOf(frame.Duration);
    if (n == 0 || n > INT_MAX)
        return false;

    Block A(frame.Amplitude);
    ToLinear(A);
    Block F(frame.Frequency);
    ToLinear(F);
    const Block D(frame.Distortion);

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

bool SynthesisEngine::CheckRenderable(int steps, std::string& error) const
{
    const std::int64_t total = TotalLength64(steps);
    if (total > INT_MAX)
    {
        error = TooLongMessage(std::max(static_cast<double>(total), EstimatedLength(m_Project, steps)), "too long for one rendering (at most 48695.5 s)");
        return false;
    }
    // The rendered doubles plus their 16-bit copy.
    const std::int64_t bytes = total * static_cast<std::int64_t>(sizeof(double) + sizeof(std::int16_t));
    const std::int64_t available = AvailableMemory();
    if (available >= 0 && bytes > available)
    {
        error = TooLongMessage(static_cast<double>(total), "too long to render in the memory available");
        return false;
    }
    error.clear();
    return true;
}

Block SynthesisEngine::Render(int steps)
{
    const std::int64_t total = TotalLength64(steps);
    if (total > INT_MAX)
        return Block(); // refused by CheckRenderable; never allocate a wrapped count
    Block out(static_cast<int>(total));
    int pos = 0;

    bool stopped = false;
    for (int p = 0; p < FrameCount - 1 && steps > 0 && !stopped; ++p)
    {
        const SoundFrame& from = m_Project.Frames[p];
        const SoundFrame& to = m_Project.Frames[p + 1];
        Block A0(from.Amplitude);
        ToLinear(A0);
        Block A1(to.Amplitude);
        ToLinear(A1);
        for (int s = 0; s < steps; ++s)
        {
            const int n = StepLength(p, s, steps);
            const Block A = InterpolateCurve(A0, A1, s, steps - 1);
            const Block D = InterpolateCurve(from.Distortion, to.Distortion, s, steps - 1);
            Block F = InterpolateCurve(from.Frequency, to.Frequency, s, steps - 1);
            ToLinear(F);
            if (!SynthesizeSegment(out, pos, n, A, F, D))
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
        out.CopyRange(L, 0, L.GetSize() - 1, pos);
    return out;
}
