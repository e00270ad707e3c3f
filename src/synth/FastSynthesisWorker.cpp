// SPDX-License-Identifier: GPL-3.0-or-later
#include "FastSynthesisShared.h"
#include "ThreadPool.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <thread>

// The threads of a fast rendering: each takes batches of segments in order
// and runs their accumulators (the first stage), puts the samples of a batch
// on a board as tasks once its last pass starts, and takes tasks of any
// batch on the board (the second stage); between them, idle threads make
// hertz and linear amplitudes and fault the output block in.

namespace fastrender
{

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

namespace
{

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
        RenderPlain(m_sh, job, c, m_sh.anchors.data() + job.anchorAt * HarmonicCount,
                    m_sh.smoothJoins ? JoinedPhases(m_sh, j) : nullptr);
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
        // Joined, every pass starts from the phases its segment is joined at.
        double phase[Lanes] = {};
        const double* joined[Lanes] = {};
        for (int l = 0; l < lanes && m_sh.smoothJoins; ++l)
            joined[l] = JoinedPhases(m_sh, m_pub.job[l]);
        for (int r = 0; r < HarmonicCount; ++r)
        {
            for (int l = 0; l < lanes && m_sh.smoothJoins; ++l)
                phase[l] = joined[l][r];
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
        if (m_sh.bandLimited) BandLimit(c, first, m_amp, m_wPoint, PointBlock);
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
            if (m_sh.bandLimited)
                BandLimit(c, first, m_laneAmp + q * PointBlock, m_laneWeights + q * PointBlock,
                          width * PointBlock);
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

} // namespace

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
    sh.hertzOf.assign(jobCount, nullptr);
    sh.topsOf.assign(jobCount, nullptr);
    sh.hi.assign(jobCount, -HUGE_VAL);
    sh.lo.assign(jobCount, HUGE_VAL);
    sh.kernels = &fastsynth::BestKernels();
    if (sh.smoothJoins)
    {
        sh.advance.assign(static_cast<std::size_t>(jobCount) * HarmonicCount, 0.0);
        sh.joined.assign(static_cast<std::size_t>(jobCount + 1) * HarmonicCount, 0.0);
        sh.joinedCount = 0;
    }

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
                                          sh.hugePages, threads == 1);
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
    // The threads take their work as they come free: fewer than asked for
    // (none could be started) leave theirs to the others.
    const int started =
        ThreadPool::Instance().Start(threads - 1,
                                     [&sh, &running](int t)
                                     {
                                         Work(sh, t, [] {});
                                         running.fetch_sub(1, std::memory_order_release);
                                     });
    running.fetch_sub(threads - 1 - started, std::memory_order_relaxed);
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
        if (ThreadPool::Instance().Start(1, [memory](int) { delete memory; }) == 0) delete memory;
    }
    sh.memory.reset();

    bool all = true;
    for (int j = 0; j < jobCount; ++j)
        all = all && sh.done[j].load();
    if (all) report();
    sh.reported = reported;
    return all;
}
} // namespace fastrender
