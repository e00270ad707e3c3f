// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the threads of one fast rendering share: its segments (jobs), the
// curves they read, the hertz and linear amplitudes made for them, the
// working memory, the batches and what the accumulators keep; and the
// preparation any thread may take on (FastSynthesisShared.cpp). The threads
// themselves run in FastSynthesisWorker.cpp, the engine around them in
// FastSynthesisEngine.cpp. Internal to those three sources.

#include "FastKernel.h"
#include "SoundProject.h"
#include "SynthesisEngine.h"

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace fastrender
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

// The most a rendering on one thread maps in one call before it starts: a
// few milliseconds of the system's zeroing, so that a stop is still seen at
// once and a stopped rendering does not take memory it will never write.
// Larger memory is mapped as it is first written.
constexpr std::size_t PopulateAtOnce = std::size_t{32} << 20;

// Memory for the working data of one rendering, uninitialised. Small amounts
// come from the heap, where the next rendering finds them again without a
// page fault (and where the 16-bit copy made after a rendering reuses them);
// large ones are mapped from the system, in huge pages where asked for (one
// fault then maps 2 MiB instead of 512 faults of 4 KiB each), and given back
// when freed, so that they never stay resident after the rendering.
class Scratch
{
public:
    // populate: map all of it at once (for a rendering on one thread; on
    // several, each faults its own part in as it first writes it).
    Scratch(std::size_t doubles, bool hugePages, bool populate);
    ~Scratch();
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    double* Data() const { return m_data; }

private:
    static constexpr std::size_t MappedScratch = std::size_t{16} << 20;
    std::size_t m_bytes;
    std::size_t m_mappedBytes = 0;
    void* m_map = nullptr;
    double* m_data = nullptr;
    bool m_aligned = false; // from the aligned operator new
};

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

// Anchor rows kept for matching of a segment of n samples.
inline std::size_t MatchRows(int n)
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
    // ChainPoints of them. A job whose curve and length are the job before's
    // reads that job's (its own rows stay untouched, so never resident).
    double* hertzMemory = nullptr; // 8192 per job
    std::unique_ptr<std::atomic<int>[]> hertzState;
    std::vector<double> hertzTop;
    std::vector<const double*> hertzOf, topsOf; // where job j's are, set before its state is 2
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

    // The engine's options. With smooth joins, every job's advance (made
    // with its hertz, see SynthesisEngine::JoinAdvance) and the phases every
    // job starts from, five a job and the end after the last, made in order
    // as they are asked for (JoinedPhases): joinedCount rows so far.
    bool smoothJoins = false;
    bool bandLimited = false;
    double startPhases[HarmonicCount] = {};
    std::vector<double> advance;
    std::vector<double> joined;
    int joinedCount = 0;
    std::mutex joinLock;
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

// The hertz of a lane without a segment.
extern const double NoHertz[Points];
// One step of the reference's accumulator, fmod(phase + d, 2*pi), for sums
// below 4 * 2*pi: the subtractions are exact (Sterbenz).
inline double Step(double phase, double d)
{
    double s = phase + d;
    if (s >= 2.0 * TwoPi) s -= 2.0 * TwoPi;
    if (s >= TwoPi) s -= TwoPi;
    return s;
}

// Largest magnitude of the first n values (NaN where one is NaN), in eight
// chains the compiler makes one vector.
double Largest(const double* v, int n);

// The largest of the first n values (NaN where one is NaN).
double Top(const double* v, int n);

// Makes the linear amplitudes of a frame nobody has taken; false when none is left.
bool HelpLinear(Shared& sh);

// Returns once every frame's linear amplitudes are made, helping with them.
void EnsureLinear(Shared& sh);

// Faults in the next chunk of the output block's pages, so that the threads
// writing samples there find them mapped; false when none is left (or the
// system cannot). The pages keep what they hold: written ones are left
// alone, the others are mapped as the first write would map them.
bool HelpFault(Shared& sh);

// Makes the hertz of job j unless another thread has taken them; true when
// this call made them.
bool TakeHertz(Shared& sh, int j);

// Makes the hertz of the next job nobody has taken; false when none is left.
// Helpers start from the last job, while the batches' owners make theirs
// from each batch's first one on, so that they seldom wait for each other.
bool HelpHertz(Shared& sh);

// The curves of job j, its hertz made (here or by another thread); true when
// every increment stays finite and below WideLimit and the amplitudes and
// weights stay far from overflowing.
bool LoadSegment(Shared& sh, int j, SegmentCurves& c);

// A segment by the reference's own loop (library sine and remainder), for
// curves the kernels do not take; keeps its anchors for matching. join: the
// phases its harmonics start from with smooth joins (else null).
void RenderPlain(const Shared& sh, const Job& job, const SegmentCurves& c, double* anchors,
                 const double* join);

// With smooth joins, the phases job j starts from (j = the job count: where
// the last one ends), its earlier jobs' hertz made first where need be.
const double* JoinedPhases(Shared& sh, int j);

// Band limiting of the values of the PointBlock points from `first` of a
// segment (amp: its amplitudes; w: the weights of terms 1..4, rows of
// stride): each term's weight, and the amplitude for the fundamental, times
// its gain, for the terms a chunk of ChainPoints points may take into the
// band (the others keep a gain of exactly 1).
void BandLimit(const SegmentCurves& c, int first, double* amp, double* w, int stride);

// Points of a stretch for a batch whose longest segment has n samples: a
// power of two, so that a stretch holds at most MaxStretch samples.
int StretchPoints(int n);

// Renders the jobs of sh with the given threads; the calling thread works too
// and alone calls the callbacks. True when every job was finished.
bool RunJobs(Shared& sh, int threads, const std::function<bool()>& aborted,
             const std::function<void()>& stepDone);

} // namespace fastrender
