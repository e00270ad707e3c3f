#include "FastSynthesisEngine.h"

#include "CpuLimits.h"
#include "FastKernel.h"
#include "PageMemory.h"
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
#include <sys/mman.h>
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
// have run.

namespace
{

constexpr int Points = PointsPerCurve;
constexpr int Lanes = fastsynth::Lanes;
constexpr int MaxStretch = 128;                // samples of a stretch from one anchor, at most
constexpr int StretchStride = MaxStretch + 16; // a row of the stretch buffers, room to write past
constexpr int MaxFastSamples = MaxStretch * Points; // longer segments take the plain loop
constexpr int MatchStride = 2048;                   // samples between two anchors kept for matching
constexpr int PointBlock = 256;                     // points whose values are made at once
constexpr int PollPoints = 512;                     // points of a pass between two polls
constexpr int ChainPoints = 64;           // points of a pass the accumulator kernel takes at once
constexpr double WideLimit = 3.0 * TwoPi; // larger increments take the plain loop
constexpr double Tolerance = 1.25;        // longest over shortest segment of a batch

// Asks for huge pages for the whole 2 MiB pages inside the given memory (a
// wish only; nothing where the system has none).
void AdviseHugePages(void* memory, std::size_t bytes)
{
#if defined(__unix__) && defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t Huge = std::uintptr_t{1} << 21;
    const auto begin = (reinterpret_cast<std::uintptr_t>(memory) + Huge - 1) & ~(Huge - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(memory) + bytes) & ~(Huge - 1);
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#endif
}

// Memory for the working data of one rendering, uninitialised. Small amounts
// come from the heap, where the next rendering finds them again without a
// page fault (and where the 16-bit copy made after a rendering reuses them);
// large ones are mapped from the system, in huge pages where asked for (one
// fault then maps 2 MiB instead of 512 faults of 4 KiB each), and given back
// when freed, so that they never stay resident after the rendering.
class Scratch
{
public:
    Scratch(std::size_t doubles, bool hugePages) : m_bytes(doubles * sizeof(double))
    {
#if defined(__unix__)
        if (m_bytes >= MappedScratch)
        {
            constexpr std::size_t Huge = std::size_t{1} << 21;
            m_mappedBytes = hugePages ? m_bytes + Huge : m_bytes;
            void* p = mmap(nullptr, m_mappedBytes, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (p != MAP_FAILED)
            {
                m_map = p;
                auto at = reinterpret_cast<std::uintptr_t>(p);
                if (hugePages)
                {
                    at = (at + Huge - 1) & ~(Huge - 1);
                    AdviseHugePages(reinterpret_cast<void*>(at), m_bytes);
                }
                m_data = reinterpret_cast<double*>(at);
                return;
            }
        }
#endif
        m_data = new double[doubles];
    }
    ~Scratch()
    {
#if defined(__unix__)
        if (m_map != nullptr)
        {
            munmap(m_map, m_mappedBytes);
            return;
        }
#endif
        delete[] m_data;
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    double* Data() const
    {
        return m_data;
    }

private:
    static constexpr std::size_t MappedScratch = std::size_t{16} << 20;
    std::size_t m_bytes;
    std::size_t m_mappedBytes = 0;
    void* m_map = nullptr;
    double* m_data = nullptr;
};

// Samples of e seconds, counted as the reference engine counts them.
std::int64_t SamplesOf(double e)
{
    const double t = e * SampleRate;
    if (!(t >= 1.0)) return 0;
    if (t >= 4611686018427387904.0) return 4611686018427387904LL;
    return static_cast<std::int64_t>(t);
}

// The first sample of a segment of n samples that reads point i or a later one.
inline int RunStart(int i, int n)
{
    return static_cast<int>((static_cast<std::int64_t>(i) * n + Points - 1) / Points);
}

// One point made linear, as ToLinear makes it (Scale by 10, then FromDecibels).
inline double LinearPoint(double v)
{
    return std::pow(10.0, 0.1 * (v * 10.0));
}

// The increment factor of harmonic term r, as the reference computes it.
inline double TermIncrement(int r)
{
    return (2 * r + 1) * TwoPi / 44100.0;
}

// One segment: n samples from index start, its curves blended from two frames.
struct Job
{
    int start = 0;
    int n = 0;
    int from = 0;             // frame p
    int to = 0;               // frame p + 1 (= from when not blending)
    bool blend = false;       // steps - 1 != 0
    double ds = 0.0;          // step s
    double dm = 1.0;          // steps - 1
    std::size_t anchorAt = 0; // its first anchor row kept for matching
};

// The hertz of a lane without a segment.
const double NoHertz[Points] = {};

// Anchor rows kept for matching of a segment of n samples.
std::size_t MatchRows(int n)
{
    return (static_cast<std::size_t>(n) + MatchStride - 1) / MatchStride;
}

// Consecutive jobs whose accumulators advance together, point by point.
struct Batch
{
    int first = 0;
    int count = 0;
};

struct Published;

// The batches with tasks (see Worker), and the lock that guards taking them.
struct Board
{
    std::mutex lock;
    std::vector<Published*> batches;
};

// Everything the threads of one rendering share.
struct Shared
{
    const SoundProject* project = nullptr;
    double* out = nullptr;
    std::vector<Job> jobs;
    int transitions = 0; // jobs that report a step (all but the last frame)

    // Linear amplitudes of the frames, made by any thread before the first
    // samples are (the accumulators do without them).
    std::vector<int> ampFrames;
    std::unique_ptr<Scratch> memory; // all working memory of the rendering, in one mapping
    double* linearMemory = nullptr;  // 8192 per frame of ampFrames
    double* workerMemory = nullptr;  // Worker::Doubles per thread
    const double* linA[FrameCount] = {};
    double largestA[FrameCount] = {}; // largest linear amplitude and distortion magnitude (NaN:
    double largestD[FrameCount] = {}; // a point is not a number)
    std::atomic<int> nextLinear{0};
    std::atomic<int> linearDone{0};

    // The hertz of every job's points (8192 per job), made by any thread
    // (state 0: to make, 1: being made, 2: made), with the largest of every
    // ChainPoints of them.
    double* hertzMemory = nullptr; // 8192 per job
    std::unique_ptr<std::atomic<int>[]> hertzState;
    std::vector<double> hertzTop;
    std::atomic<int> nextHertz{0};

    std::vector<Batch> batches;
    int widest = 1;  // jobs of the largest batch
    int longest = 0; // samples of the longest job the kernels render
    std::atomic<int> nextBatch{0};
    std::atomic<int> preparing{0}; // batches taken and not yet on the board (or given up)
    Board board;
    std::unique_ptr<std::atomic<bool>[]> done;
    // The largest and smallest sample of every finished job, for matching.
    std::vector<double> hi, lo;
    // Every job's phases before every MatchStride-th sample, five per row.
    std::vector<double> anchors;
    std::atomic<bool> stop{false};
    // The output block's pages that idle threads fault in ahead of the
    // samples (see HelpFault): the next chunk and the end.
    std::atomic<std::size_t> nextFault{0};
    std::size_t faultEnd = 0;
    bool hugePages = true; // asked for the output block and the working memory
    int reported = 0;      // steps reported through StepDone
    const fastsynth::Kernels* kernels = nullptr;
};

// The curves of one segment as its passes read them.
struct SegmentCurves
{
    const double* A0 = nullptr; // linear amplitude of frame p, and of frame p + 1
    const double* A1 = nullptr;
    const double* logA0 = nullptr; // the frames' amplitude curves
    const double* logA1 = nullptr;
    const double* D0 = nullptr; // distortion of frame p, and of frame p + 1
    const double* D1 = nullptr;
    bool blend = false;
    double ds = 0.0;
    double dm = 1.0;
    const double* F = nullptr;    // hertz per point
    const double* tops = nullptr; // the largest of every ChainPoints of them

    double Hz(int i) const { return F[i]; }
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

// Largest magnitude of the first n values (NaN where one is NaN), in eight
// chains the compiler makes one vector.
double Largest(const double* v, int n)
{
    double chain[8] = {};
    bool nan = false;
    int i = 0;
    for (; i + 8 <= n; i += 8)
        for (int j = 0; j < 8; ++j)
        {
            const double a = std::fabs(v[i + j]);
            chain[j] = a > chain[j] ? a : chain[j];
            nan |= a != a;
        }
    double m = 0.0;
    for (; i < n; ++i)
    {
        const double a = std::fabs(v[i]);
        m = a > m ? a : m;
        nan |= a != a;
    }
    for (const double c : chain)
        m = c > m ? c : m;
    return nan ? std::nan("") : m;
}

// The largest of the first n values (NaN where one is NaN).
double Top(const double* v, int n)
{
    double chain[8];
    std::fill(chain, chain + 8, -HUGE_VAL);
    bool nan = false;
    int i = 0;
    for (; i + 8 <= n; i += 8)
        for (int j = 0; j < 8; ++j)
        {
            chain[j] = v[i + j] > chain[j] ? v[i + j] : chain[j];
            nan |= v[i + j] != v[i + j];
        }
    double m = -HUGE_VAL;
    for (; i < n; ++i)
    {
        m = v[i] > m ? v[i] : m;
        nan |= v[i] != v[i];
    }
    for (const double c : chain)
        m = c > m ? c : m;
    return nan ? std::nan("") : m;
}

// The linear amplitudes of the frame of task t of sh.ampFrames, within a few
// units in the last place of the reference's, far inside what matching
// allows (the plain loop makes its own, exactly).
void MakeLinear(Shared& sh, int t)
{
    const Block& curve = sh.project->Frames[sh.ampFrames[t]].Amplitude;
    sh.kernels->exp10(curve.m_pData, Points,
                      sh.linearMemory + static_cast<std::size_t>(t) * Points);
}

// Makes the linear amplitudes of a frame nobody has taken; false when none is left.
bool HelpLinear(Shared& sh)
{
    const int t = sh.nextLinear.fetch_add(1);
    if (t >= static_cast<int>(sh.ampFrames.size())) return false;
    MakeLinear(sh, t);
    sh.linearDone.fetch_add(1, std::memory_order_release);
    return true;
}

// Returns once every frame's linear amplitudes are made, helping with them.
void EnsureLinear(Shared& sh)
{
    while (HelpLinear(sh))
        ;
    while (sh.linearDone.load(std::memory_order_acquire) < static_cast<int>(sh.ampFrames.size()))
        std::this_thread::yield();
}

// Faults in the next chunk of the output block's pages, so that the threads
// writing samples there find them mapped; false when none is left (or the
// system cannot). The pages keep what they hold: written ones are left
// alone, the others are mapped as the first write would map them.
bool HelpFault(Shared& sh)
{
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
    constexpr std::size_t Chunk = std::size_t{1} << 21;
    const std::size_t at = sh.nextFault.fetch_add(Chunk, std::memory_order_relaxed);
    if (at >= sh.faultEnd) return false;
    if (madvise(reinterpret_cast<void*>(at), std::min(Chunk, sh.faultEnd - at),
                MADV_POPULATE_WRITE) != 0)
        sh.nextFault.store(sh.faultEnd, std::memory_order_relaxed); // not here: give up
    return true;
#else
    (void)sh;
    return false;
#endif
}

// A job's frequency curve, as InterpolateCurve makes it point by point.
struct BlendedFrequency
{
    const double* X;
    const double* Y;
    bool blend;
    double ds, dm;

    BlendedFrequency(const Shared& sh, const Job& job)
        : X(sh.project->Frames[job.from].Frequency.m_pData),
          Y(sh.project->Frames[job.to].Frequency.m_pData), blend(job.blend), ds(job.ds), dm(job.dm)
    {
    }
    double operator()(int i) const { return blend ? X[i] + ((Y[i] - X[i]) * ds) / dm : X[i]; }
};

// The hertz of every point of job j that one of its samples reads (0 for
// the others), and the largest of every ChainPoints of them. Where the job
// before has the same length, its hertz are made and a point's value is the
// same (the first step of a transition plays the curve the last one of the
// transition before ends with, as does the last frame), they are taken over
// instead of computed again.
void MakeHertz(Shared& sh, int j)
{
    const Job& job = sh.jobs[j];
    double* F = sh.hertzMemory + static_cast<std::size_t>(j) * Points;
    double* tops = sh.hertzTop.data() + static_cast<std::size_t>(j) * (Points / ChainPoints);
    const bool reuse = j > 0 && sh.jobs[j - 1].n == job.n &&
                       sh.hertzState[j - 1].load(std::memory_order_acquire) == 2;
    const BlendedFrequency z(sh, job), before(sh, reuse ? sh.jobs[j - 1] : job);
    const double* beforeF = F - Points;
    const bool everyPoint = job.n >= Points; // every point is read
    double lastZ = std::nan("");
    double lastF = 0.0;
    for (int c = 0; c < Points / ChainPoints; ++c)
    {
        double top = 0.0;
        for (int i = c * ChainPoints; i < (c + 1) * ChainPoints; ++i)
        {
            if (!everyPoint && RunStart(i + 1, job.n) == RunStart(i, job.n))
            {
                F[i] = 0.0; // no sample reads this point
                continue;
            }
            const double v = z(i);
            if (!(v == lastZ))
            {
                lastZ = v;
                lastF = reuse && before(i) == v ? beforeF[i] : LinearPoint(v);
            }
            F[i] = lastF;
            top = lastF > top || lastF != lastF ? lastF : top; // NaN stays
        }
        tops[c] = top;
    }
}

// Makes the hertz of job j unless another thread has taken them; true when
// this call made them.
bool TakeHertz(Shared& sh, int j)
{
    int expected = 0;
    if (!sh.hertzState[j].compare_exchange_strong(expected, 1)) return false;
    MakeHertz(sh, j);
    sh.hertzState[j].store(2, std::memory_order_release);
    return true;
}

// Makes the hertz of the next job nobody has taken; false when none is left.
// Helpers start from the last job, while the batches' owners make theirs
// from each batch's first one on, so that they seldom wait for each other.
bool HelpHertz(Shared& sh)
{
    const int jobCount = static_cast<int>(sh.jobs.size());
    for (int t; (t = sh.nextHertz.fetch_add(1)) < jobCount;)
    {
        const int j = jobCount - 1 - t;
        if (sh.jobs[j].n > 0 && TakeHertz(sh, j)) return true;
    }
    return false;
}

// The curves of job j, its hertz made (here or by another thread); true when
// every increment stays finite and below WideLimit and the amplitudes and
// weights stay far from overflowing.
bool LoadSegment(Shared& sh, int j, SegmentCurves& c)
{
    const Job& job = sh.jobs[j];
    const SoundFrame& from = sh.project->Frames[job.from];
    const SoundFrame& to = sh.project->Frames[job.to];
    c.A0 = sh.linA[job.from];
    c.A1 = sh.linA[job.to];
    c.logA0 = from.Amplitude.m_pData;
    c.logA1 = to.Amplitude.m_pData;
    c.D0 = from.Distortion.m_pData;
    c.D1 = to.Distortion.m_pData;
    c.blend = job.blend;
    c.ds = job.ds;
    c.dm = job.dm;
    c.F = sh.hertzMemory + static_cast<std::size_t>(j) * Points;
    c.tops = sh.hertzTop.data() + static_cast<std::size_t>(j) * (Points / ChainPoints);
    if (!TakeHertz(sh, j))
        while (sh.hertzState[j].load(std::memory_order_acquire) != 2)
            std::this_thread::yield();
    const double top = *std::max_element(c.tops, c.tops + Points / ChainPoints,
                                         [](double a, double b)
                                         {
                                             return a < b || a != a; // NaN counts as the largest
                                         });
    // Blends of values within these limits stay far from overflowing, and so
    // do their products: the samples are finite as the reference's are.
    // (The comparisons are false for NaN.)
    const double amplitude = std::max(sh.largestA[job.from], sh.largestA[job.to]);
    const double weight = std::max(sh.largestD[job.from], sh.largestD[job.to]);
    return top * TermIncrement(HarmonicCount - 1) < WideLimit && amplitude < 1e150 && weight < 1e20;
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
            if (begin == end) continue; // no sample reads this point
            // The anchors within the run (a silent run keeps its phase).
            for (int k = (begin + MatchStride - 1) / MatchStride * MatchStride; k < end;
                 k += MatchStride)
                anchors[static_cast<std::size_t>(k / MatchStride) * HarmonicCount + r] = phase;
            const double f = c.Hz(i);
            if (f == 0.0) continue; // a silent point keeps both the sample and the phase
            const double x = LinearPoint(c.logA0[i]), y = LinearPoint(c.logA1[i]);
            const double a = c.blend ? x + ((y - x) * c.ds) / c.dm : x;
            double w[HarmonicCount - 1];
            c.Weights(i, w);
            for (int k = begin; k < end; ++k)
            {
                double v = std::sin(phase) * a;
                if (r > 0) v = w[r - 1] * v;
                samples[k] += v;
                phase = std::fmod(phase + f * inc, TwoPi);
                // The next anchor may lie within the run.
                if ((k + 1) % MatchStride == 0 && k + 1 < end)
                    anchors[static_cast<std::size_t>((k + 1) / MatchStride) * HarmonicCount + r] =
                        phase;
            }
        }
    }
}

// One step of the reference's accumulator, fmod(phase + d, 2*pi), for sums
// below 4 * 2*pi: the subtractions are exact (Sterbenz).
inline double Step(double phase, double d)
{
    double s = phase + d;
    if (s >= 2.0 * TwoPi) s -= 2.0 * TwoPi;
    if (s >= TwoPi) s -= TwoPi;
    return s;
}

// Points of a stretch for a batch whose longest segment has n samples: a
// power of two, so that a stretch holds at most MaxStretch samples.
int StretchPoints(int n)
{
    const int most = (n + Points - 1) / Points; // samples of a point, at most
    int p = 1;
    while (p * 2 * most <= MaxStretch && p * 2 <= PointBlock)
        p *= 2;
    return p;
}

// A batch whose accumulators have run: what its samples are made from, and
// the pieces of that work (a block of points of a lane, or of lanes of equal
// length made together), which any thread may take.
struct Published
{
    struct Task
    {
        int lane;  // the first lane
        int lanes; // lanes made together (1: one by one)
        int first; // the block's first point
    };
    SegmentCurves curves[Lanes];
    int job[Lanes] = {};
    int stride = 1;                  // elements of a row of F and anchors
    int every = 1;                   // points of a stretch
    int count = 0;                   // stretches of a pass
    const double* anchors = nullptr; // [pass][stretch][lane] phases
    std::vector<Task> tasks;
    std::vector<double> hi, lo; // the extremes each task found, 8 per task
    int next = 0;               // the next task to take (under the shared lock)
    std::atomic<int> ready{0};  // points the last pass has passed: blocks below are ready
    std::atomic<int> running{0};
    std::atomic<int> finished{0};
    std::atomic<bool> complete{true};
};

// One thread's batch buffers.
class Worker
{
public:
    // The doubles of working memory a worker of this rendering takes.
    static std::size_t Doubles(const Shared& sh)
    {
        const std::size_t stretches = Points / StretchPoints(std::max(1, sh.longest));
        return HarmonicCount * stretches * sh.widest + 32 + 6 * PointBlock +
               3 * HarmonicCount * PointBlock + 6 * StretchStride + 6 * 8 * PointBlock +
               (MaxStretch + 8) * 8;
    }

    // memory: Doubles(sh) of them, for this worker alone.
    Worker(Shared& sh, Board& board, double* memory)
        : m_sh(sh), m_board(board), m_stretches(Points / StretchPoints(std::max(1, sh.longest)))
    {
        double* p = memory;
        m_anchors = p;
        p += static_cast<std::size_t>(HarmonicCount) * m_stretches * sh.widest + 16;
        m_step = p;
        m_amp = p + PointBlock;
        m_wPoint = p + 2 * PointBlock;
        p += 6 * PointBlock;
        m_gathered = p;
        m_phasors = p + HarmonicCount * PointBlock;
        p += 3 * HarmonicCount * PointBlock;
        m_theta = p;
        m_ampOut = p + StretchStride;
        m_weights = p + 2 * StretchStride;
        p += 6 * StretchStride;
        m_laneStep = p;
        m_laneAmp = p + 8 * PointBlock;
        m_laneWeights = p + 16 * PointBlock;
        p += 6 * 8 * PointBlock;
        m_stage = p;
        // Lanes past a group's own are read too (their samples are dropped):
        // values that are numbers, not what the memory held before.
        std::fill(m_laneStep, m_stage, 0.0);
    }

    // Takes batches and tasks until none is left; returns once no other
    // thread can still be reading this worker's buffers.
    template <class Poll> void Run(Poll&& poll)
    {
        const int batchCount = static_cast<int>(m_sh.batches.size());
        while (!m_sh.stop.load(std::memory_order_relaxed))
        {
            if (RunTask())
            {
                poll();
                continue;
            }
            const bool mine = m_pub.complete.load(std::memory_order_acquire);
            if (mine && m_sh.nextBatch.load(std::memory_order_relaxed) < batchCount)
            {
                // Counted as being prepared before it is taken, so that no
                // thread finds everything idle in between.
                m_sh.preparing.fetch_add(1);
                const int b = m_sh.nextBatch.fetch_add(1);
                if (b < batchCount) RunBatch(m_sh.batches[b], poll);
                m_sh.preparing.fetch_sub(1);
                continue;
            }
            // For a batch another thread has taken, or ahead of the samples.
            if (HelpHertz(m_sh) || HelpLinear(m_sh) || HelpFault(m_sh)) continue;
            if (mine && Idle()) break;
            poll();
            std::this_thread::yield();
        }
        // Stopped or done: off the board, so that no task of this batch starts
        // again, and the tasks others took from it end first.
        {
            std::lock_guard<std::mutex> hold(m_board.lock);
            auto& list = m_board.batches;
            list.erase(std::remove(list.begin(), list.end(), &m_pub), list.end());
        }
        while (m_pub.running.load(std::memory_order_acquire) > 0)
            std::this_thread::yield();
    }

private:
    // No batch is left to take or being prepared, and none is on the board.
    bool Idle()
    {
        if (m_sh.nextBatch.load() < static_cast<int>(m_sh.batches.size()) ||
            m_sh.preparing.load() > 0)
            return false;
        std::lock_guard<std::mutex> hold(m_board.lock);
        return m_board.batches.empty() && m_sh.preparing.load() == 0;
    }

    // Marks job j done with its extremes.
    void Finish(int j, const double* hi, const double* lo)
    {
        m_sh.hi[j] = *std::max_element(hi, hi + 8);
        m_sh.lo[j] = *std::min_element(lo, lo + 8);
        m_sh.done[j].store(true, std::memory_order_release);
    }

    // A job the kernels do not take, by the plain loop.
    void Plain(int j, const SegmentCurves& c)
    {
        const Job& job = m_sh.jobs[j];
        RenderPlain(m_sh, job, c, m_sh.anchors.data() + job.anchorAt * HarmonicCount);
        if (m_sh.stop.load(std::memory_order_relaxed)) return; // stopped within: not done
        double hi[8], lo[8];
        std::fill(hi, hi + 8, -HUGE_VAL);
        std::fill(lo, lo + 8, HUGE_VAL);
        m_sh.kernels->extremes(m_sh.out + job.start, job.n, hi, lo);
        Finish(j, hi, lo);
    }

    template <class Poll> void RunBatch(const Batch& batch, Poll&& poll)
    {
        const fastsynth::Kernels& kernels = *m_sh.kernels;
        // The lanes: the batch's jobs with samples that the kernels take.
        int lanes = 0;
        double n[Lanes] = {};
        for (int j = batch.first; j < batch.first + batch.count; ++j)
        {
            const Job& job = m_sh.jobs[j];
            if (job.n == 0)
            {
                m_sh.done[j].store(true, std::memory_order_release);
                continue;
            }
            SegmentCurves& c = m_pub.curves[lanes];
            if (LoadSegment(m_sh, j, c) && job.n <= MaxFastSamples)
            {
                m_pub.job[lanes] = j;
                n[lanes++] = job.n;
                continue;
            }
            Plain(j, c);
            if (m_sh.stop.load(std::memory_order_relaxed)) return;
        }
        if (lanes == 0) return;
        const int stride = lanes; // of the anchors' rows
        const int longest = static_cast<int>(*std::max_element(n, n + lanes));
        m_pub.every = StretchPoints(longest);
        m_pub.count = Points / m_pub.every;
        m_pub.stride = stride;
        m_pub.anchors = m_anchors;
        const int steps = (longest + Points - 1) / Points;
        const int shortest = static_cast<int>(*std::min_element(n, n + lanes));
        const int always = shortest / Points; // every point of every lane has as many samples

        // The lanes' hertz, and the largest of every ChainPoints points of
        // all lanes, so that the longer remainder is taken only where an
        // increment may need it.
        const double* rows[Lanes];
        for (int l = 0; l < Lanes; ++l)
            rows[l] = l < lanes ? m_pub.curves[l].F : NoHertz;
        double tops[Points / ChainPoints];
        for (int b = 0; b < Points / ChainPoints; ++b)
        {
            tops[b] = 0.0;
            for (int l = 0; l < lanes; ++l)
                tops[b] = std::max(tops[b], m_pub.curves[l].tops[b]);
        }

        // The accumulators through the five passes, keeping the anchors. The
        // samples' tasks go on the board as the last pass starts: a block's
        // task may start once that pass has passed it.
        double phase[Lanes] = {};
        for (int r = 0; r < HarmonicCount; ++r)
        {
            if (r == HarmonicCount - 1) Publish(n, lanes);
            const double inc = TermIncrement(r);
            double* anchors = m_anchors + static_cast<std::size_t>(r) * m_pub.count * stride;
            for (int b = 0; b < Points / ChainPoints; ++b)
            {
                const double largest = tops[b] * inc;
                kernels.pointChain(phase, n, rows, stride, b * ChainPoints, (b + 1) * ChainPoints,
                                   inc, lanes, always, steps,
                                   largest < TwoPi         ? 1
                                   : largest < 2.0 * TwoPi ? 2
                                                           : 3,
                                   anchors, m_pub.every);
                if (r == HarmonicCount - 1)
                    m_pub.ready.store((b + 1) * ChainPoints, std::memory_order_release);
                if (b % (PollPoints / ChainPoints) == 0) poll();
                if (m_sh.stop.load(std::memory_order_relaxed)) return;
            }
        }
        // The anchors kept for matching: lanes of equal length together.
        for (int l = 0; l < lanes;)
        {
            int g = 1;
            while (l + g < lanes && g < Lanes && n[l + g] == n[l])
                ++g;
            if (g > 1)
                KeepAnchorsTogether(l, g, rows);
            else
                KeepAnchors(l);
            l += g;
        }
    }

    // Puts the samples of the batch's lanes on the board as tasks, block by
    // block of points: runs of consecutive lanes of equal length, up to a
    // vector of them, together where they fill at least half a vector, the
    // others one by one.
    void Publish(const double* n, int lanes)
    {
        EnsureLinear(m_sh); // the tasks read them
        m_pub.tasks.clear();
        const int width = m_sh.kernels->width;
        for (int first = 0; first < Points; first += PointBlock)
            for (int l = 0; l < lanes;)
            {
                int g = 1;
                while (l + g < lanes && g < width && n[l + g] == n[l])
                    ++g;
                const bool together = g >= 2 && 2 * g >= width;
                for (int q = l; q < l + g; q += together ? g : 1)
                    m_pub.tasks.push_back(Published::Task{q, together ? g : 1, first});
                l += g;
            }
        m_pub.hi.assign(m_pub.tasks.size() * 8, -HUGE_VAL);
        m_pub.lo.assign(m_pub.tasks.size() * 8, HUGE_VAL);
        m_pub.finished.store(0, std::memory_order_relaxed);
        m_pub.ready.store(0, std::memory_order_relaxed);
        m_pub.complete.store(false, std::memory_order_relaxed);
        std::lock_guard<std::mutex> hold(m_board.lock);
        m_pub.next = 0;
        m_board.batches.push_back(&m_pub);
    }

    // Takes a task of any published batch and makes it; false when none is left.
    bool RunTask()
    {
        Published* pub = nullptr;
        int t = 0;
        {
            std::lock_guard<std::mutex> hold(m_board.lock);
            for (Published* p : m_board.batches)
                if (p->next < static_cast<int>(p->tasks.size()) &&
                    p->tasks[p->next].first + PointBlock <=
                        p->ready.load(std::memory_order_acquire))
                {
                    pub = p;
                    t = p->next++;
                    p->running.fetch_add(1, std::memory_order_relaxed);
                    break;
                }
        }
        if (pub == nullptr) return false;
        const Published::Task& task = pub->tasks[t];
        double* hi = pub->hi.data() + static_cast<std::size_t>(t) * 8;
        double* lo = pub->lo.data() + static_cast<std::size_t>(t) * 8;
        if (task.lanes > 1)
            SynthesizeTogether(*pub, task.lane, task.lanes, task.first, hi, lo);
        else
            Synthesize(*pub, task.lane, task.first, hi, lo);
        if (pub->finished.fetch_add(1, std::memory_order_acq_rel) + 1 ==
            static_cast<int>(pub->tasks.size()))
            Complete(*pub);
        pub->running.fetch_sub(1, std::memory_order_release);
        return true;
    }

    // The last task of a batch is made: its segments reported done, the
    // batch taken off the board.
    void Complete(Published& pub)
    {
        double hi[Lanes][8], lo[Lanes][8];
        for (int l = 0; l < Lanes; ++l)
        {
            std::fill(hi[l], hi[l] + 8, -HUGE_VAL);
            std::fill(lo[l], lo[l] + 8, HUGE_VAL);
        }
        int lanes = 0;
        for (std::size_t t = 0; t < pub.tasks.size(); ++t)
        {
            const Published::Task& task = pub.tasks[t];
            for (int e = 0; e < 8; ++e)
            {
                // Together: element q is lane q's; alone: all eight are the lane's.
                const int l = task.lanes > 1 ? task.lane + e : task.lane;
                if (task.lanes > 1 && e >= task.lanes) break;
                hi[l][e] = std::max(hi[l][e], pub.hi[t * 8 + e]);
                lo[l][e] = std::min(lo[l][e], pub.lo[t * 8 + e]);
                lanes = std::max(lanes, l + 1);
            }
        }
        for (int l = 0; l < lanes; ++l)
            Finish(pub.job[l], hi[l], lo[l]);
        {
            std::lock_guard<std::mutex> hold(m_board.lock);
            auto& list = m_board.batches;
            list.erase(std::remove(list.begin(), list.end(), &pub), list.end());
        }
        pub.complete.store(true, std::memory_order_release);
    }

    // Pass r's phase before point s * every of lane l.
    static double Anchor(const Published& pub, int l, int r, int s)
    {
        return pub.anchors[(static_cast<std::size_t>(r) * pub.count + s) * pub.stride + l];
    }

    // The anchors kept for matching, every MatchStride samples of lane l:
    // the accumulator replayed from the anchor of the stretch before.
    void KeepAnchors(int l)
    {
        const Job& job = m_sh.jobs[m_pub.job[l]];
        const SegmentCurves& c = m_pub.curves[l];
        double* kept = m_sh.anchors.data() + job.anchorAt * HarmonicCount;
        for (int K = 0; K < job.n; K += MatchStride)
        {
            const int point =
                static_cast<int>(static_cast<std::int64_t>(K) * Points / job.n); // holds sample K
            const int s = point / m_pub.every;
            for (int r = 0; r < HarmonicCount; ++r)
            {
                const double inc = TermIncrement(r);
                double p = Anchor(m_pub, l, r, s);
                for (int i = s * m_pub.every, k = RunStart(i, job.n); k < K; ++i)
                {
                    const double d = c.Hz(i) * inc;
                    for (const int end = std::min(RunStart(i + 1, job.n), K); k < end; ++k)
                        p = Step(p, d);
                }
                kept[static_cast<std::size_t>(K / MatchStride) * HarmonicCount + r] = p;
            }
        }
    }

    // KeepAnchors for the g lanes from l0 on, all of the same length, with the
    // accumulator kernel: from the stretch's anchors through the points
    // before the one that holds sample K, then through that one's samples
    // before K.
    void KeepAnchorsTogether(int l0, int g, const double* const* rows)
    {
        const fastsynth::Kernels& kernels = *m_sh.kernels;
        const int n = m_sh.jobs[m_pub.job[l0]].n;
        double count[Lanes] = {};
        std::fill(count, count + g, static_cast<double>(n));
        const double* laneRows[Lanes];
        for (int q = 0; q < Lanes; ++q)
            laneRows[q] = q < g ? rows[l0 + q] : NoHertz;
        double unused[Lanes + 16];
        for (int K = 0; K < n; K += MatchStride)
        {
            const int point =
                static_cast<int>(static_cast<std::int64_t>(K) * Points / n); // holds sample K
            const int s = point / m_pub.every;
            const int within = K - RunStart(point, n); // samples of that point before K
            for (int r = 0; r < HarmonicCount; ++r)
            {
                const double inc = TermIncrement(r);
                double phase[Lanes] = {};
                for (int q = 0; q < g; ++q)
                    phase[q] = Anchor(m_pub, l0 + q, r, s);
                const int steps = (n + Points - 1) / Points;
                kernels.pointChain(phase, count, laneRows, Lanes, s * m_pub.every, point, inc, g,
                                   n / Points, steps, 3, unused, Points);
                kernels.pointChain(phase, count, laneRows, Lanes, point, point + 1, inc, g, within,
                                   within, 3, unused, Points);
                for (int q = 0; q < g; ++q)
                    m_sh.anchors[(m_sh.jobs[m_pub.job[l0 + q]].anchorAt + K / MatchStride) *
                                     HarmonicCount +
                                 r] = phase[q];
            }
        }
    }

    // The samples of lane l's segment at the points first .. first +
    // PointBlock - 1 from its anchors; its extremes folded into hi, lo.
    void Synthesize(const Published& pub, int l, int first, double* hi, double* lo)
    {
        const fastsynth::Kernels& kernels = *m_sh.kernels;
        const Job& job = m_sh.jobs[pub.job[l]];
        const SegmentCurves& c = pub.curves[l];
        double* out = m_sh.out + job.start;
        // Per point: the fundamental's advance per sample, the amplitude and
        // the weights (a silent point adds nothing and keeps the phases).
        // Amplitudes and weights are blended by a product with s / m, within
        // a unit or two in the last place of the reference's, far inside the
        // difference that matching allows.
        kernels.pointValues(c.F + first, 1, c.A0 + first, c.A1 + first, c.D0 + first, c.D1 + first,
                            c.blend ? c.ds / c.dm : 0.0, TermIncrement(0), PointBlock, m_step,
                            m_amp, m_wPoint, PointBlock);
        // The cosines and sines of the block's anchors: [cos of pass 0..4][sin of pass 0..4].
        const int s0 = first / pub.every, count = PointBlock / pub.every;
        for (int r = 0; r < HarmonicCount; ++r)
            for (int t = 0; t < count; ++t)
                m_gathered[r * count + t] = Anchor(pub, l, r, s0 + t);
        kernels.sincos(m_gathered, HarmonicCount * count, m_phasors,
                       m_phasors + HarmonicCount * count);
        for (int t = 0; t < count; ++t)
        {
            const int point = (s0 + t) * pub.every;
            const int samples = kernels.expandTerms(
                m_step + (point - first), m_amp + (point - first), m_wPoint + (point - first),
                PointBlock, point, point + pub.every, job.n, m_theta, m_ampOut, m_weights,
                StretchStride);
            if (samples > 0)
                kernels.terms(m_theta, m_ampOut, m_weights, StretchStride, m_phasors + t, count,
                              out + RunStart(point, job.n), samples, hi, lo);
        }
    }

    // The same for the g lanes from l0 on, all of the same length, made
    // together (a lane of the vector each); lane l0 + q's extremes go to
    // hi[q], lo[q].
    void SynthesizeTogether(const Published& pub, int l0, int g, int first, double* hi, double* lo)
    {
        const fastsynth::Kernels& kernels = *m_sh.kernels;
        const int width = kernels.width;
        const int n = m_sh.jobs[pub.job[l0]].n;
        double* out[8];
        // Per lane and point, as Synthesize makes them; weights [term][lane][point].
        for (int q = 0; q < g; ++q)
        {
            const SegmentCurves& c = pub.curves[l0 + q];
            kernels.pointValues(c.F + first, 1, c.A0 + first, c.A1 + first, c.D0 + first,
                                c.D1 + first, c.blend ? c.ds / c.dm : 0.0, TermIncrement(0),
                                PointBlock, m_laneStep + q * PointBlock, m_laneAmp + q * PointBlock,
                                m_laneWeights + q * PointBlock, width * PointBlock);
        }
        for (int s = first / pub.every; s < (first + PointBlock) / pub.every; ++s)
        {
            const int point = s * pub.every;
            const int at = RunStart(point, n);
            for (int q = 0; q < g; ++q)
                out[q] = m_sh.out + m_sh.jobs[pub.job[l0 + q]].start + at;
            kernels.syncTerms(m_laneStep + (point - first), m_laneAmp + (point - first),
                              m_laneWeights + (point - first), PointBlock, point, point + pub.every,
                              n, pub.anchors + static_cast<std::size_t>(s) * pub.stride + l0,
                              pub.count * pub.stride, out, g, hi, lo, m_stage);
        }
    }

    Shared& m_sh;
    Board& m_board;
    int m_stretches;    // stretches of a pass, at most
    Published m_pub;    // the batch this worker ran the accumulators of
    double* m_anchors;  // [pass][stretch][lane] phases
    double* m_step;     // per point of a block: the fundamental's advance per sample,
    double* m_amp;      // the amplitude,
    double* m_wPoint;   // and the weights of terms 1..4, rows of PointBlock
    double* m_gathered; // a block's anchors of one lane
    double* m_phasors;  // their cosines and sines
    double* m_theta;    // per sample of a stretch: the fundamental's advance,
    double* m_ampOut;   // the amplitude,
    double* m_weights;  // and the weights of terms 1..4, rows of StretchStride
    double* m_laneStep; // per lane and point of a block: what m_step, m_amp and
    double* m_laneAmp;  // m_wPoint hold for one segment, lanes of a vector together
    double* m_laneWeights;
    double* m_stage; // samples of a stretch, a row of a vector's lanes each
};

// One thread's share of the rendering. The calling thread also asks abort
// and reports steps between its chunks through poll.
template <class Poll> void Work(Shared& sh, int index, Poll&& poll)
{
    auto worker = std::make_unique<Worker>(
        sh, sh.board, sh.workerMemory + static_cast<std::size_t>(index) * Worker::Doubles(sh));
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
    }
    sh.anchors.assign(rows * HarmonicCount, 0.0);
    sh.hertzState = std::make_unique<std::atomic<int>[]>(jobCount);
    for (int j = 0; j < jobCount; ++j)
        sh.hertzState[j].store(0, std::memory_order_relaxed);
    sh.hertzTop.assign(static_cast<std::size_t>(jobCount) * (Points / ChainPoints), 0.0);
    sh.hi.assign(jobCount, -HUGE_VAL);
    sh.lo.assign(jobCount, HUGE_VAL);
    sh.kernels = &fastsynth::BestKernels();

    threads = std::max(1, std::min(threads, jobCount));
    // Batches of consecutive jobs, enough for every thread where that leaves
    // a vector's worth in each (their samples are shared out anyway), of
    // lengths close enough that lanes seldom idle.
    const int size =
        std::clamp(std::max((jobCount + threads - 1) / threads, sh.kernels->width), 1, Lanes);
    int shortest = 0, longest = 0;
    for (int j = 0; j < jobCount; ++j)
    {
        const int n = sh.jobs[j].n;
        const bool kernel = n > 0 && n <= MaxFastSamples;
        const bool fits =
            !kernel || longest == 0 || (std::max(longest, n) <= Tolerance * std::min(shortest, n));
        if (sh.batches.empty() || sh.batches.back().count == size || !fits)
        {
            sh.batches.push_back(Batch{j, 0});
            shortest = longest = 0;
        }
        ++sh.batches.back().count;
        if (kernel)
        {
            shortest = longest == 0 ? n : std::min(shortest, n);
            longest = std::max(longest, n);
            sh.longest = std::max(sh.longest, n);
        }
        sh.widest = std::max(sh.widest, sh.batches.back().count);
    }

    const int linearTasks = static_cast<int>(sh.ampFrames.size());
    // One piece of memory for all working data, handed back once the other
    // threads have ended (unmapping while they run interrupts every one).
    const std::size_t linearDoubles = static_cast<std::size_t>(linearTasks) * Points;
    const std::size_t hertzDoubles = static_cast<std::size_t>(jobCount) * Points;
    const std::size_t workerDoubles = Worker::Doubles(sh);
    sh.memory = std::make_unique<Scratch>(linearDoubles + hertzDoubles + workerDoubles * threads,
                                          sh.hugePages);
    sh.linearMemory = sh.memory->Data();
    sh.hertzMemory = sh.linearMemory + linearDoubles;
    sh.workerMemory = sh.hertzMemory + hertzDoubles;
    for (int t = 0; t < linearTasks; ++t)
    {
        const int frame = sh.ampFrames[t];
        sh.linA[frame] = sh.linearMemory + static_cast<std::size_t>(t) * Points;
        // 10 to the largest point: the largest linear amplitude, but for a
        // rounding (ToLinear is increasing).
        const double top = Top(sh.project->Frames[frame].Amplitude.m_pData, Points);
        sh.largestA[frame] = top != top ? top : LinearPoint(top);
        sh.largestD[frame] = Largest(sh.project->Frames[frame].Distortion.m_pData, Points);
    }

    int reported = 0;
    auto report = [&]
    {
        while (reported < sh.transitions && sh.done[reported].load(std::memory_order_acquire))
        {
            ++reported;
            if (stepDone) stepDone();
        }
    };
    auto poll = [&]
    {
        if (!sh.stop.load(std::memory_order_relaxed) && aborted && aborted()) sh.stop.store(true);
        if (!sh.stop.load(std::memory_order_relaxed)) report();
    };

    std::atomic<int> running{threads - 1};
    ThreadPool::Instance().Start(threads - 1,
                                 [&sh, &running](int t)
                                 {
                                     Work(sh, t, [] {});
                                     running.fetch_sub(1, std::memory_order_release);
                                 });
    Work(sh, 0, poll);
    // The others end at about the same time, having nothing left to take.
    for (auto waited = std::chrono::steady_clock::now();
         running.load(std::memory_order_acquire) > 0;)
    {
        poll();
        if (std::chrono::steady_clock::now() - waited < std::chrono::milliseconds(2))
            std::this_thread::yield();
        else
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    if (threads > 1)
    {
        // Handed back by a thread of the pool, which has just ended its
        // share: the system's freeing of the pages (a good part of a
        // millisecond for a few MiB) need not delay the caller.
        Scratch* memory = sh.memory.release();
        ThreadPool::Instance().Start(1, [memory](int) { delete memory; });
    }
    sh.memory.reset();

    bool all = true;
    for (int j = 0; j < jobCount; ++j)
        all = all && sh.done[j].load();
    if (all) report();
    sh.reported = reported;
    return all;
}

// The loudest magnitude of a complete rendering from its segments' extremes,
// as a wave signal scales it; NaN where they do not tell it (a value that is
// not finite, or a first sample that is not a number, which the scale of a
// wave signal takes as its largest and smallest value).
double PeakOfExtremes(const Shared& sh, const Block& out)
{
    const double hi = *std::max_element(sh.hi.begin(), sh.hi.end());
    const double lo = *std::min_element(sh.lo.begin(), sh.lo.end());
    const double peak = std::max(hi, -lo);
    return std::isfinite(peak) && out.GetSize() > 0 && !std::isnan(out.m_pData[0]) ? peak
                                                                                   : std::nan("");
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

    if (threads == 0)
    {
        // Small renderings gain nothing from more than four threads; large
        // ones take every processor the process may use.
        const int usable = UsableProcessors();
        threads = total < 300000 ? 1 : total < 16000000 ? 4 : usable;
        threads = std::min(threads, usable);
    }
    if (threads > 1)
    {
        // Threads without work while the accumulators run fault the block's
        // pages in, whole pages from the one that holds the first sample.
        const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        const auto begin = reinterpret_cast<std::uintptr_t>(out.m_pData);
        sh.nextFault.store(begin & ~(page - 1));
        sh.faultEnd = begin + static_cast<std::size_t>(total) * sizeof(double);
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
    if (sh.done[sh.transitions].load())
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
constexpr double SampleRelativeError = 0x1p-36;

FastSynthesisEngine::FastSynthesisEngine(const SoundProject& project)
    : SynthesisEngine(project), m_dMatchShare(SampleRelativeError)
{
}

void FastSynthesisEngine::SetThreadCount(int iThreads)
{
    m_iThreads = std::max(0, iThreads);
}

void FastSynthesisEngine::SetHugePages(bool bHuge)
{
    m_bHugePages = bHuge;
}

std::int64_t FastSynthesisEngine::WorkingMemory(int steps) const
{
    if (!CurvesAsExpected(m_Project)) return SynthesisEngine::WorkingMemory(steps);
    // Every segment keeps its hertz, the top of its passes, extremes and
    // flags besides its job; the anchors kept for matching take five phases
    // every MatchStride samples of each segment; every thread has its own
    // stretches of the widest batch; the linear amplitudes one curve a frame.
    constexpr std::int64_t PerJob =
        sizeof(double) * (Points + Points / ChainPoints + 2) + sizeof(Job) + 8;
    constexpr std::int64_t PerThread =
        sizeof(double) *
        (HarmonicCount * Points * Lanes + 6 * PointBlock + 3 * HarmonicCount * PointBlock +
         6 * StretchStride + 6 * 8 * PointBlock + (MaxStretch + 8) * 8 + 32);
    const std::int64_t jobs = 5 * static_cast<std::int64_t>(std::max(0, steps)) + 1;
    const std::int64_t anchors =
        sizeof(double) * HarmonicCount * (jobs + TotalLength64(steps) / MatchStride + 1);
    const std::int64_t threads = m_iThreads > 0 ? m_iThreads : 8;
    return jobs * PerJob + anchors + threads * PerThread + FrameCount * Points * sizeof(double);
}

const char* FastSynthesisEngine::KernelName()
{
    return fastsynth::BestKernels().name;
}

double FastSynthesisEngine::RelativeError()
{
    return SampleRelativeError;
}

void FastSynthesisEngine::SetSixteenBitMatching(bool bMatch)
{
    m_bMatch = bMatch;
}

void FastSynthesisEngine::SetMatchingShare(double dShare)
{
    m_dMatchShare = std::max(dShare, SampleRelativeError);
}

bool FastSynthesisEngine::RenderFrame(int iIndex, Block& out)
{
    m_dRenderedPeak = std::nan("");
    if (iIndex < 0 || iIndex >= FrameCount) return false;
    if (!CurvesAsExpected(m_Project)) return SynthesisEngine::RenderFrame(iIndex, out);
    const std::int64_t n = SamplesOf(m_Project.Frames[iIndex].Duration);
    if (n == 0 || n > INT_MAX) return false;

    out.Resize(static_cast<int>(n));
    Shared sh;
    sh.project = &m_Project;
    sh.hugePages = m_bHugePages;
    sh.out = out.m_pData;
    sh.ampFrames = {iIndex};
    Job job;
    job.n = static_cast<int>(n);
    job.from = job.to = iIndex;
    sh.jobs.push_back(job);
    if (!RunJobs(sh, 1, AbortRequested, nullptr)) return false;
    if (m_bMatch)
        MatchSixteenBitFrame(out, iIndex, m_dMatchShare, &sh.anchors, MatchStride, 1,
                             &m_dRenderedPeak);
    else
        m_dRenderedPeak = PeakOfExtremes(sh, out);
    return true;
}

Block FastSynthesisEngine::Render(int steps)
{
    m_dRenderedPeak = std::nan("");
    m_iSoundingLength = 0;
    const std::int64_t total = TotalLength64(steps);
    if (total > INT_MAX) return Block(); // refused by CheckRenderable
    if (!CurvesAsExpected(m_Project)) return SynthesisEngine::Render(steps);

    // The segments in the order of the output, then the last frame.
    Shared sh;
    sh.project = &m_Project;
    sh.hugePages = m_bHugePages;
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
    if (total == 0) return Block(0);

    for (int f = 0; f < FrameCount; ++f)
        if (steps > 0 || f == FrameCount - 1) sh.ampFrames.push_back(f);
    bool completed = false;
    Block out =
        RenderJobs(sh, total, m_iThreads, AbortRequested, StepDone, completed, m_iSoundingLength);
    if (completed && m_bMatch)
        MatchSixteenBit(out, steps, m_dMatchShare, sh.hi, sh.lo, &sh.anchors, MatchStride,
                        m_iThreads, &m_dRenderedPeak);
    else
        m_dRenderedPeak = PeakOfExtremes(sh, out); // of what a stop kept, too
    return out;
}
