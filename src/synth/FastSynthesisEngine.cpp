#include "FastSynthesisEngine.h"

#include "FastKernel.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#if defined(__unix__)
#include <sys/mman.h>
#endif

// How a segment is rendered:
// 1. The reference's phase accumulator runs through the five harmonic
//    passes, step for step: the sum phase + f * inc is rounded exactly as
//    there, and the remainder by 2*pi of a sum below 4 * 2*pi is one or two
//    exact subtractions (Sterbenz), so every phase is the reference's bit for
//    bit and each pass hands its last phase on to the next. Nothing but the
//    phases is computed here; the phase every pass has before every 64th
//    sample is kept as an anchor. The accumulators of up to 16 segments
//    advance together, one per vector lane, so that the latency of the
//    serial additions is shared.
// 2. The samples, all five terms at once, stretch by stretch of 64 samples:
//    from a stretch's anchors p_r, sample k's term r is
//    sin(p_r + (2r + 1) theta_k), theta_k being the fundamental's advance
//    from the stretch's start, which the kernel takes as the odd powers of
//    e^(i theta_k). Each sample is written once.
// The curves are read run by run, a run being the samples k of a segment that
// read the same point: trunc(8192 * (k / n)) equals floor(8192 k / n) for
// every n below 2^40 (the rounding of k / n is far smaller than the distance
// of 8192 k / n from the next integer), so run i starts at ceil(i n / 8192).
// Curve values (linear amplitude, hertz, weights) are computed by the
// reference's operations in its order. Segments with increments that could
// reach 4 * 2*pi, or with values that are not finite, are rendered by the
// plain loop with the library's sine and remainder.
//
// A sample then differs from the reference's only by roundings, bounded by
// SampleRelativeError below; matching at 16 bits recomputes the few samples
// whose converted value that could change, starting from the anchors.
// Threads take segments in order from a shared counter; a segment's samples
// are written by the thread that renders it.

namespace
{

constexpr int Points = PointsPerCurve;
constexpr int Lanes = fastsynth::Lanes;
constexpr int Chunk = 64;               // accumulator steps between two anchors
constexpr int RowStride = Chunk + 16;   // a lane's row in the chunk buffers, room to write past
constexpr int MatchStride = 16 * Chunk; // samples between two anchors kept for matching
constexpr double WideLimit = 3.0 * TwoPi; // larger increments take the plain loop

// Memory for the working data of one rendering, mapped from the system and
// given back when freed, so that it never stays resident after the rendering.
class Scratch
{
public:
    explicit Scratch(std::size_t doubles) : m_bytes(doubles * sizeof(double))
    {
#if defined(__unix__)
        void* p = mmap(nullptr, m_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p != MAP_FAILED)
        {
            m_data = static_cast<double*>(p);
            m_mapped = true;
            return;
        }
#endif
        m_data = new double[doubles];
    }
    ~Scratch()
    {
#if defined(__unix__)
        if (m_mapped)
        {
            munmap(m_data, m_bytes);
            return;
        }
#endif
        delete[] m_data;
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    double* Data() const { return m_data; }

private:
    std::size_t m_bytes;
    double* m_data = nullptr;
    bool m_mapped = false;
};

// Samples of e seconds, counted as the reference engine counts them.
std::int64_t SamplesOf(double e)
{
    const double t = e * SampleRate;
    if (!(t >= 1.0))
        return 0;
    if (t >= 4611686018427387904.0)
        return 4611686018427387904LL;
    return static_cast<std::int64_t>(t);
}

// The first sample of a segment of n samples that reads point i or a later one.
inline int RunStart(int i, int n)
{
    return static_cast<int>((static_cast<std::int64_t>(i) * n + Points - 1) / Points);
}

// One point made linear, as ToLinear makes it (Scale by 10, then FromDecibels).
inline double LinearPoint(double v) { return std::pow(10.0, 0.1 * (v * 10.0)); }

// The increment factor of harmonic term r, as the reference computes it.
inline double TermIncrement(int r) { return (2 * r + 1) * TwoPi / 44100.0; }

// One segment: n samples from index start, its curves blended from two frames.
struct Job
{
    int start = 0;
    int n = 0;
    int from = 0;       // frame p
    int to = 0;         // frame p + 1 (= from when not blending)
    bool blend = false; // steps - 1 != 0
    double ds = 0.0;    // step s
    double dm = 1.0;    // steps - 1
    std::size_t anchorAt = 0; // its first anchor row kept for matching
};

// Anchor rows kept for matching of a segment of n samples.
std::size_t MatchRows(int n) { return (static_cast<std::size_t>(n) + MatchStride - 1) / MatchStride; }

// Everything the threads of one rendering share.
struct Shared
{
    const SoundProject* project = nullptr;
    double* out = nullptr;
    std::vector<Job> jobs;
    int transitions = 0; // jobs that report a step (all but the last frame)
    int longest = 0;     // samples of the longest job

    // Linear amplitudes of the frames, made by the threads first.
    std::vector<int> ampFrames;
    std::unique_ptr<Scratch> linearMemory;
    const double* linA[FrameCount] = {};
    std::atomic<int> nextLinear{0};
    std::atomic<int> linearDone{0};

    std::atomic<int> nextJob{0};
    std::unique_ptr<std::atomic<bool>[]> done;
    // The largest and smallest sample of every finished job, for matching.
    std::vector<double> hi, lo;
    // Every job's phases before every MatchStride-th sample, five per row.
    std::vector<double> anchors;
    std::atomic<bool> stop{false};
    const fastsynth::Kernels* kernels = nullptr;
    int lanesPerThread = 1;
};

// The curves of one segment as its passes read them.
struct SegmentCurves
{
    const double* A0 = nullptr; // linear amplitude of frame p, and of frame p + 1
    const double* A1 = nullptr;
    const double* D0 = nullptr; // distortion of frame p, and of frame p + 1
    const double* D1 = nullptr;
    bool blend = false;
    double ds = 0.0;
    double dm = 1.0;
    double* F = nullptr; // hertz per point (points that a sample reads)

    // X + ((Y - X) * s) / m as InterpolateCurve computes one point; X when not blending.
    double Blend(const double* X, const double* Y, int i) const
    {
        return blend ? X[i] + ((Y[i] - X[i]) * ds) / dm : X[i];
    }
    // The weights of terms 1..4 at point i, as the reference's W: a copy of
    // D, then multiplied by D r - 1 times for term r.
    void Weights(int i, double* w) const
    {
        const double D = Blend(D0, D1, i);
        double v = D;
        w[0] = v;
        for (int r = 2; r < HarmonicCount; ++r)
        {
            for (int m = 1; m < r; ++m)
                v = v * D;
            w[r - 1] = v;
        }
    }
};

// Fills F with the hertz of every point that one of the n samples reads and
// returns true when every increment stays finite and below WideLimit and
// every amplitude and weight is finite.
bool LoadSegment(const Shared& sh, const Job& job, SegmentCurves& c)
{
    const SoundFrame& from = sh.project->Frames[job.from];
    const SoundFrame& to = sh.project->Frames[job.to];
    c.A0 = sh.linA[job.from];
    c.A1 = sh.linA[job.to];
    c.D0 = from.Distortion.m_pData;
    c.D1 = to.Distortion.m_pData;
    c.blend = job.blend;
    c.ds = job.ds;
    c.dm = job.dm;

    const double* X = from.Frequency.m_pData;
    const double* Y = to.Frequency.m_pData;
    const double top = TermIncrement(HarmonicCount - 1);
    double lastZ = std::nan("");
    double lastF = 0.0;
    bool fast = true;
    for (int i = 0; i < Points; ++i)
    {
        if (RunStart(i + 1, job.n) == RunStart(i, job.n))
            continue; // no sample reads this point
        const double z = c.Blend(X, Y, i);
        if (!(z == lastZ))
        {
            lastZ = z;
            lastF = LinearPoint(z);
        }
        c.F[i] = lastF;
        double w[HarmonicCount - 1];
        c.Weights(i, w);
        const double a = c.Blend(c.A0, c.A1, i);
        // False for NaN too.
        fast = fast && lastF * top < WideLimit && std::fabs(a) < HUGE_VAL && std::fabs(w[3]) < HUGE_VAL;
    }
    return fast;
}

// A segment by the reference's own loop (library sine and remainder), for
// curves the kernels do not take; keeps its anchors for matching.
void RenderPlain(const Shared& sh, const Job& job, const SegmentCurves& c, double* anchors)
{
    double* samples = sh.out + job.start;
    std::fill(samples, samples + job.n, 0.0);
    double phase = 0.0;
    for (int r = 0; r < HarmonicCount && !sh.stop.load(std::memory_order_relaxed); ++r)
    {
        const double inc = TermIncrement(r);
        for (int i = 0; i < Points; ++i)
        {
            const int begin = RunStart(i, job.n);
            const int end = RunStart(i + 1, job.n);
            if (begin == end)
                continue; // no sample reads this point
            // The anchors within the run (a silent run keeps its phase).
            for (int k = (begin + MatchStride - 1) / MatchStride * MatchStride; k < end; k += MatchStride)
                anchors[static_cast<std::size_t>(k / MatchStride) * HarmonicCount + r] = phase;
            const double f = c.F[i];
            if (f == 0.0)
                continue; // a silent point keeps both the sample and the phase
            const double a = c.Blend(c.A0, c.A1, i);
            double w[HarmonicCount - 1];
            c.Weights(i, w);
            for (int k = begin; k < end; ++k)
            {
                double v = std::sin(phase) * a;
                if (r > 0)
                    v = w[r - 1] * v;
                samples[k] += v;
                // The next anchor may lie within the run.
                phase = std::fmod(phase + f * inc, TwoPi);
                if ((k + 1) % MatchStride == 0 && k + 1 < end)
                    anchors[static_cast<std::size_t>((k + 1) / MatchStride) * HarmonicCount + r] = phase;
            }
        }
    }
}

// One lane: a segment whose accumulator is running, and where it stands.
struct Lane
{
    int job = -1;
    bool restart = false; // the phase starts at 0 with the next chunk
    int n = 0;
    int chunks = 0; // stretches of Chunk samples, the last one partial
    double* out = nullptr;
    double* anchors = nullptr; // [5][chunks]: pass r's phase before sample Chunk * c
    double* kept = nullptr;    // the rows kept for matching
    SegmentCurves curves;

    int r = 0;      // harmonic term 0..4
    int point = 0;  // the point of the current run
    int k = 0;      // next sample of the pass (a multiple of Chunk)
    int runEnd = 0; // first sample after the current run
    double inc = 0.0;
    double d = 0.0; // the current run's increment

    // The increment of the run at point; a silent point keeps the phase.
    double Increment() const
    {
        const double f = curves.F[point];
        return f == 0.0 ? 0.0 : f * inc;
    }
    void StartPass()
    {
        k = 0;
        point = 0; // run 0 always holds sample 0
        runEnd = RunStart(1, n);
        inc = TermIncrement(r);
        d = Increment();
    }
};

// Moves point and runEnd on to the next point that a sample reads, from
// sample k (< n) on.
inline void NextRun(int& point, int& runEnd, int k, int n)
{
    do
    {
        ++point;
        runEnd = RunStart(point + 1, n);
    } while (runEnd == k);
}

// One thread's lanes and chunk buffers.
class Worker
{
public:
    Worker(Shared& sh, int laneCount)
        : m_sh(sh), m_laneCount(laneCount), m_chainLanes(laneCount <= 8 ? 8 : Lanes),
          m_maxChunks((sh.longest + Chunk - 1) / Chunk),
          m_memory(static_cast<std::size_t>(laneCount) * (Points + HarmonicCount * m_maxChunks) +
                   static_cast<std::size_t>(2 * HarmonicCount) * m_maxChunks + RowStride * (Lanes + 6))
    {
        double* p = m_memory.Data();
        for (int l = 0; l < laneCount; ++l)
        {
            m_lanes[l].curves.F = p;
            p += Points;
            m_lanes[l].anchors = p;
            p += static_cast<std::size_t>(HarmonicCount) * m_maxChunks;
        }
        m_phasors = p;
        p += static_cast<std::size_t>(2 * HarmonicCount) * m_maxChunks;
        m_theta = p;
        m_amp = p + RowStride;
        m_weights = p + 2 * RowStride;
        m_inc = p + 6 * RowStride;
        std::fill(m_phase, m_phase + Lanes, 0.0);
        m_runs.resize(static_cast<std::size_t>(Lanes) * (Chunk + 1));
        m_termRuns.resize(Chunk + 1);
    }

    template <class Poll>
    void Run(Poll&& poll)
    {
        for (int l = 0; l < m_laneCount; ++l)
            Take(m_lanes[l]);
        const fastsynth::Kernels& kernels = *m_sh.kernels;
        while (!m_sh.stop.load(std::memory_order_relaxed))
        {
            double largest = 0.0;
            bool any = false;
            int runs = 0;
            for (int l = 0; l < m_chainLanes; ++l)
            {
                const int laneRuns = runs;
                const int filled = l < m_laneCount ? Fill(l, runs, largest) : 0;
                any = any || filled > 0;
                if (filled < Chunk)
                    m_runs[runs++] = fastsynth::Run{filled, Chunk - filled, 0.0}; // idle: the phase stays
                kernels.expand(m_runs.data() + laneRuns, runs - laneRuns,
                               m_inc + static_cast<std::size_t>(l) * RowStride);
            }
            if (!any)
                break;
            kernels.chain(m_phase, m_inc, nullptr, RowStride, Chunk, m_chainLanes, largest >= TwoPi);
            for (int l = 0; l < m_laneCount; ++l)
            {
                Lane& lane = m_lanes[l];
                if (lane.job < 0)
                    continue;
                lane.k += Chunk;
                if (lane.k < lane.n)
                    continue;
                if (++lane.r < HarmonicCount)
                {
                    lane.StartPass(); // from the phase the last pass ended with
                    continue;
                }
                Synthesize(lane);
                Take(lane);
            }
            poll();
        }
    }

private:
    // Gives the lane the next segment with samples; job -1 when none is left.
    // Segments the kernels do not take are rendered here at once.
    void Take(Lane& lane)
    {
        const int jobCount = static_cast<int>(m_sh.jobs.size());
        for (;;)
        {
            lane.job = -1;
            if (m_sh.stop.load(std::memory_order_relaxed))
                return;
            const int j = m_sh.nextJob.fetch_add(1);
            if (j >= jobCount)
                return;
            const Job& job = m_sh.jobs[j];
            if (job.n > 0)
            {
                double* kept = m_sh.anchors.data() + job.anchorAt * HarmonicCount;
                if (LoadSegment(m_sh, job, lane.curves))
                {
                    lane.job = j;
                    lane.restart = true;
                    lane.n = job.n;
                    lane.chunks = (job.n + Chunk - 1) / Chunk;
                    lane.out = m_sh.out + job.start;
                    lane.kept = kept;
                    lane.r = 0;
                    lane.StartPass();
                    return;
                }
                RenderPlain(m_sh, job, lane.curves, kept);
                if (m_sh.stop.load(std::memory_order_relaxed))
                    return; // stopped within: not done
                double hi[8], lo[8];
                std::fill(hi, hi + 8, -HUGE_VAL);
                std::fill(lo, lo + 8, HUGE_VAL);
                m_sh.kernels->extremes(m_sh.out + job.start, job.n, hi, lo);
                m_sh.hi[j] = *std::max_element(hi, hi + 8);
                m_sh.lo[j] = *std::min_element(lo, lo + 8);
            }
            m_sh.done[j].store(true, std::memory_order_release);
        }
    }

    // Keeps lane l's anchor and appends its runs (increments) for the chunk
    // to m_runs from index runs on (advanced past them); returns the steps
    // filled (the rest is idle).
    int Fill(int l, int& runs, double& largest)
    {
        Lane& lane = m_lanes[l];
        if (lane.job < 0)
            return 0;
        if (lane.restart)
        {
            m_phase[l] = 0.0; // every segment starts at phase 0
            lane.restart = false;
        }
        const int c0 = lane.k / Chunk;
        lane.anchors[static_cast<std::size_t>(lane.r) * lane.chunks + c0] = m_phase[l];
        if (lane.k % MatchStride == 0)
            lane.kept[static_cast<std::size_t>(lane.k / MatchStride) * HarmonicCount + lane.r] = m_phase[l];
        const int count = std::min(Chunk, lane.n - lane.k);
        int c = 0, at = runs, pos = lane.k, point = lane.point, runEnd = lane.runEnd;
        double d = lane.d, top = largest; // kept in registers
        for (;;)
        {
            const int len = std::min(runEnd - pos, count - c);
            m_runs[at++] = fastsynth::Run{c, len, d};
            top = std::max(top, d);
            c += len;
            pos += len;
            if (pos < runEnd)
                break; // the chunk is full
            if (pos == lane.n)
                break; // the pass is over
            NextRun(point, runEnd, pos, lane.n);
            const double f = lane.curves.F[point];
            d = f == 0.0 ? 0.0 : f * lane.inc;
            if (c == count)
                break;
        }
        lane.point = point;
        lane.runEnd = runEnd;
        lane.d = d;
        runs = at;
        largest = top;
        return c;
    }

    // The samples of the lane's segment, whose anchors are all known, then
    // the segment reported done.
    void Synthesize(Lane& lane)
    {
        const fastsynth::Kernels& kernels = *m_sh.kernels;
        const int chunks = lane.chunks;
        const SegmentCurves& c = lane.curves;
        // cos of every anchor, then sin: [cos of pass 0..4][sin of pass 0..4], chunks each.
        kernels.sincos(lane.anchors, HarmonicCount * chunks, m_phasors, m_phasors + HarmonicCount * chunks);
        const double inc0 = TermIncrement(0);
        double hi[8], lo[8];
        std::fill(hi, hi + 8, -HUGE_VAL);
        std::fill(lo, lo + 8, HUGE_VAL);
        int point = 0, runEnd = RunStart(1, lane.n), pos = 0;
        for (int ch = 0; ch < chunks; ++ch)
        {
            const int count = std::min(Chunk, lane.n - pos);
            int j = 0, runs = 0;
            double theta = 0.0;
            for (;;)
            {
                const int len = std::min(runEnd - pos, count - j);
                fastsynth::TermRun& run = m_termRuns[runs++];
                const double f = c.F[point];
                const bool silent = f == 0.0; // adds nothing, advances nothing
                run.from = j;
                run.count = len;
                run.theta = theta;
                run.step = silent ? 0.0 : f * inc0;
                run.amp = silent ? 0.0 : c.Blend(c.A0, c.A1, point);
                c.Weights(point, run.w);
                theta += len * run.step;
                j += len;
                pos += len;
                if (pos == runEnd && pos < lane.n)
                    NextRun(point, runEnd, pos, lane.n);
                if (j == count)
                    break;
            }
            kernels.expandTerms(m_termRuns.data(), runs, m_theta, m_amp, m_weights, RowStride);
            kernels.terms(m_theta, m_amp, m_weights, RowStride, m_phasors + ch, chunks, lane.out + ch * Chunk, count,
                          hi, lo);
        }
        m_sh.hi[lane.job] = *std::max_element(hi, hi + 8);
        m_sh.lo[lane.job] = *std::min_element(lo, lo + 8);
        m_sh.done[lane.job].store(true, std::memory_order_release);
    }

    Shared& m_sh;
    int m_laneCount;
    int m_chainLanes; // lanes the accumulator kernel advances: 8 or 16
    int m_maxChunks;
    Scratch m_memory;
    double* m_phasors; // the anchors' cosines and sines of the segment being synthesised
    double* m_theta;   // per sample of a stretch: the fundamental's advance,
    double* m_amp;     // the amplitude,
    double* m_weights; // and the weights of terms 1..4, rows of RowStride
    double* m_inc;     // [Lanes][RowStride] increments of a chunk
    alignas(64) double m_phase[Lanes];
    Lane m_lanes[Lanes];
    std::vector<fastsynth::Run> m_runs; // the runs of the chunk, lane after lane
    std::vector<fastsynth::TermRun> m_termRuns;
};

void MakeLinear(Shared& sh, int task)
{
    const int frame = sh.ampFrames[task];
    const Block& curve = sh.project->Frames[frame].Amplitude;
    double* lin = sh.linearMemory->Data() + static_cast<std::size_t>(task) * Points;
    for (int i = 0; i < Points; ++i)
        lin[i] = LinearPoint(curve.m_pData[i]);
}

// One thread's share of the rendering. The calling thread also asks abort
// and reports steps between its chunks through poll.
template <class Poll>
void Work(Shared& sh, Poll&& poll)
{
    // The linear amplitudes first; every thread waits until all are made.
    const int linearTasks = static_cast<int>(sh.ampFrames.size());
    for (int t; (t = sh.nextLinear.fetch_add(1)) < linearTasks;)
    {
        MakeLinear(sh, t);
        sh.linearDone.fetch_add(1, std::memory_order_release);
    }
    while (sh.linearDone.load(std::memory_order_acquire) < linearTasks)
        std::this_thread::yield();

    auto worker = std::make_unique<Worker>(sh, sh.lanesPerThread);
    worker->Run(poll);
}

// Renders the jobs of sh with the given threads; the calling thread works too
// and alone calls the callbacks. True when every job was finished.
bool RunJobs(Shared& sh, int threads, const std::function<bool()>& aborted,
             const std::function<void()>& stepDone)
{
    const int jobCount = static_cast<int>(sh.jobs.size());
    sh.done = std::make_unique<std::atomic<bool>[]>(jobCount);
    for (int j = 0; j < jobCount; ++j)
        sh.done[j].store(false);
    std::size_t rows = 0;
    for (Job& job : sh.jobs)
    {
        job.anchorAt = rows;
        rows += MatchRows(job.n);
        sh.longest = std::max(sh.longest, job.n);
    }
    sh.anchors.assign(rows * HarmonicCount, 0.0);
    sh.hi.assign(jobCount, -HUGE_VAL);
    sh.lo.assign(jobCount, HUGE_VAL);
    sh.kernels = &fastsynth::BestKernels();

    threads = std::max(1, std::min(threads, jobCount));
    sh.lanesPerThread = std::clamp((jobCount + threads - 1) / threads, 1, Lanes);

    const int linearTasks = static_cast<int>(sh.ampFrames.size());
    sh.linearMemory = std::make_unique<Scratch>(static_cast<std::size_t>(std::max(1, linearTasks)) * Points);
    for (int t = 0; t < linearTasks; ++t)
        sh.linA[sh.ampFrames[t]] = sh.linearMemory->Data() + static_cast<std::size_t>(t) * Points;

    int reported = 0;
    auto report = [&] {
        while (reported < sh.transitions && sh.done[reported].load(std::memory_order_acquire))
        {
            ++reported;
            if (stepDone)
                stepDone();
        }
    };
    auto poll = [&] {
        if (!sh.stop.load(std::memory_order_relaxed) && aborted && aborted())
            sh.stop.store(true);
        if (!sh.stop.load(std::memory_order_relaxed))
            report();
    };

    std::atomic<int> running{threads - 1};
    std::vector<std::thread> workers;
    for (int t = 1; t < threads; ++t)
        workers.emplace_back([&sh, &running] {
            Work(sh, [] {});
            running.fetch_sub(1, std::memory_order_release);
        });
    Work(sh, poll);
    while (running.load(std::memory_order_acquire) > 0)
    {
        poll();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    for (auto& w : workers)
        w.join();
    sh.linearMemory.reset();

    bool all = true;
    for (int j = 0; j < jobCount; ++j)
        all = all && sh.done[j].load();
    if (all)
        report();
    return all;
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
                 const std::function<void()>& stepDone, bool& completed)
{
    completed = false;
    // Uninitialised: every sample is first written by the thread that renders
    // its segment, so the pages are touched in parallel.
    Block out;
    out.m_pData = new double[static_cast<std::size_t>(total)];
    out.m_iSize = static_cast<std::int32_t>(total);
    sh.out = out.m_pData;

    if (threads == 0)
    {
        // Small renderings gain nothing from more than four threads.
        const int hardware = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
        threads = total < 300000 ? 1 : total < 16000000 ? 4 : 8;
        threads = std::min(threads, hardware);
    }
    if (RunJobs(sh, threads, aborted, stepDone))
    {
        completed = true;
        return out;
    }

    // Stopped: the segments before the first unfinished one stay; the last
    // frame goes where that one began, silence after it.
    int first = 0;
    while (first < sh.transitions && sh.done[first].load())
        ++first;
    double* samples = out.m_pData;
    const Job& last = sh.jobs.back();
    if (first == sh.transitions)
    {
        // Stopped within the last frame itself: it stays silent.
        std::fill(samples + last.start, samples + total, 0.0);
        return out;
    }
    const int at = sh.jobs[first].start;
    if (sh.done[sh.transitions].load())
    {
        std::memmove(samples + at, samples + last.start, sizeof(double) * last.n);
        std::fill(samples + at + last.n, samples + total, 0.0);
        return out;
    }
    std::fill(samples + at, samples + total, 0.0);
    Shared again;
    again.project = sh.project;
    again.out = samples;
    again.ampFrames = {FrameCount - 1};
    Job moved = last;
    moved.start = at;
    again.jobs.push_back(moved);
    if (!RunJobs(again, 1, aborted, nullptr))
        std::fill(samples + at, samples + at + moved.n, 0.0); // a second stop
    return out;
}

} // namespace

// What separates a sample from the reference's, as a share of its segment's
// magnitude bound B (the largest linear amplitude times the summed weights):
// every term r = 0..4 takes the exact anchor p_r and the fundamental's advance
// theta over at most 63 samples, where the reference adds the increments d_r
// one by one. Per term, in radians:
// - the reference's roundings of phase + d_r (sums below 4 * 2*pi): at most
//   63 * 2^-48 / 2 = 1.1e-13;
// - d_r against (2r + 1) d_0: the two increment factors and products are
//   rounded, 5 * 2^-53 of d_r < 3 * 2*pi each, over 63 samples: 6.6e-13;
// - theta itself (sums and products of at most 63 increments below 2.1,
//   taken 2r + 1 = 9 times): 4.4e-13;
// - cosine and sine of theta and the anchors, the odd powers up to the
//   ninth and the products: below 1e-14.
// The sine moves by no more than its argument, so each term is within
// 1.2e-12 of the reference's; amplitudes times weights sum to at most B, and
// the roundings of the sums add some 1e-15 of B. The bound taken is three
// times that.
constexpr double SampleRelativeError = 0x1p-38;

FastSynthesisEngine::FastSynthesisEngine(const SoundProject& project) : SynthesisEngine(project) {}

void FastSynthesisEngine::SetThreadCount(int iThreads) { m_iThreads = std::max(0, iThreads); }

const char* FastSynthesisEngine::KernelName() { return fastsynth::BestKernels().name; }

double FastSynthesisEngine::RelativeError() { return SampleRelativeError; }

void FastSynthesisEngine::SetSixteenBitMatching(bool bMatch) { m_bMatch = bMatch; }

bool FastSynthesisEngine::RenderFrame(int iIndex, Block& out)
{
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
    sh.out = out.m_pData;
    sh.ampFrames = {iIndex};
    Job job;
    job.n = static_cast<int>(n);
    job.from = job.to = iIndex;
    sh.jobs.push_back(job);
    if (!RunJobs(sh, 1, AbortRequested, nullptr))
        return false;
    if (m_bMatch)
        MatchSixteenBitFrame(out, iIndex, SampleRelativeError, &sh.anchors, MatchStride);
    return true;
}

Block FastSynthesisEngine::Render(int steps)
{
    const std::int64_t total = TotalLength64(steps);
    if (total > INT_MAX)
        return Block(); // refused by CheckRenderable
    if (!CurvesAsExpected(m_Project))
        return SynthesisEngine::Render(steps);

    // The segments in the order of the output, then the last frame.
    Shared sh;
    sh.project = &m_Project;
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
    Block out = RenderJobs(sh, total, m_iThreads, AbortRequested, StepDone, completed);
    if (completed && m_bMatch)
        MatchSixteenBit(out, steps, SampleRelativeError, sh.hi, sh.lo, &sh.anchors, MatchStride);
    return out;
}
