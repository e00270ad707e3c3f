#include "SynthesisEngine.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <atomic>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include <thread>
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

SynthesisEngine::SynthesisEngine(const SoundProject& project) : m_Project(project) {}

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

void SynthesisEngine::SynthesizeSamplesFrom(const std::vector<int>& runStart, const std::vector<int>& runPoint,
                                            const Block& A, const Block& F, const Block& D,
                                            const std::vector<char>& want, const double* anchors, int stride,
                                            double* out)
{
    // The weights of every term as SynthesizeSamples makes them: a copy of
    // D, multiplied by D r - 1 more times for term r.
    Block W[HarmonicCount];
    W[1] = D;
    for (int r = 2; r < HarmonicCount; ++r)
    {
        W[r] = W[r - 1];
        for (int j = 1; j < r; ++j)
            W[r].Multiply(D);
    }
    double inc[HarmonicCount];
    for (int r = 0; r < HarmonicCount; ++r)
        inc[r] = (2 * r + 1) * TwoPi / 44100.0;
    const int n = static_cast<int>(want.size());
    std::size_t run = 0;
    // Stretch by stretch: the five accumulators start from the stretch's
    // anchors and advance side by side through its runs, up to its last
    // marked sample; each marked sample gets its terms in order 0..4.
    for (int row = 0; static_cast<std::int64_t>(row) * stride < n; ++row)
    {
        const int from = row * stride;
        const int to = static_cast<int>(std::min<std::int64_t>(static_cast<std::int64_t>(from) + stride, n));
        int lastWanted = -1;
        for (int k = to - 1; k >= from && lastWanted < 0; --k)
            if (want[k])
                lastWanted = k;
        if (lastWanted < 0)
            continue;
        double phase[HarmonicCount];
        for (int r = 0; r < HarmonicCount; ++r)
            phase[r] = anchors[static_cast<std::size_t>(row) * HarmonicCount + r];
        while (runStart[run + 1] <= from)
            ++run; // the run that holds the stretch's first sample
        for (std::size_t q = run; q + 1 < runStart.size() && runStart[q] <= lastWanted; ++q)
        {
            const int i = runPoint[q];
            const double f = F.m_pData[i];
            if (f == 0.0)
                continue; // silent points keep both the samples and the phases
            const double a = A.m_pData[i];
            double d[HarmonicCount], w[HarmonicCount];
            bool plain = true;
            for (int r = 0; r < HarmonicCount; ++r)
            {
                d[r] = f * inc[r];
                w[r] = r > 0 ? W[r].m_pData[i] : 0.0;
                plain = plain && d[r] >= 0.0 && d[r] < TwoPi && phase[r] >= 0.0 && phase[r] < TwoPi;
            }
            const int end = std::min(runStart[q + 1], lastWanted + 1);
            for (int k = std::max(runStart[q], from); k < end; ++k)
            {
                if (want[k])
                    for (int r = 0; r < HarmonicCount; ++r)
                    {
                        double v = std::sin(phase[r]) * a;
                        if (r > 0)
                            v = w[r] * v;
                        out[k] += v;
                    }
                for (int r = 0; r < HarmonicCount; ++r)
                {
                    const double sum = phase[r] + d[r];
                    phase[r] = plain ? (sum >= TwoPi ? sum - TwoPi : sum) : std::fmod(sum, TwoPi);
                }
            }
        }
    }
}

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

    // The runs of samples that read the same point of the curves.
    std::vector<int> runStart, runPoint;
    for (int k = 0; k < n; ++k)
    {
        const int i = CurveIndex(L, static_cast<double>(k) / static_cast<double>(n));
        if (runPoint.empty() || runPoint.back() != i)
        {
            runStart.push_back(k);
            runPoint.push_back(i);
        }
    }
    runStart.push_back(n);

    if (anchors != nullptr)
    {
        SynthesizeSamplesFrom(runStart, runPoint, A, F, D, want, anchors, anchorStride > 0 ? anchorStride : n, out);
        return;
    }

    Block W(D);
    double phase = 0.0; // one accumulator for all five terms
    for (int r = 0; r < HarmonicCount; ++r)
    {
        for (int j = 1; j < r; ++j)
            W.Multiply(D);
        const double inc = (2 * r + 1) * TwoPi / 44100.0;
        for (std::size_t run = 0; run + 1 < runStart.size(); ++run)
        {
            const int i = runPoint[run];
            const double f = F.m_pData[i];
            if (f == 0.0)
                continue; // silent points keep both the samples and the phase
            const double a = A.m_pData[i];
            const double w = W.m_pData[i];
            const double d = f * inc;
            const bool plain = d >= 0.0 && d < TwoPi && phase >= 0.0 && phase < TwoPi;
            for (int k = runStart[run]; k < runStart[run + 1]; ++k)
            {
                if (want[k])
                {
                    double v = std::sin(phase) * a;
                    if (r > 0)
                        v = w * v;
                    out[k] += v;
                }
                // phase + d lies below twice 2*pi here, where the remainder is
                // one exact subtraction; anything else takes fmod itself.
                const double sum = phase + d;
                phase = plain ? (sum >= TwoPi ? sum - TwoPi : sum) : std::fmod(sum, TwoPi);
            }
        }
    }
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
// Largest linear amplitude of a curve (ToLinear is increasing).
double LinearMax(const Block& amplitude)
{
    double v = -HUGE_VAL;
    for (int i = 0; i < amplitude.GetSize(); ++i)
        v = std::max(v, amplitude.m_pData[i]);
    return amplitude.GetSize() ? std::pow(10.0, 0.1 * (v * 10.0)) : 0.0;
}

double AbsMax(const Block& curve)
{
    double v = 0.0;
    for (int i = 0; i < curve.GetSize(); ++i)
        v = std::max(v, std::fabs(curve.m_pData[i]));
    return v;
}

// Largest |a| times the sum of the harmonic weights D^(1 + r(r-1)/2).
double MagnitudeBound(double dLinearAmplitude, double dDistortion)
{
    const double d = dDistortion;
    return dLinearAmplitude * (1.0 + d + d * d + std::pow(d, 4) + std::pow(d, 7));
}

// Runs fn(i) for i = 0..count-1, in four threads when there are many samples.
template <class Fn>
void ForEachPiece(int count, std::int64_t samples, Fn&& fn)
{
    const int threads = samples >= (std::int64_t{1} << 18) ? std::min(4, count) : 1;
    std::atomic<int> next{0};
    auto work = [&] {
        for (int i; (i = next++) < count;)
            fn(i);
    };
    std::vector<std::thread> pool;
    for (int t = 1; t < threads; ++t)
        pool.emplace_back(work);
    work();
    for (std::thread& thread : pool)
        thread.join();
}
// The samples of a rendering that matching recomputes: those that could be
// the extreme giving the peak, and those whose truncated 16-bit value the
// difference bound or the scale's uncertainty could move.
struct MatchTest
{
    double hi, lo;          // extremes as rendered
    bool hiCounts, loCounts; // which of them could give the peak
    double maxDifference;
    double scale, scaleError;

    // The test for one sample v of a piece with difference bound e.
    bool Wanted(double v, double e) const
    {
        if ((hiCounts && v >= hi - e - maxDifference) || (loCounts && v <= lo + e + maxDifference))
            return true;
        const double margin = 2.0 * (e + std::fabs(v) * scaleError);
        return std::trunc((v - margin) * scale) != std::trunc((v + margin) * scale);
    }

    // Appends to want the k < n for which Wanted(v[k], e) holds.
    void Collect(const double* v, int n, double e, std::vector<int>& want) const
    {
        int k = 0;
#ifdef __SSE2__
        // Blocks of 16 with the same test in vectors: the two thresholds as
        // Wanted computes them, and the truncations by conversion to 32 bits,
        // exact below 2^31 (anything else, NaN included, marks its block);
        // a marked block is tested again sample by sample.
        const __m128d hiT = _mm_set1_pd(hiCounts ? hi - e - maxDifference : HUGE_VAL);
        const __m128d loT = _mm_set1_pd(loCounts ? lo + e + maxDifference : -HUGE_VAL);
        const __m128d ev = _mm_set1_pd(e), se = _mm_set1_pd(scaleError), sc = _mm_set1_pd(scale);
        const __m128d two = _mm_set1_pd(2.0), range = _mm_set1_pd(2147483647.0);
        const __m128d absMask = _mm_castsi128_pd(_mm_set1_epi64x(0x7fffffffffffffffLL));
        for (; k + 16 <= n; k += 16)
        {
            __m128d marked = _mm_setzero_pd();
            __m128i moved = _mm_setzero_si128();
            for (int j = 0; j < 16; j += 2)
            {
                const __m128d x = _mm_loadu_pd(v + k + j);
                const __m128d margin = _mm_mul_pd(two, _mm_add_pd(ev, _mm_mul_pd(_mm_and_pd(x, absMask), se)));
                const __m128d a = _mm_mul_pd(_mm_sub_pd(x, margin), sc);
                const __m128d b = _mm_mul_pd(_mm_add_pd(x, margin), sc);
                marked = _mm_or_pd(marked, _mm_or_pd(_mm_cmpge_pd(x, hiT), _mm_cmple_pd(x, loT)));
                marked = _mm_or_pd(marked, _mm_or_pd(_mm_cmpnlt_pd(_mm_and_pd(a, absMask), range),
                                                     _mm_cmpnlt_pd(_mm_and_pd(b, absMask), range)));
                moved = _mm_or_si128(moved, _mm_xor_si128(_mm_cvttpd_epi32(a), _mm_cvttpd_epi32(b)));
            }
            if (_mm_movemask_pd(marked) == 0 && _mm_movemask_epi8(_mm_cmpeq_epi32(moved, _mm_setzero_si128())) == 0xffff)
                continue;
            for (int j = k; j < k + 16; ++j)
                if (Wanted(v[j], e))
                    want.push_back(j);
        }
#endif
        for (; k < n; ++k)
            if (Wanted(v[k], e))
                want.push_back(k);
    }
};
} // namespace

std::int64_t SynthesisEngine::MatchPieces(Block& out, const std::vector<Piece>& pieces, int steps, double dRelative,
                                          const std::vector<double>* pieceHi, const std::vector<double>* pieceLo,
                                          const std::vector<double>* anchors, int anchorStride) const
{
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

    std::atomic<std::int64_t> recomputed{0};

    // Recomputes, with the reference's own loop, the samples of every piece
    // that flag(value, difference bound) selects.
    auto recomputeWhere = [&](const MatchTest& test) {
        ForEachPiece(count, samples, [&](int i) {
            const Piece& piece = pieces[i];
            const double e = piece.bound * dRelative;
            const double* v = x + piece.start;
            std::vector<int> want;
            test.Collect(v, piece.n, e, want);
            if (want.empty())
                return;
            Block A, F, D;
            if (piece.s < 0)
                FrameCurves(piece.p, A, F, D);
            else
            {
                Block A0(m_Project.Frames[piece.p].Amplitude);
                ToLinear(A0);
                Block A1(m_Project.Frames[piece.p + 1].Amplitude);
                ToLinear(A1);
                StepCurves(piece.p, piece.s, steps, A0, A1, A, F, D);
            }
            std::vector<char> mask(static_cast<std::size_t>(piece.n), 0);
            double* target = x + piece.start;
            for (int k : want)
            {
                mask[k] = 1;
                target[k] = 0.0; // the reference adds every term to a zero
            }
            SynthesizeSamples(piece.n, A, F, D, mask, target,
                              anchorsGiven ? anchors->data() + anchorAt[i] : nullptr, anchorStride);
            recomputed += static_cast<std::int64_t>(want.size());
        });
    };

    // The extremes as rendered. The reference's extremes lie within
    // maxDifference of them, and so does its peak, which fixes the scale of
    // the 16-bit conversion (the loudest value to 32767).
    // Given by the caller where it has them; the largest is max(a, v) over
    // the samples v in order, which passes over NaN, the smallest likewise.
    const bool given = pieceHi != nullptr && pieceLo != nullptr && pieceHi->size() == pieces.size() &&
                       pieceLo->size() == pieces.size();
    std::vector<double> his(pieces.size(), -HUGE_VAL), los(pieces.size(), HUGE_VAL);
    if (given)
    {
        his = *pieceHi;
        los = *pieceLo;
    }
    else
        ForEachPiece(count, samples, [&](int i) {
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
    const double hi = *std::max_element(his.begin(), his.end());
    const double lo = *std::min_element(los.begin(), los.end());
    const double peak = std::max(hi, -lo);
    if (!std::isfinite(peak) || peak <= 2.0 * maxDifference)
        return 0; // silent or not a number: nothing the conversion could tell apart
    const double scale = 32767.0 / peak;
    const double scaleError = 2.0 * maxDifference / (peak - maxDifference); // relative, both ways

    // Recompute every sample that could be the extreme giving the peak (then
    // the peak is the reference's), and every sample whose truncated 16-bit
    // value the difference, or the scale's uncertainty, could move. The
    // margin is doubled to cover the rounding of the products.
    // Only an extreme that could be the peak matters to the conversion.
    const bool hiCounts = hi >= peak - 2.0 * maxDifference;
    const bool loCounts = -lo >= peak - 2.0 * maxDifference;
    recomputeWhere(MatchTest{hi, lo, hiCounts, loCounts, maxDifference, scale, scaleError});
#ifdef __GLIBC__
    // The recomputation's curves and masks were freed in the worker threads'
    // heaps; hand those pages back, so the rendering's footprint stays the
    // block itself while the caller makes its 16-bit copy.
    malloc_trim(0);
#endif
    return recomputed;
}

std::int64_t SynthesisEngine::MatchSixteenBit(Block& out, int steps, double dRelative) const
{
    return MatchSixteenBit(out, steps, dRelative, {}, {});
}

std::int64_t SynthesisEngine::MatchSixteenBit(Block& out, int steps, double dRelative,
                                              const std::vector<double>& segmentHi,
                                              const std::vector<double>& segmentLo,
                                              const std::vector<double>* anchors, int anchorStride) const
{
    std::vector<Piece> pieces;
    int pos = 0;
    for (int p = 0; p < FrameCount - 1 && steps > 0; ++p)
    {
        const SoundFrame& from = m_Project.Frames[p];
        const SoundFrame& to = m_Project.Frames[p + 1];
        const double bound = MagnitudeBound(std::max(LinearMax(from.Amplitude), LinearMax(to.Amplitude)),
                                            std::max(AbsMax(from.Distortion), AbsMax(to.Distortion)));
        for (int s = 0; s < steps; ++s)
        {
            const int n = StepLength(p, s, steps);
            if (static_cast<std::int64_t>(pos) + n > out.GetSize())
                return 0; // not a complete rendering of this project
            pieces.push_back({pos, n, p, s, bound});
            pos += n;
        }
    }
    const SoundFrame& last = m_Project.Frames[FrameCount - 1];
    const int n = LastFrameLength();
    if (static_cast<std::int64_t>(pos) + n != out.GetSize())
        return 0;
    pieces.push_back({pos, n, FrameCount - 1, -1, MagnitudeBound(LinearMax(last.Amplitude), AbsMax(last.Distortion))});
    return MatchPieces(out, pieces, steps, dRelative, &segmentHi, &segmentLo, anchors, anchorStride);
}

std::int64_t SynthesisEngine::MatchSixteenBitFrame(Block& out, int iIndex, double dRelative,
                                                   const std::vector<double>* anchors, int anchorStride) const
{
    if (iIndex < 0 || iIndex >= FrameCount)
        return 0;
    const SoundFrame& frame = m_Project.Frames[iIndex];
    const std::int64_t n = SamplesOf(frame.Duration);
    if (n != out.GetSize() || n == 0)
        return 0;
    const std::vector<Piece> pieces{
        {0, static_cast<int>(n), iIndex, -1, MagnitudeBound(LinearMax(frame.Amplitude), AbsMax(frame.Distortion))}};
    return MatchPieces(out, pieces, 0, dRelative, nullptr, nullptr, anchors, anchorStride);
}
