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

// How the result stays equal to the reference engine's:
// - Curve values (linear amplitude, hertz, weights) are computed by the same
//   operations in the same order; the curves are read run by run, a run being
//   the samples k of a segment that read the same point. That point,
//   trunc(8192 * (k / n)), equals floor(8192 k / n) for every n below 2^40
//   (the rounding of k / n is far smaller than the distance of 8192 k / n from
//   the next integer), so run i starts at ceil(i n / 8192).
// - The phase accumulator is the reference's, step for step: the sum
//   phase + f * inc is rounded exactly as there, and the remainder by 2*pi of
//   a sum below 4 * 2*pi is one or two exact subtractions (Sterbenz), so every
//   phase is the reference's bit for bit; the harmonic passes hand the phase
//   on as there. Segments with increments that could reach 4 * 2*pi, or that
//   are not finite, are rendered by the plain loop with the library's sine
//   and remainder.
// - The sine is a polynomial kernel within one unit in the last place of the
//   library's; products and sums of the samples follow the reference's order.
// Segments are independent (each starts at phase 0 and owns its range of the
// output): each thread advances up to 16 of them together, one per vector
// lane of the accumulator kernel, so that the latency of the serial additions
// is shared, and threads take segments in order from a shared counter.

namespace
{

constexpr int Points = PointsPerCurve;
constexpr int Lanes = fastsynth::Lanes;
constexpr int Chunk = 64; // accumulator steps between two sine passes
constexpr int PrefetchAhead = 3 * Chunk; // samples past a piece's end fetched ahead
constexpr int RowStride = Chunk + 16; // a lane's row in the chunk buffers, room to write past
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
};

// Everything the threads of one rendering share.
struct Shared
{
    const SoundProject* project = nullptr;
    double* out = nullptr;
    std::vector<Job> jobs;
    int transitions = 0; // jobs that report a step (all but the last frame)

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
    // The phase every harmonic pass of every job starts from, five per job.
    std::vector<double> starts;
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
    double* A = nullptr; // linear amplitude per point
    double* W = nullptr; // weight of the current term per point

    // X + ((Y - X) * s) / m as InterpolateCurve computes one point; X when not blending.
    double Blend(const double* X, const double* Y, int i) const
    {
        return blend ? X[i] + ((Y[i] - X[i]) * ds) / dm : X[i];
    }
    // The weights of term r (r > 0) from those of term r - 1, as the
    // reference's W: a copy of D, then multiplied by D r - 1 times.
    void NextWeights(int r)
    {
        if (r == 1)
            for (int i = 0; i < Points; ++i)
                W[i] = Blend(D0, D1, i);
        else
            for (int i = 0; i < Points; ++i)
            {
                const double D = Blend(D0, D1, i);
                double w = W[i];
                for (int m = 1; m < r; ++m)
                    w = w * D;
                W[i] = w;
            }
    }
};

// Fills F with the hertz of every point that one of the n samples reads and
// returns true when every increment stays finite and below WideLimit.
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
        fast = fast && lastF * top < WideLimit; // false for NaN too
    }
    for (int i = 0; i < Points; ++i)
        c.A[i] = c.Blend(c.A0, c.A1, i);
    return fast;
}

// A segment by the reference's own loop (library sine and remainder), for
// curves whose increments the accumulator kernel does not take.
void RenderPlain(const Shared& sh, const Job& job, SegmentCurves& c, double* starts)
{
    double* samples = sh.out + job.start;
    std::fill(samples, samples + job.n, 0.0);
    double phase = 0.0;
    for (int r = 0; r < HarmonicCount && !sh.stop.load(std::memory_order_relaxed); ++r)
    {
        const double inc = TermIncrement(r);
        starts[r] = phase;
        if (r > 0)
            c.NextWeights(r);
        for (int i = 0; i < Points; ++i)
        {
            const int end = RunStart(i + 1, job.n);
            if (RunStart(i, job.n) == end)
                continue; // no sample reads this point
            const double f = c.F[i];
            if (f == 0.0)
                continue; // a silent point keeps both the sample and the phase
            const double a = c.A[i];
            const double w = r > 0 ? c.W[i] : 0.0;
            for (int k = RunStart(i, job.n); k < end; ++k)
            {
                double v = std::sin(phase) * a;
                if (r > 0)
                    v = w * v;
                samples[k] += v;
                phase = std::fmod(phase + f * inc, TwoPi);
            }
        }
    }
}

// One lane: a segment being rendered, and where its passes stand.
struct Lane
{
    int job = -1;
    bool finished = false; // all passes made; reported after the chunk
    bool restart = false;  // the phase starts at 0 with the next chunk
    double hi[8] = {};     // extremes of the samples of the last pass so far
    double lo[8] = {};
    int n = 0;
    double* out = nullptr;
    SegmentCurves curves;

    int r = 0;      // harmonic term 0..4
    int point = 0;  // the point of the current run
    int k = 0;      // next sample of the pass
    int runEnd = 0; // first sample after the current run
    double inc = 0.0;
    double d = 0.0; // the current run's increment, amplitude and weight
    double a = 0.0;
    double w = 0.0;

    // The increment, amplitude and weight of the run at point.
    void Values(double& dOut, double& aOut, double& wOut) const
    {
        const double f = curves.F[point];
        // A silent point keeps the phase, and adds sin * 0 = 0 to the sample.
        const bool silent = f == 0.0;
        dOut = silent ? 0.0 : f * inc;
        aOut = silent ? 0.0 : curves.A[point];
        wOut = silent || r == 0 ? 0.0 : curves.W[point];
    }
    void EnterRun() { Values(d, a, w); }
    void StartPass()
    {
        k = 0;
        point = 0; // run 0 always holds sample 0
        runEnd = RunStart(1, n);
        inc = TermIncrement(r);
        if (r > 0)
            curves.NextWeights(r);
    }
    // Moves to the next point that a sample reads (k < n).
    void NextRun()
    {
        do
        {
            ++point;
            runEnd = RunStart(point + 1, n);
        } while (runEnd == k);
    }
};

// A stretch of one pass of one lane within the current chunk.
struct Piece
{
    int lane;
    int from;
    int count;
    double* out;
    int firstRun; // its runs in the worker's list
    int runCount;
    bool first;
    bool weighted;
    bool last; // the last pass: the samples are final
};

// The phase a pass starts from, found in lane's row at step at of the chunk
// (at = Chunk: the lane's phase after the chunk).
struct PassStart
{
    int lane;
    int pass;
    int at;
};

// One thread's lanes and chunk buffers.
class Worker
{
public:
    Worker(Shared& sh, int laneCount)
        : m_sh(sh), m_laneCount(laneCount), m_chainLanes(laneCount <= 8 ? 8 : Lanes),
          m_memory(static_cast<std::size_t>(laneCount) * 3 * Points + RowStride * Lanes)
    {
        double* p = m_memory.Data();
        for (int l = 0; l < laneCount; ++l)
        {
            SegmentCurves& c = m_lanes[l].curves;
            c.F = p;
            c.A = p + Points;
            c.W = p + 2 * Points;
            p += 3 * Points;
        }
        m_inc = p;
        std::fill(m_phase, m_phase + Lanes, 0.0);
        m_pieces.reserve(4 * Lanes);
        m_runs.resize(static_cast<std::size_t>(Lanes) * (Chunk + 1));
    }

    template <class Poll>
    void Run(Poll&& poll)
    {
        for (int l = 0; l < m_laneCount; ++l)
            Take(m_lanes[l]);
        const fastsynth::Kernels& kernels = *m_sh.kernels;
        while (!m_sh.stop.load(std::memory_order_relaxed))
        {
            m_pieces.clear();
            m_starts.clear();
            double largest = 0.0;
            bool any = false;
            int runs = 0;
            for (int l = 0; l < m_chainLanes; ++l)
            {
                const int laneRuns = runs;
                const int filled = l < m_laneCount ? Fill(l, runs, largest) : 0;
                any = any || filled > 0;
                if (filled < Chunk)
                    m_runs[runs++] = fastsynth::Run{filled, Chunk - filled, 0.0, 0.0, 0.0}; // idle: the phase stays
                const std::size_t row = static_cast<std::size_t>(l) * RowStride;
                kernels.expand(m_runs.data() + laneRuns, runs - laneRuns, m_inc + row);
            }
            if (!any)
                break;
            kernels.chain(m_phase, m_inc, m_inc, RowStride, Chunk, m_chainLanes, largest >= TwoPi);
            for (const PassStart& ps : m_starts)
                m_sh.starts[static_cast<std::size_t>(m_lanes[ps.lane].job) * HarmonicCount + ps.pass] =
                    ps.at < Chunk ? m_inc[static_cast<std::size_t>(ps.lane) * RowStride + ps.at] : m_phase[ps.lane];
            for (const Piece& pc : m_pieces)
            {
                const std::size_t at = static_cast<std::size_t>(pc.lane) * RowStride + pc.from;
                // The samples this lane adds to four chunks later, on their way
                // into the cache (a prefetch past the block's end is harmless).
                const std::uintptr_t ahead = reinterpret_cast<std::uintptr_t>(pc.out + pc.count);
                for (int j = 0; j < pc.count; j += 8)
                    __builtin_prefetch(reinterpret_cast<const void*>(ahead + (PrefetchAhead + j) * sizeof(double)), 1);
                kernels.sineRuns(m_inc + at, m_runs.data() + pc.firstRun, pc.runCount, pc.out, pc.count, pc.weighted,
                                 pc.first);
                if (pc.last)
                {
                    Lane& lane = m_lanes[pc.lane];
                    kernels.extremes(pc.out, pc.count, lane.hi, lane.lo); // while the samples are in the cache
                }
            }
            for (int l = 0; l < m_laneCount; ++l)
            {
                Lane& lane = m_lanes[l];
                if (lane.job >= 0 && lane.finished)
                {
                    m_sh.hi[lane.job] = *std::max_element(lane.hi, lane.hi + 8);
                    m_sh.lo[lane.job] = *std::min_element(lane.lo, lane.lo + 8);
                    m_sh.done[lane.job].store(true, std::memory_order_release);
                    Take(lane);
                }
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
                if (LoadSegment(m_sh, job, lane.curves))
                {
                    lane.job = j;
                    lane.finished = false;
                    lane.restart = true;
                    std::fill(lane.hi, lane.hi + 8, -HUGE_VAL);
                    std::fill(lane.lo, lane.lo + 8, HUGE_VAL);
                    lane.n = job.n;
                    lane.out = m_sh.out + job.start;
                    lane.r = 0;
                    lane.StartPass();
                    lane.EnterRun();
                    return;
                }
                RenderPlain(m_sh, job, lane.curves, m_sh.starts.data() + static_cast<std::size_t>(j) * HarmonicCount);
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

    // Appends lane l's runs (increment, amplitude, weight) for the chunk to
    // m_runs from index runs on (advanced past them), and its pieces; returns
    // the steps filled (the rest is idle).
    int Fill(int l, int& runs, double& largest)
    {
        Lane& lane = m_lanes[l];
        if (lane.job < 0 || lane.finished)
            return 0;
        if (lane.restart)
        {
            m_phase[l] = 0.0; // every segment starts at phase 0
            lane.restart = false;
        }
        int c = 0;
        int count = runs;
        double d = lane.d, a = lane.a, w = lane.w, top = largest; // kept in registers
        while (c < Chunk)
        {
            const int from = c;
            const int firstRun = count;
            double* out = lane.out + lane.k;
            while (c < Chunk)
            {
                const int len = std::min(lane.runEnd - lane.k, Chunk - c);
                m_runs[count++] = fastsynth::Run{c, len, d, a, w};
                top = std::max(top, d);
                c += len;
                lane.k += len;
                if (lane.k < lane.runEnd)
                    break; // the chunk is full
                if (lane.k == lane.n)
                    break; // the pass is over
                lane.NextRun();
                lane.Values(d, a, w);
            }
            m_pieces.push_back(Piece{l, from, c - from, out, firstRun, count - firstRun, lane.r == 0, lane.r > 0,
                                     lane.r == HarmonicCount - 1});
            if (lane.k == lane.n)
            {
                // The next term starts from the phase this one ended with.
                if (++lane.r == HarmonicCount)
                {
                    lane.finished = true;
                    break;
                }
                m_starts.push_back(PassStart{l, lane.r, c}); // the phase before step c
                lane.StartPass();
                lane.Values(d, a, w);
            }
        }
        lane.d = d;
        lane.a = a;
        lane.w = w;
        runs = count;
        largest = top;
        return c;
    }

    Shared& m_sh;
    int m_laneCount;
    int m_chainLanes; // lanes the accumulator kernel advances: 8 or 16
    Scratch m_memory;
    double* m_inc;    // [Lanes][RowStride] increments, then the phases before each step
    alignas(64) double m_phase[Lanes];
    Lane m_lanes[Lanes];
    std::vector<Piece> m_pieces;
    std::vector<PassStart> m_starts;    // passes that begin within the chunk
    std::vector<fastsynth::Run> m_runs; // the runs of the chunk, lane after lane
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
    sh.starts.assign(static_cast<std::size_t>(jobCount) * HarmonicCount, 0.0);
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

// The kernels' sines lie within 2.3e-16 of the library's; with the roundings
// of the products and sums, a sample differs from the reference's by far less
// than this share of its magnitude bound. Matching at 16 bits recomputes the
// few samples where even that could change the converted value.
constexpr double KernelRelativeError = 0x1p-44;

FastSynthesisEngine::FastSynthesisEngine(const SoundProject& project) : SynthesisEngine(project) {}

void FastSynthesisEngine::SetThreadCount(int iThreads) { m_iThreads = std::max(0, iThreads); }

const char* FastSynthesisEngine::KernelName() { return fastsynth::BestKernels().name; }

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
    MatchSixteenBitFrame(out, iIndex, KernelRelativeError);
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
    if (completed)
        MatchSixteenBit(out, steps, KernelRelativeError, sh.hi, sh.lo, &sh.starts);
    return out;
}
