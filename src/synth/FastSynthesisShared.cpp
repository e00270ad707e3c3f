// SPDX-License-Identifier: GPL-3.0-or-later
#include "FastSynthesisShared.h"

#include "PageMemory.h"
#include "ReferenceRuns.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <thread>

#if defined(__unix__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace fastrender
{

const double NoHertz[Points] = {};

Scratch::Scratch(std::size_t doubles, bool hugePages, bool populate)
    : m_bytes(doubles * sizeof(double))
{
#if defined(__unix__)
    if (m_bytes >= MappedScratch)
    {
        constexpr std::size_t Huge = std::size_t{1} << 21;
        m_mappedBytes = hugePages ? m_bytes + Huge : m_bytes;
        void* p = mmap(nullptr, m_mappedBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                       -1, 0);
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
    constexpr std::size_t Huge = std::size_t{1} << 21;
    if (populate && hugePages && m_bytes >= Huge && m_bytes <= PopulateAtOnce)
    {
        // All of it at once, from a 2 MiB boundary: a huge page or two
        // instead of a fault for every 4 KiB (0.2 ms against 1.1 ms for the
        // 2.2 MB of a rendering of six 2.5 s frames, 3 steps, in a fresh
        // process here).
        m_data = static_cast<double*>(::operator new(m_bytes, std::align_val_t{Huge}));
        m_aligned = true;
        AdviseHugePages(m_data, m_bytes);
        Populate(m_data, m_bytes);
        return;
    }
    m_data = new double[doubles];
    if (populate && m_bytes <= PopulateAtOnce) Populate(m_data, m_bytes); // all of it is used
}

Scratch::~Scratch()
{
#if defined(__unix__)
    if (m_map != nullptr)
    {
        munmap(m_map, m_mappedBytes);
        return;
    }
#endif
    if (m_aligned)
        ::operator delete(m_data, std::align_val_t{std::size_t{1} << 21});
    else
        delete[] m_data;
}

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
static void MakeLinear(Shared& sh, int t)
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
    if (!Populate(reinterpret_cast<void*>(at), std::min(Chunk, sh.faultEnd - at)))
        sh.nextFault.store(sh.faultEnd, std::memory_order_relaxed); // not here: give up
    return true;
#else
    (void)sh;
    return false;
#endif
}

// A job's frequency curve, as InterpolateCurve makes it point by point.
namespace
{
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
} // namespace

// Returns once the hertz of job j are made, making them here unless another
// thread has taken them.
static void EnsureHertz(Shared& sh, int j)
{
    if (!TakeHertz(sh, j))
        while (sh.hertzState[j].load(std::memory_order_acquire) != 2)
            std::this_thread::yield();
}

// The hertz of every point of job j that one of its samples reads (0 for
// the others), and the largest of every ChainPoints of them. Where the job
// before has the same length and the same curve at every point (the first
// step of a transition plays the curve the last one of the transition before
// ends with, as does the last frame), job j reads its hertz (made first if
// need be: waits go only to earlier jobs, so never in a circle). Where only
// some points are the same and its hertz are made, those are taken over
// instead of computed again.
static void MakeHertz(Shared& sh, int j)
{
    const Job& job = sh.jobs[j];
    const BlendedFrequency z(sh, job);
    if (j > 0 && sh.jobs[j - 1].n == job.n)
    {
        const BlendedFrequency previous(sh, sh.jobs[j - 1]);
        int i = 0;
        while (i < Points && z(i) == previous(i)) // false for NaN: computed apart then
            ++i;
        if (i == Points)
        {
            EnsureHertz(sh, j - 1);
            sh.hertzOf[j] = sh.hertzOf[j - 1];
            sh.topsOf[j] = sh.topsOf[j - 1];
            return;
        }
    }
    double* F = sh.hertzMemory + static_cast<std::size_t>(j) * Points;
    double* tops = sh.hertzTop.data() + static_cast<std::size_t>(j) * (Points / ChainPoints);
    sh.hertzOf[j] = F;
    sh.topsOf[j] = tops;
    const bool reuse = j > 0 && sh.jobs[j - 1].n == job.n &&
                       sh.hertzState[j - 1].load(std::memory_order_acquire) == 2;
    const BlendedFrequency before(sh, reuse ? sh.jobs[j - 1] : job);
    const double* beforeF = reuse ? sh.hertzOf[j - 1] : F;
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
    if (sh.smoothJoins)
        SynthesisEngine::JoinAdvance(sh.hertzOf[j], Points, sh.jobs[j].n,
                                     sh.advance.data() +
                                         static_cast<std::size_t>(j) * HarmonicCount);
    sh.hertzState[j].store(2, std::memory_order_release);
    return true;
}

const double* JoinedPhases(Shared& sh, int j)
{
    std::lock_guard<std::mutex> hold(sh.joinLock);
    for (int k; (k = sh.joinedCount) <= j; ++sh.joinedCount)
    {
        double* row = sh.joined.data() + static_cast<std::size_t>(k) * HarmonicCount;
        if (k == 0)
        {
            std::copy(sh.startPhases, sh.startPhases + HarmonicCount, row);
            continue;
        }
        if (sh.jobs[k - 1].n > 0)
            EnsureHertz(sh, k - 1); // makes its advance (none without samples)
        std::copy(row - HarmonicCount, row, row);
        SynthesisEngine::AddAdvance(row, sh.advance.data() +
                                             static_cast<std::size_t>(k - 1) * HarmonicCount);
    }
    return sh.joined.data() + static_cast<std::size_t>(j) * HarmonicCount;
}

void BandLimit(const SegmentCurves& c, int first, double* amp, double* w, int stride)
{
    // Below this every gain is exactly 1, whatever the rounding of the band's edge.
    constexpr double Untouched = 0.94 * SampleRate / 2.0;
    constexpr double Half = SampleRate / 2.0; // from here on every gain is 0
    for (int b = first; b < first + PointBlock; b += ChainPoints)
    {
        const double top = c.tops[b / ChainPoints];
        if (!(top * (2 * HarmonicCount - 1) > Untouched)) continue; // the usual chunk
        const double* F = c.F + b;
        double bottom = F[0];
        for (int i = 1; i < ChainPoints; ++i)
            bottom = F[i] < bottom ? F[i] : bottom;
        for (int r = 0; r < HarmonicCount; ++r)
        {
            const double m = 2 * r + 1;
            if (!(top * m > Untouched)) continue;
            double* target =
                (r == 0 ? amp : w + static_cast<std::size_t>(r - 1) * stride) + (b - first);
            if (bottom * m >= Half)
                std::fill(target, target + ChainPoints, 0.0); // all of the chunk above the band
            else
                for (int i = 0; i < ChainPoints; ++i)
                    target[i] = SynthesisEngine::BandGain(F[i] * m) * target[i];
        }
    }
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
    EnsureHertz(sh, j);
    c.F = sh.hertzOf[j];
    c.tops = sh.topsOf[j];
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
void RenderPlain(const Shared& sh, const Job& job, const SegmentCurves& c, double* anchors,
                 const double* join)
{
    double* samples = sh.out + job.start;
    std::fill(samples, samples + job.n, 0.0);
    double phase = 0.0;
    for (int r = 0; r < HarmonicCount && !sh.stop.load(std::memory_order_relaxed); ++r)
    {
        const double inc = TermIncrement(r);
        if (join) phase = join[r];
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
                if (sh.bandLimited) v = BandLimited(v, f, r);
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
} // namespace fastrender
