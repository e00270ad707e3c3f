// SPDX-License-Identifier: GPL-3.0-or-later
#include "FastSynthesisEngine.h"

#include "CpuLimits.h"
#include "FastKernel.h"
#include "FastSynthesisShared.h"
#include "PageMemory.h"
#include "ReferenceRuns.h"
#include "ThreadPool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#if defined(__unix__)
#include <unistd.h>
#endif

// How a segment is rendered:
// 1. The reference's phase accumulator runs through the five harmonic
//    passes, step for step: the sum phase + f * inc is rounded exactly as
//    there, and the remainder by 2*pi of a sum below 4 * 2*pi is one or two
//    exact subtractions (Sterbenz), so every phase is the reference's bit for
//    bit and each pass hands its last phase on to the next. Nothing but the
//    phases is computed here. The accumulators of a batch of up to 16
//    segments advance together, one per vector lane, point by point of their
//    curves, so that the latency of the serial additions is shared; the
//    phase every pass has at the start of every stretch (a power of two of
//    points, at most 128 samples) is kept as an anchor.
// 2. The samples, all five terms at once, stretch by stretch: from a
//    stretch's anchors p_r, sample k's term r is sin(p_r + (2r + 1) theta_k),
//    theta_k being the fundamental's advance from the stretch's start. Lanes
//    of equal length are made together: within a point each term is a
//    sinusoid of one frequency, which its two-term recurrence continues from
//    two values made afresh every 16 samples from theta and the anchors;
//    other segments take the sine and cosine of theta_k sample by sample.
//    The odd multiples follow by the three-term recurrence. Each sample is
//    written once.
// The curves are read run by run, a run being the samples k of a segment that
// read the same point: trunc(8192 * (k / n)) equals floor(8192 k / n) for
// every n below 2^40 (the rounding of k / n is far smaller than the distance
// of 8192 k / n from the next integer), so run i starts at ceil(i n / 8192).
// The hertz are computed by the reference's operations in its order.
// Segments with increments that could reach 4 * 2*pi, with values that are
// not finite, or longer than the stretches allow, are rendered by the plain
// loop with the library's sine and remainder.
//
// A sample then differs from the reference's only by roundings, bounded by
// SampleRelativeError below; matching at 16 bits recomputes the few samples
// whose converted value that could change, starting from the phases kept
// every MatchStride samples.
// Threads (a pool kept for the program) make the jobs' hertz, take batches in
// order, and share each batch's second stage as tasks once its accumulators
// have run (FastSynthesisWorker.cpp; what they share, and the preparation of
// the curves, in FastSynthesisShared.h).

namespace
{
using namespace fastrender;

// The loudest magnitude of a complete rendering from its segments' extremes,
// as a wave signal scales it; NaN where they do not tell it (a value that is
// not finite, or a first sample that is not a number, which the scale of a
// wave signal takes as its largest and smallest value).
double PeakOfExtremes(const Shared& sh, const Block& out)
{
    const double hi = *std::max_element(sh.hi.begin(), sh.hi.end());
    const double lo = *std::min_element(sh.lo.begin(), sh.lo.end());
    const double peak = std::max(hi, -lo);
    return std::isfinite(peak) && out.GetSize() > 0 && !std::isnan(out.m_pData[0]) ? peak : std::nan("");
}

bool CurvesAsExpected(const SoundProject& project)
{
    for (const SoundFrame& f : project.Frames)
        if (f.Amplitude.GetSize() != Points || f.Frequency.GetSize() != Points ||
            f.Distortion.GetSize() != Points)
            return false;
    return true;
}

// Renders the jobs of sh into a new block of total samples (a single named
// result, so that it is never copied on return).
Block RenderJobs(Shared& sh, std::int64_t total, int threads, const std::function<bool()>& aborted,
                 const std::function<void()>& stepDone, bool& completed, int& sounding)
{
    completed = false;
    sounding = static_cast<int>(total);
    // Uninitialised: every sample is first written by the thread that renders
    // its segment, so the pages are touched in parallel; in huge pages where
    // the block spans them (a 2 MiB fault instead of 512 small ones, and as
    // few to hand back when the block is freed).
    Block out;
    out.m_pData = new double[static_cast<std::size_t>(total)];
    out.m_iSize = static_cast<std::int32_t>(total);
    sh.out = out.m_pData;
    if (sh.hugePages)
        AdviseHugePages(out.m_pData, static_cast<std::size_t>(total) * sizeof(double));

    if (threads == 0) threads = AutomaticThreads(total);
    const std::size_t bytes = static_cast<std::size_t>(total) * sizeof(double);
    if (threads == 1)
    {
        if (bytes <= PopulateAtOnce)
            Populate(out.m_pData, bytes); // in one call
    }
    else
    {
        // Threads without work while the accumulators run fault the block's
        // pages in, whole pages from the one that holds the first sample.
        const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        const auto begin = reinterpret_cast<std::uintptr_t>(out.m_pData);
        sh.nextFault.store(begin & ~(page - 1));
        sh.faultEnd = begin + bytes;
    }
    if (RunJobs(sh, threads, aborted, stepDone))
    {
        completed = true;
        return out;
    }

    // Stopped: the steps reported through StepDone stay (one finished but not
    // yet reported counts as interrupted); the last frame goes where the
    // first other one began, silence after it. The silence is made without
    // touching the pages no thread has written, so that a stop costs no
    // more memory than the samples made until then.
    const int first = sh.reported;
    double* samples = out.m_pData;
    const Job& last = sh.jobs.back();
    // The extremes of what stays, for the peak: the steps kept, and the
    // last frame where it now lies (set below).
    const double lastHi = sh.hi[sh.transitions], lastLo = sh.lo[sh.transitions];
    for (int j = first; j < static_cast<int>(sh.jobs.size()); ++j)
    {
        sh.hi[j] = -HUGE_VAL;
        sh.lo[j] = HUGE_VAL;
    }
    auto silence = [&](int from)
    {
        ClearMemory(samples + from, sizeof(double) * static_cast<std::size_t>(total - from));
        sounding = from;
    };
    if (first == sh.transitions)
    {
        // Stopped within the last frame itself: it stays silent.
        silence(last.start);
        return out;
    }
    const int at = sh.jobs[first].start;
    // Joined, the last frame continues from where the steps kept end, not
    // from where it was rendered.
    if (sh.done[sh.transitions].load() && !sh.smoothJoins)
    {
        std::memmove(samples + at, samples + last.start, sizeof(double) * last.n);
        sh.hi[sh.transitions] = lastHi;
        sh.lo[sh.transitions] = lastLo;
        silence(at + last.n);
        return out;
    }
    silence(at);
    Shared again;
    again.project = sh.project;
    again.hugePages = sh.hugePages;
    again.out = samples;
    again.ampFrames = {FrameCount - 1};
    again.smoothJoins = sh.smoothJoins;
    again.bandLimited = sh.bandLimited;
    if (sh.smoothJoins)
    {
        const double* joined = JoinedPhases(sh, first);
        std::copy(joined, joined + HarmonicCount, again.startPhases);
    }
    Job moved = last;
    moved.start = at;
    again.jobs.push_back(moved);
    if (RunJobs(again, 1, aborted, nullptr))
    {
        sounding = at + moved.n;
        sh.hi[sh.transitions] = again.hi[0];
        sh.lo[sh.transitions] = again.lo[0];
    }
    else
        std::fill(samples + at, samples + at + moved.n, 0.0); // a second stop
    return out;
}

// The engine's options as the threads read them.
void TakeOptions(Shared& sh, const SynthesisOptions& options)
{
    sh.smoothJoins = options.SmoothJoins;
    sh.bandLimited = options.BandLimited;
    std::copy(options.StartPhases.begin(), options.StartPhases.end(), sh.startPhases);
}

// With smooth joins, where the last job of a complete rendering ends.
void KeepEndPhases(Shared& sh, std::array<double, HarmonicCount>& end)
{
    if (!sh.smoothJoins) return;
    const double* joined = JoinedPhases(sh, static_cast<int>(sh.jobs.size()));
    std::copy(joined, joined + HarmonicCount, end.begin());
}

} // namespace

// What separates a sample from the reference's, as a share of its segment's
// magnitude bound B (the largest linear amplitude times the summed weights):
// every term r = 0..4 takes the exact anchor p_r and the fundamental's advance
// theta over at most 127 samples of a stretch, where the reference adds the
// increments d_r one by one. Per term, in radians (u = 2^-53):
// - the reference's roundings of phase + d_r (sums below 4 * 2*pi): at most
//   127 * 2^-48 / 2 = 2.3e-13;
// - d_r against (2r + 1) d_0: the two increment factors and products are
//   rounded, 5u of d_r < 3 * 2*pi each, over 127 samples: 1.4e-12;
// - theta itself, below 127 * 2.1 = 267, a compensated sum of products of
//   whole numbers and increments plus one product and one sum, within 4u of
//   it, taken 2r + 1 = 9 times: 1.1e-12;
// - cosine and sine of theta and the anchors, the recurrence up to the
//   ninth multiple and the products: below 1e-14 (5e-15 measured).
// The sine moves by no more than its argument, so each term is within
// 2.8e-12 of the reference's. Segments made together (SyncTerms) continue
// each term y(k) = c sin(phi + k m delta) of a point by
// y(k + 1) = K y(k) - y(k - 1), K = 2 cos(m delta), from y(0) and y(-1) made
// as above, over at most 15 steps before starting afresh. An error e in
// y(0) or y(-1) reaches y(k) multiplied by a Chebyshev polynomial of the
// second kind of K / 2, at most k + 1 in magnitude, and so does each step's
// own error, the rounding of the fused multiply-add (u c) and K's error
// (twice the cosine's, 2e-14) times |y| <= c: relative to c, at most
// 31 * 2e-14 from the start and (1 + 2 + ... + 15) * 2.1e-14 from the steps,
// 3.1e-12 in all, so such a term is within 5.9e-12 of the reference's.
// Amplitudes times weights sum to at most B, and the roundings of the sums
// and of the blended amplitudes and weights add some 1e-15 of B. The bound
// taken is twice and a half the larger.
// The options change none of this. Smooth joins only give each pass the
// phase it starts from, which the accumulators follow exactly as the
// reference's do. Band limiting multiplies a weight (or, for the
// fundamental, the amplitude) by a gain of at most 1 where the reference
// multiplies the term: one more rounding of each, 2^-53 of B at most.
constexpr double SampleRelativeError = 0x1p-36;

FastSynthesisEngine::FastSynthesisEngine(const SoundProject& project)
    : SynthesisEngine(project), m_dMatchShare(SampleRelativeError)
{
}

void FastSynthesisEngine::SetThreadCount(int iThreads) { m_iThreads = std::max(0, iThreads); }

void FastSynthesisEngine::SetHugePages(bool bHuge) { m_bHugePages = bHuge; }

std::int64_t FastSynthesisEngine::WorkingMemory(int steps) const
{
    if (!CurvesAsExpected(m_Project))
        return SynthesisEngine::WorkingMemory(steps);
    // Every segment keeps its hertz, the top of its passes, extremes and
    // flags besides its job; the anchors kept for matching take five phases
    // every MatchStride samples of each segment; every thread has its own
    // stretches of the widest batch; the linear amplitudes one curve a frame.
    constexpr std::int64_t PerJob =
        sizeof(double) * (Points + Points / ChainPoints + 2 + 2 * HarmonicCount) + sizeof(Job) + 8;
    constexpr std::int64_t PerThread =
        sizeof(double) * (HarmonicCount * Points * Lanes + 6 * PointBlock + 3 * HarmonicCount * PointBlock +
                          6 * StretchStride + 6 * 8 * PointBlock + (MaxStretch + 8) * 8 + 32);
    const std::int64_t jobs = 5 * static_cast<std::int64_t>(std::max(0, steps)) + 1;
    const std::int64_t anchors =
        sizeof(double) * HarmonicCount * (jobs + TotalLength64(steps) / MatchStride + 1);
    const std::int64_t threads = m_iThreads > 0 ? m_iThreads : 8;
    return jobs * PerJob + anchors + threads * PerThread + FrameCount * Points * sizeof(double);
}

const char* FastSynthesisEngine::KernelName() { return fastsynth::BestKernels().name; }

double FastSynthesisEngine::RelativeError() { return SampleRelativeError; }

void FastSynthesisEngine::SetSixteenBitMatching(bool bMatch) { m_bMatch = bMatch; }

void FastSynthesisEngine::SetMatchingShare(double dShare) { m_dMatchShare = std::max(dShare, SampleRelativeError); }

bool FastSynthesisEngine::RenderFrame(int iIndex, Block& out)
{
    m_dRenderedPeak = std::nan("");
    if (iIndex < 0 || iIndex >= FrameCount)
        return false;
    if (!CurvesAsExpected(m_Project))
        return SynthesisEngine::RenderFrame(iIndex, out);
    const std::int64_t n = SamplesOf(m_Project.Frames[iIndex].Duration);
    if (n == 0 || n > INT_MAX)
        return false;

    out.Resize(static_cast<int>(n));
    Shared sh;
    sh.project = &m_Project;
    sh.hugePages = m_bHugePages;
    sh.out = out.m_pData;
    sh.ampFrames = {iIndex};
    TakeOptions(sh, m_Options);
    Job job;
    job.n = static_cast<int>(n);
    job.from = job.to = iIndex;
    sh.jobs.push_back(job);
    if (!RunJobs(sh, 1, AbortRequested, nullptr))
        return false;
    KeepEndPhases(sh, m_EndPhases);
    if (m_bMatch)
        MatchSixteenBitFrame(out, iIndex, m_dMatchShare, &sh.anchors, MatchStride, 1, &m_dRenderedPeak);
    else
        m_dRenderedPeak = PeakOfExtremes(sh, out);
    return true;
}

Block FastSynthesisEngine::Render(int steps)
{
    m_dRenderedPeak = std::nan("");
    m_iSoundingLength = 0;
    const std::int64_t total = TotalLength64(steps);
    if (total > INT_MAX)
        return Block(); // refused by CheckRenderable
    if (!CurvesAsExpected(m_Project))
        return SynthesisEngine::Render(steps);

    // The segments in the order of the output, then the last frame.
    Shared sh;
    sh.project = &m_Project;
    sh.hugePages = m_bHugePages;
    TakeOptions(sh, m_Options);
    std::int64_t pos = 0;
    for (int p = 0; p < FrameCount - 1 && steps > 0; ++p)
        for (int s = 0; s < steps; ++s)
        {
            Job job;
            job.start = static_cast<int>(std::min<std::int64_t>(pos, INT_MAX));
            job.n = StepLength(p, s, steps);
            job.from = p;
            job.to = p + 1;
            job.blend = steps - 1 != 0;
            job.ds = s;
            job.dm = steps - 1;
            sh.jobs.push_back(job);
            pos += job.n;
        }
    sh.transitions = static_cast<int>(sh.jobs.size());
    Job last;
    last.start = static_cast<int>(std::min<std::int64_t>(pos, INT_MAX));
    last.n = LastFrameLength();
    last.from = last.to = FrameCount - 1;
    sh.jobs.push_back(last);
    pos += last.n;
    if (pos != total)
        return SynthesisEngine::Render(steps); // lengths that do not add up: render plainly
    if (total == 0)
        return Block(0);

    for (int f = 0; f < FrameCount; ++f)
        if (steps > 0 || f == FrameCount - 1)
            sh.ampFrames.push_back(f);
    bool completed = false;
    Block out =
        RenderJobs(sh, total, m_iThreads, AbortRequested, StepDone, completed, m_iSoundingLength);
    if (completed) KeepEndPhases(sh, m_EndPhases);
    if (completed && m_bMatch)
        MatchSixteenBit(out, steps, m_dMatchShare, sh.hi, sh.lo, &sh.anchors, MatchStride, m_iThreads,
                        &m_dRenderedPeak);
    else
        m_dRenderedPeak = PeakOfExtremes(sh, out); // of what a stop kept, too
    return out;
}
