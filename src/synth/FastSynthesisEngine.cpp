#include "FastSynthesisEngine.h"

#include "FastKernel.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

// How the result stays equal to the reference engine's:
// - Curve values (linear amplitude, hertz, weights) are computed by the same
//   operations in the same order; the curves are read run by run, a run being
//   the samples k of a segment that pick the same point trunc(8192 * k/n).
// - The phase accumulator is the reference's, step for step: the sum
//   phase + f * inc is rounded exactly as there, and the remainder by 2*pi of
//   a sum below 3*2*pi is one or two exact subtractions (Sterbenz), so every
//   phase is the reference's bit for bit; the harmonic passes hand the phase
//   on as there. Sums that could reach 3*2*pi, and values that are not
//   finite, take std::fmod itself.
// - The sine is a polynomial kernel within one unit in the last place of the
//   library's; products and sums of the samples follow the reference's order.
// Segments are independent (each starts at phase 0 and owns its range of the
// output), so each thread advances several of them at once - the phase
// additions of different segments overlap in the processor - and threads take
// segments in order from a shared counter.

namespace
{

constexpr int Points = PointsPerCurve;
constexpr int Chunk = 512;   // samples of one segment prepared and synthesised together
constexpr int MaxSlots = 4;  // segments one thread advances together
constexpr double TwoTwoPi = 2.0 * TwoPi; // exact
// Increments below this leave every sum below 3 * TwoPi (with a wide margin
// for rounding), so that two conditional subtractions make the remainder.
constexpr double FastIncrementLimit = TwoTwoPi - 1.0e-6;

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

// The point a sample k of n reads: trunc(L * k/n), as CurveAt computes it.
int CurveIndex(int k, int n)
{
    const double x = static_cast<double>(k) / static_cast<double>(n);
    const double t = Points * x;
    long long i = static_cast<long long>(t);
    i %= Points;
    if (i < 0)
        i += Points;
    return static_cast<int>(i);
}

// starts[i] = the first sample that reads point i or a later one, for
// i = 0..Points (starts[Points] = n). Run i is starts[i] .. starts[i+1] - 1.
void RunStarts(int n, std::vector<int>& starts)
{
    starts.resize(Points + 1);
    starts[0] = 0;
    for (int i = 1; i < Points; ++i)
    {
        const int lower = starts[i - 1];
        long long guess = (static_cast<long long>(i) * n + Points - 1) / Points; // ceil(i * n / L)
        int k = static_cast<int>(std::clamp<long long>(guess, lower, n));
        while (k > lower && CurveIndex(k - 1, n) >= i)
            --k;
        while (k < n && CurveIndex(k, n) < i)
            ++k;
        starts[i] = k;
    }
    starts[Points] = n;
}

// X + ((Y - X) * s) / m as InterpolateCurve computes one point; X when not blending.
inline double Blend(const double* X, const double* Y, int i, bool blend, double ds, double dm)
{
    return blend ? X[i] + ((Y[i] - X[i]) * ds) / dm : X[i];
}

// The points of a curve made linear, as ToLinear makes them.
std::vector<double> LinearCopy(const Block& curve)
{
    Block copy(curve);
    SynthesisEngine::ToLinear(copy);
    return std::vector<double>(copy.m_pData, copy.m_pData + copy.GetSize());
}

// One segment: n samples from index start, its curves blended from two frames.
struct Job
{
    int start = 0;
    int n = 0;
    int from = 0;      // frame p
    int to = 0;        // frame p + 1 (= from when not blending)
    bool blend = false; // steps - 1 != 0
    double ds = 0.0;   // step s
    double dm = 1.0;   // steps - 1
};

// Everything the threads of one rendering share.
struct Shared
{
    const SoundProject* project = nullptr;
    double* out = nullptr;
    std::vector<Job> jobs;
    int transitions = 0; // jobs that report a step (all but the last frame)

    // Linear amplitude and frequency of the frames, made by the threads first.
    std::vector<int> linearFrames;
    std::vector<double> linA[FrameCount];
    std::vector<double> linF[FrameCount];
    std::atomic<int> nextLinear{0};
    std::atomic<int> linearDone{0};

    std::atomic<int> nextJob{0};
    std::unique_ptr<std::atomic<bool>[]> done;
    std::atomic<bool> stop{false};
    fastsynth::SineKernel kernel = nullptr;
};

// One segment being rendered by a thread, and its current chunk.
struct Slot
{
    int job = -1;
    int r = 0;   // harmonic term 0..4
    int k = 0;   // next sample of the pass
    int run = 0; // the run that holds sample k
    double phase = 0.0;
    double inc = 0.0;
    std::vector<double> F; // hertz per point
    std::vector<int> starts;

    int len = 0;
    bool slow = false;
    alignas(64) double d[Chunk];   // phase increment per sample (0: no change)
    alignas(64) double ph[Chunk];  // phase before the sample
    alignas(64) double amp[Chunk]; // linear amplitude (0 where the frequency is 0)
    alignas(64) double w[Chunk];   // weight of the harmonic
};

void MakeLinear(Shared& sh, int task)
{
    const int frame = sh.linearFrames[task / 2];
    const SoundFrame& f = sh.project->Frames[frame];
    if (task % 2 == 0)
        sh.linA[frame] = LinearCopy(f.Amplitude);
    else
        sh.linF[frame] = LinearCopy(f.Frequency);
}

// Loads job j into the slot: the frequency curve in hertz and the runs.
void Begin(Shared& sh, Slot& s, int j)
{
    const Job& job = sh.jobs[j];
    s.job = j;
    s.r = 0;
    s.k = 0;
    s.run = 0;
    s.phase = 0.0;
    s.inc = 1 * TwoPi / 44100.0;
    if (job.n == 0)
        return;

    s.F.resize(Points);
    const double* lin = sh.linF[job.from].data();
    if (!job.blend)
        std::copy(lin, lin + Points, s.F.begin());
    else
    {
        const double* X = sh.project->Frames[job.from].Frequency.m_pData;
        const double* Y = sh.project->Frames[job.to].Frequency.m_pData;
        double lastZ = std::nan("");
        double lastF = 0.0;
        for (int i = 0; i < Points; ++i)
        {
            const double z = X[i] + ((Y[i] - X[i]) * job.ds) / job.dm;
            if (z == X[i])
                s.F[i] = lin[i]; // the same value as the frame's own point
            else
            {
                if (!(z == lastZ))
                {
                    lastZ = z;
                    lastF = std::pow(10.0, 0.1 * (z * 10.0)); // ToLinear of one point
                }
                s.F[i] = lastF;
            }
        }
    }
    RunStarts(job.n, s.starts);
}

// Fills the slot's chunk arrays for the samples k .. k + len - 1 of pass r.
void Prepare(const Shared& sh, Slot& s)
{
    const Job& job = sh.jobs[s.job];
    const SoundFrame& from = sh.project->Frames[job.from];
    const SoundFrame& to = sh.project->Frames[job.to];
    const double* A0 = sh.linA[job.from].data();
    const double* A1 = sh.linA[job.to].data();
    const double* D0 = from.Distortion.m_pData;
    const double* D1 = to.Distortion.m_pData;
    const int multiplies = s.r * (s.r - 1) / 2; // the weight is D^(1 + r(r-1)/2)

    s.len = std::min(Chunk, job.n - s.k);
    s.slow = false;
    int i = s.run;
    int j = 0;
    while (j < s.len)
    {
        while (s.starts[i + 1] <= s.k + j)
            ++i;
        const int end = std::min(s.starts[i + 1] - s.k, s.len);
        const double f = s.F[i];
        double inc = 0.0, a = 0.0, wt = 0.0;
        if (f != 0.0)
        {
            inc = f * s.inc;
            if (!(inc < FastIncrementLimit))
                s.slow = true;
            a = Blend(A0, A1, i, job.blend, job.ds, job.dm);
            if (s.r > 0)
            {
                const double D = Blend(D0, D1, i, job.blend, job.ds, job.dm);
                wt = D;
                for (int m = 0; m < multiplies; ++m)
                    wt = wt * D;
            }
        }
        std::fill(s.d + j, s.d + end, inc);
        std::fill(s.amp + j, s.amp + end, a);
        std::fill(s.w + j, s.w + end, wt);
        j = end;
    }
    s.run = i;
}

// The reference's accumulator over a chunk, with the library's remainder.
void ChainExact(Slot& s)
{
    double p = s.phase;
    for (int j = 0; j < s.len; ++j)
    {
        s.ph[j] = p;
        p = std::fmod(p + s.d[j], TwoPi);
    }
    s.phase = p;
}

// The accumulators of G slots advanced together over len samples; slots with
// a shorter chunk have zero increments after it and keep their phase.
template <int G>
void ChainTogether(Slot* const* slots, int len)
{
    double p[G];
    const double* d[G];
    double* ph[G];
    for (int g = 0; g < G; ++g)
    {
        p[g] = slots[g]->phase;
        d[g] = slots[g]->d;
        ph[g] = slots[g]->ph;
    }
    for (int j = 0; j < len; ++j)
    {
#pragma GCC unroll 4
        for (int g = 0; g < G; ++g)
        {
            const double q = p[g];
            ph[g][j] = q;
            const double t = q + d[g][j];                  // rounded as phase + f * inc
            const double once = t - TwoPi;                 // exact when TwoPi <= t <= 2 TwoPi
            const double twice = t - TwoTwoPi;             // exact when 2 TwoPi <= t <= 4 TwoPi
            p[g] = t >= TwoTwoPi ? twice : (t >= TwoPi ? once : t); // fmod(t, TwoPi)
        }
    }
    for (int g = 0; g < G; ++g)
        slots[g]->phase = p[g];
}

void Chain(Slot* const* slots, int count, int len)
{
    switch (count)
    {
    case 1: ChainTogether<1>(slots, len); break;
    case 2: ChainTogether<2>(slots, len); break;
    case 3: ChainTogether<3>(slots, len); break;
    case 4: ChainTogether<4>(slots, len); break;
    default: break;
    }
}

// One thread's share of the rendering. The calling thread (caller true) also
// asks abort and reports steps between its chunks through poll.
template <class Poll>
void Work(Shared& sh, int slotCount, Poll&& poll)
{
    // The linear curves first; every thread waits until all are made.
    const int linearTasks = static_cast<int>(sh.linearFrames.size()) * 2;
    for (int t; (t = sh.nextLinear.fetch_add(1)) < linearTasks;)
    {
        MakeLinear(sh, t);
        sh.linearDone.fetch_add(1, std::memory_order_release);
    }
    while (sh.linearDone.load(std::memory_order_acquire) < linearTasks)
        std::this_thread::yield();

    const int jobCount = static_cast<int>(sh.jobs.size());
    std::vector<std::unique_ptr<Slot>> slots;
    for (int i = 0; i < slotCount; ++i)
        slots.push_back(std::make_unique<Slot>());

    // Takes the next job with samples into the slot; job -1 when none is left.
    auto take = [&](Slot& s) {
        for (;;)
        {
            const int j = sh.nextJob.fetch_add(1);
            if (j >= jobCount)
            {
                s.job = -1;
                return;
            }
            Begin(sh, s, j);
            if (sh.jobs[j].n > 0)
                return;
            sh.done[j].store(true, std::memory_order_release);
        }
    };
    for (auto& s : slots)
        take(*s);

    Slot* fast[MaxSlots];
    for (;;)
    {
        if (sh.stop.load(std::memory_order_relaxed))
            break;
        int fastCount = 0;
        int lenMax = 0;
        bool any = false;
        for (auto& s : slots)
        {
            if (s->job < 0)
                continue;
            any = true;
            Prepare(sh, *s);
            if (s->slow)
                ChainExact(*s);
            else
            {
                fast[fastCount++] = s.get();
                lenMax = std::max(lenMax, s->len);
            }
        }
        if (!any)
            break;
        for (int g = 0; g < fastCount; ++g)
            std::fill(fast[g]->d + fast[g]->len, fast[g]->d + lenMax, 0.0);
        Chain(fast, fastCount, lenMax);

        for (auto& s : slots)
        {
            if (s->job < 0)
                continue;
            const Job& job = sh.jobs[s->job];
            sh.kernel(s->ph, s->amp, s->r > 0 ? s->w : nullptr, sh.out + job.start + s->k, s->len, s->r == 0);
            s->k += s->len;
            if (s->k < job.n)
                continue;
            // The pass is over; the next harmonic starts from this phase.
            s->k = 0;
            s->run = 0;
            ++s->r;
            s->inc = (2 * s->r + 1) * TwoPi / 44100.0;
            if (s->r == HarmonicCount)
            {
                sh.done[s->job].store(true, std::memory_order_release);
                take(*s);
            }
        }
        poll();
    }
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
    sh.kernel = fastsynth::BestSineKernel();

    threads = std::max(1, std::min(threads, jobCount));
    const int slotCount = std::clamp((jobCount + threads - 1) / threads, 1, MaxSlots);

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
        workers.emplace_back([&sh, slotCount, &running] {
            Work(sh, slotCount, [] {});
            running.fetch_sub(1, std::memory_order_release);
        });
    Work(sh, slotCount, poll);
    while (running.load(std::memory_order_acquire) > 0)
    {
        poll();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    for (auto& w : workers)
        w.join();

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
                 const std::function<void()>& stepDone)
{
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
        return out;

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
    again.linearFrames = {FrameCount - 1};
    Job moved = last;
    moved.start = at;
    again.jobs.push_back(moved);
    if (!RunJobs(again, 1, aborted, nullptr))
        std::fill(samples + at, samples + at + moved.n, 0.0); // a second stop
    return out;
}

} // namespace

FastSynthesisEngine::FastSynthesisEngine(const SoundProject& project) : SynthesisEngine(project) {}

void FastSynthesisEngine::SetThreadCount(int iThreads) { m_iThreads = std::max(0, iThreads); }

const char* FastSynthesisEngine::KernelName() { return fastsynth::BestSineKernelName(); }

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
    sh.linearFrames = {iIndex};
    Job job;
    job.n = static_cast<int>(n);
    job.from = job.to = iIndex;
    sh.jobs.push_back(job);
    return RunJobs(sh, 1, AbortRequested, nullptr);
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
            sh.linearFrames.push_back(f);
    return RenderJobs(sh, total, m_iThreads, AbortRequested, StepDone);
}
