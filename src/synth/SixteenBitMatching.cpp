// SPDX-License-Identifier: GPL-3.0-or-later
// Matching the reference at 16 bits: after a rendering, the samples whose
// 16-bit value could differ from the reference engine's are found by a scan
// and recomputed the reference's way, piece by piece on the thread pool.

#include "SynthesisEngine.h"

#include "CpuLimits.h"
#include "ReferenceRuns.h"
#include "ThreadPool.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <vector>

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

// Runs fn(i) for i = 0..count-1 on the threads a rendering of as many
// samples takes, at most `threads` of them when that is positive.
template <class Fn>
void ForEachPiece(int count, std::int64_t samples, int threads, Fn&& fn)
{
    int used = std::min(AutomaticThreads(samples), count);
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

std::int64_t SynthesisEngine::MatchPieces(Block& out, const std::vector<Piece>& pieces, int steps,
                                          double dRelative, const std::vector<double>* pieceHi,
                                          const std::vector<double>* pieceLo,
                                          const std::vector<double>* anchors, int anchorStride,
                                          int threads, double* peak,
                                          const std::vector<double>* joins) const
{
    const bool band = m_Options.BandLimited;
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
    // With smooth joins, the phases each piece starts from (five per piece),
    // for the pieces recomputed without anchors (the anchors hold them).
    std::vector<double> computed;
    if (m_Options.SmoothJoins && joins == nullptr && !anchorsGiven)
    {
        computed = JoinPhases(steps);
        joins = &computed;
    }
    auto joinOf = [&](int i) -> const double*
    {
        return m_Options.SmoothJoins && joins != nullptr
                   ? joins->data() + static_cast<std::size_t>(i) * HarmonicCount
                   : nullptr;
    };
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
            SynthesizeStretches(want.data(), want.data() + want.size(), anchorStride,
                                anchors->data() + anchorAt[i], ClosedFormRuns{piece.n}, points,
                                target, band);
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
        SynthesizeSamples(piece.n, A, F, D, mask, target,
                          anchorsGiven ? anchors->data() + anchorAt[i] : nullptr, anchorStride,
                          joinOf(i), band);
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
    return MatchPieces(out, pieces, steps, dRelative, &segmentHi, &segmentLo, anchors, anchorStride,
                       threads, peak, nullptr);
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
    const std::vector<double> join(m_Options.StartPhases.begin(), m_Options.StartPhases.end());
    return MatchPieces(out, pieces, 0, dRelative, nullptr, nullptr, anchors, anchorStride, threads,
                       peak, m_Options.SmoothJoins ? &join : nullptr);
}
