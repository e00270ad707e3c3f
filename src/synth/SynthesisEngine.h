// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// SynthesisEngine: turns the six frames of a SoundProject into samples by
// additive synthesis of the odd harmonics 1, 3, 5, 7, 9. Between two
// consecutive frames it plays a number of steps in which curves and durations
// move from one frame to the next; the last frame is played once more alone.
//
// This is the straightforward reference engine: every sample is computed in
// the written order of operations, and faster engines must give the same
// 16-bit result. The engine reads only the frames (the caller synchronises the
// working copy first) and the project must outlive the engine.

#include "Block.h"
#include "SoundProject.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

constexpr int HarmonicCount = 5;              // terms r = 0..4, harmonics 2r + 1
constexpr double TwoPi = 6.283185307179586;   // the double nearest to 2*pi
// The most samples of one rendering: what a 16-bit mono WAV file can hold
// (its data size, 2 bytes a sample, plus 36 must fit 32 bits).
constexpr std::int64_t MaxRenderSamples = (0xFFFFFFFFll - 36) / 2;

// Two ways of rendering that a user may turn on; both off, every sample is
// what the plain synthesis gives.
struct SynthesisOptions
{
    // Each segment's harmonics continue from the phases at which the segment
    // before ended, each harmonic its own, so that no boundary jumps in the
    // waveform: every pass r starts its accumulator at the segment's joined
    // phase r instead of where pass r - 1 ended, and the joined phases of
    // the next segment are these plus the segment's advance (JoinAdvance).
    // The first segment starts from StartPhases (all zero: every harmonic
    // from phase 0).
    bool SmoothJoins = false;
    // A harmonic whose frequency (2r + 1 times the point's hertz) lies in the
    // band below half the sample rate is faded out (BandGain), and above it
    // left out, so that no harmonic folds back below half the sample rate.
    bool BandLimited = false;
    // With SmoothJoins, the phases the harmonics of the first segment start
    // from: a rendering that continues another (the next pass of a loop)
    // starts from that one's EndPhases.
    std::array<double, HarmonicCount> StartPhases{};
};

class SynthesisEngine
{
public:
    explicit SynthesisEngine(const SoundProject& project);
    virtual ~SynthesisEngine();

    // Asked after every pass of one harmonic over one segment (or a finer
    // unit); true stops the rendering. Null: never stops.
    std::function<bool()> AbortRequested;
    // Called once per finished segment, in order. Null: nothing.
    std::function<void()> StepDone;
    // Both are called on the thread that called Render or RenderFrame.

    // The options of the renderings and of matching at 16 bits: at first
    // those the project asks for (SmoothJoins, BandLimited), the harmonics
    // starting from phase 0.
    // (Start phases are taken modulo 2*pi; one that is not a number as 0.)
    void SetOptions(const SynthesisOptions& options);
    const SynthesisOptions& Options() const { return m_Options; }
    // With SmoothJoins, the phases every harmonic has after the last sample
    // of the last complete Render or RenderFrame: where a rendering that
    // continues this one starts (StartPhases).
    const std::array<double, HarmonicCount>& EndPhases() const { return m_EndPhases; }

    // --- The options' rules --------------------------------------------------------
    // The advance of every harmonic's phase over a segment of n samples whose
    // hertz curve holds `points` points, reduced to 0 .. 2*pi: the sum over
    // the points of the samples reading the point times its hertz (in eight
    // chains a chunk of 64 points, the chunks added with their roundings
    // carried), times the harmonic's increment per hertz, less whole turns.
    // Within 1e-9 radians of where the accumulator of each pass ends, for
    // any segment the fast engine takes. Both engines join segments with it.
    static void JoinAdvance(const double* hertz, int points, int n, double* advance);
    // joined + advance, as a phase in 0 .. 2*pi (JoinAdvance's sum for one
    // more segment).
    static void AddAdvance(double* joined, const double* advance);
    // The weight band limiting gives a harmonic at this many hertz: 1 up to
    // 95 % of half the sample rate, 0 from half the sample rate on, and
    // between them t^2 (3 - 2t), t going from 1 to 0 across the band.
    static double BandGain(double hertz)
    {
        constexpr double Half = SampleRate / 2.0;
        constexpr double Band = 0.05 * Half; // the fade's width below it
        const double t = (Half - hertz) * (1.0 / Band);
        const double c = t < 0.0 ? 0.0 : (t > 1.0 ? 1.0 : t);
        return c * c * (3.0 - 2.0 * c); // exactly 1 below the band, 0 above it
    }

    // --- Curve helpers ---------------------------------------------------------
    // The point at or below position x (0 <= x < 1) of the curve.
    static double CurveAt(const Block& curve, double x);
    // Its index in a curve of L > 0 points.
    static int CurveIndex(int L, double x);
    // Every point v becomes 10^v (Scale by 10, then FromDecibels).
    static void ToLinear(Block& curve);
    // X + (Y - X) * s / m point by point; a copy of X when m is 0.
    static Block InterpolateCurve(const Block& X, const Block& Y, int s, int m);

    // --- Rendering ---------------------------------------------------------------
    // Adds n samples into out from index start on. A: linear amplitude, F: hertz,
    // D: distortion weights. False when stopped by AbortRequested.
    // With join (five phases, as SmoothJoins joins a segment), pass r starts
    // at phase join[r]; band limiting as the options say.
    bool SynthesizeSegment(Block& out, int start, int n, const Block& A, const Block& F,
                           const Block& D, const double* join = nullptr);
    // The same sums for the samples k of the segment that want[k] marks only,
    // added into out[k]: each exactly the value SynthesizeSegment adds, at a
    // fraction of its cost (the phase still advances through every sample,
    // but sines are taken for the marked ones only).
    // Given anchors, the phase each of the five harmonic passes has (as the
    // single accumulator reaches it) before every anchorStride-th sample,
    // anchors[(k / anchorStride) * 5 + r] for pass r, the passes advance side
    // by side from the anchors before the marked samples only; an
    // anchorStride of 0 means one row, the phases each pass starts from.
    // join and bandLimited: as SynthesizeSegment takes them with the options.
    static void SynthesizeSamples(int n, const Block& A, const Block& F, const Block& D,
                                  const std::vector<char>& want, double* out,
                                  const double* anchors = nullptr, int anchorStride = 0,
                                  const double* join = nullptr, bool bandLimited = false);
    // Renders frame iIndex alone into out (resized). False, out unchanged, when
    // the frame has no samples; false too when stopped.
    virtual bool RenderFrame(int iIndex, Block& out);
    // Samples of step s (0..steps-1) of transition p (0..4).
    int StepLength(int p, int s, int steps) const;
    // Samples of the last frame played alone.
    int LastFrameLength() const;
    // Samples of a whole rendering with the given step count.
    int TotalLength(int steps) const;
    // The same sum without overflow, for checking before allocating: exact up
    // to INT_MAX, and some larger value for any rendering beyond that.
    std::int64_t TotalLength64(int steps) const;
    // True when a rendering of this many steps holds at most maxSamples
    // (MaxRenderSamples or fewer: what the file to be written can hold)
    // and fits the memory available (AvailableMemory: the system's, the
    // control group's and the address space's): its doubles, their 16-bit
    // copy, the engine's working memory and iBesides bytes the caller
    // needs beside them (a picture made of the rendering), and when every
    // sample it can make is a finite number (see CheckFrameRenderable).
    // Otherwise false with a one-line message naming the length in seconds
    // or the frame.
    bool CheckRenderable(int steps, std::string& error, std::int64_t maxSamples = MaxRenderSamples,
                         std::int64_t iBesides = 0) const;
    // True when frame iIndex gives finite samples: at every point its
    // frequency in hertz is finite and its linear amplitude times the summed
    // weights of its harmonics (1 + |d| + d^2 + d^4 + |d|^7) stays well
    // within the doubles, so that no sum, blend or scale of a rendering
    // overflows. Otherwise false with a message naming the frame, the curve
    // and the first point that does not.
    bool CheckFrameRenderable(int iIndex, std::string& error) const;
    // Bytes the engine needs besides the rendered samples for a rendering of
    // this many steps (its curves and working data), at most.
    virtual std::int64_t WorkingMemory(int steps) const;
    // The message of a rendering of this many steps that does not fit the
    // memory, as CheckRenderable gives it; for an allocation that failed.
    std::string NoMemoryMessage(int steps) const;
    // The same for frame iIndex rendered alone.
    std::string NoMemoryMessageForFrame(int iIndex) const;
    // The whole rendering, complete or cut short by AbortRequested: the
    // steps finished before the stop are kept as a complete rendering has
    // them, the last frame follows them where the interrupted step began, and
    // everything after is zero (see SoundingLength). Call CheckRenderable
    // first.
    virtual Block Render(int steps);
    // The loudest magnitude of the block the last Render or RenderFrame
    // returned, as a wave signal scales it (the larger of its largest value
    // and the magnitude of its smallest), when the engine found it while
    // rendering; NaN when it did not (the caller then scans the block). Valid
    // until the block is changed.
    double RenderedPeak() const { return m_dRenderedPeak; }
    // The length of the sound the last Render made: the whole block after a
    // complete rendering; after a stop, the steps kept and the last frame
    // after them (or the steps alone when the last frame was stopped too),
    // every later sample being zero and no part of the sound.
    int SoundingLength() const { return m_iSoundingLength; }

    // --- Matching the reference at 16 bits ----------------------------------
    // Another engine's doubles may differ from this one's by a few units in
    // the last place (a different sine, say). Given a complete rendering out
    // of `steps` steps whose every sample differs from this engine's by at
    // most dRelative times that sample's magnitude bound (the largest linear
    // amplitude times the summed harmonic weights of its segment), these
    // recompute with this engine's own arithmetic every sample that could be
    // the peak or whose 16-bit value (loudest sample scaled to 32767,
    // truncated) that difference could change. A wave signal made from out
    // then holds exactly the reference's samples. Return the number of
    // samples recomputed.
    std::int64_t MatchSixteenBit(Block& out, int steps, double dRelative) const;
    // The same, given the largest and smallest sample of every segment in the
    // order of the rendering (the steps, then the last frame; -HUGE_VAL and
    // HUGE_VAL for an empty one), as the engine found them while rendering.
    // anchors, when given, holds the segments' anchors (as SynthesizeSamples
    // takes them, stride anchorStride) one segment after the other in the
    // same order: ceil(n / anchorStride) rows of five for a segment of n.
    // threads > 0 caps the threads matching uses (1: the calling thread
    // only); 0 takes as many as a rendering of as many samples does
    // (AutomaticThreads: every usable processor for a long one). peak, when
    // given, receives out's loudest magnitude after matching, as
    // RenderedPeak reports it, found among the recomputed samples (every
    // sample that could be the loudest is one); NaN when matching found
    // nothing to tell apart (a silent or not finite rendering).
    // With the options' SmoothJoins the anchors hold the joined phases;
    // without anchors matching computes them (JoinPhases).
    std::int64_t MatchSixteenBit(Block& out, int steps, double dRelative, const std::vector<double>& segmentHi,
                                 const std::vector<double>& segmentLo, const std::vector<double>* anchors = nullptr,
                                 int anchorStride = 0, int threads = 0, double* peak = nullptr) const;
    // The same for a frame rendered alone (RenderFrame), with its anchors.
    std::int64_t MatchSixteenBitFrame(Block& out, int iIndex, double dRelative,
                                      const std::vector<double>* anchors = nullptr, int anchorStride = 0,
                                      int threads = 0, double* peak = nullptr) const;

    // With SmoothJoins, the phases every segment of a rendering of `steps`
    // steps starts from, five per segment in the order of the rendering (the
    // steps, then the last frame), and the end of the last one after them.
    std::vector<double> JoinPhases(int steps) const;

protected:
    // The curves frame iIndex is played with alone, and those of step s of
    // transition p (A0, A1: the linear amplitudes of its two frames).
    void FrameCurves(int iIndex, Block& A, Block& F, Block& D) const;
    void StepCurves(int p, int s, int steps, const Block& A0, const Block& A1, Block& A, Block& F,
                    Block& D) const;

    bool Aborted() const { return AbortRequested && AbortRequested(); }
    void ReportStep() const
    {
        if (StepDone)
            StepDone();
    }

    const SoundProject& m_Project;
    SynthesisOptions m_Options;
    std::array<double, HarmonicCount> m_EndPhases{}; // see EndPhases
    double m_dRenderedPeak; // see RenderedPeak; set by every Render and RenderFrame
    int m_iSoundingLength = 0; // see SoundingLength

private:
    bool RenderFrameFrom(int iIndex, Block& out, const double* join);
    struct Piece;
    std::int64_t MatchPieces(Block& out, const std::vector<Piece>& pieces, int steps,
                             double dRelative, const std::vector<double>* pieceHi,
                             const std::vector<double>* pieceLo, const std::vector<double>* anchors,
                             int anchorStride, int threads, double* peak,
                             const std::vector<double>* joins) const;
};

// The per-sample test of matching at 16 bits (public for its tests): which
// samples of a rendering with extremes hi and lo, each within e of the
// reference's (e: its segment's bound, at most maxDifference), could be the
// peak or could change their truncated 16-bit value.
struct MatchTest
{
    // What the fast scan compares a sample v against: it is a candidate
    // unless lo < v < hi and u = v * scale lies more than allowance from
    // the nearest integer.
    struct ScanLimits
    {
        double lo, hi, scale, allowance;
    };

    double hi, lo;           // extremes as rendered
    bool hiCounts, loCounts; // which of them could give the peak
    double maxDifference;
    double peak, scale, scaleError;

    // The test for a rendering; false when it is silent or not finite, with
    // nothing the conversion could tell apart.
    static bool For(double hi, double lo, double maxDifference, MatchTest& test);
    // The exact test for one sample v of a segment with difference bound e.
    bool Wanted(double v, double e) const;
    // The fast scan's limits for a segment with difference bound e: every
    // sample Wanted marks is a candidate.
    ScanLimits Limits(double e) const;
    // The fast scan's test for one sample.
    static bool Candidate(double v, const ScanLimits& c);
    // Appends to want, ascending, the k < n for which Wanted(v[k], e) holds:
    // a vector scan for candidates, then the exact test on those.
    void Collect(const double* v, int n, double e, std::vector<int>& want) const;
};

// The engine the program renders with (the fast one when it is built).
std::unique_ptr<SynthesisEngine> MakeDefaultEngine(const SoundProject& project);
// The straightforward reference engine.
std::unique_ptr<SynthesisEngine> MakeReferenceEngine(const SoundProject& project);
