// SPDX-License-Identifier: GPL-3.0-or-later
#include "Trace.h"

#include "CpuLimits.h"
#include "ThreadPool.h"

#include <aubio/aubio.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <memory>

namespace
{

constexpr double Pi = 3.14159265358979323846;
constexpr double VoicedConfidence = 0.6; // YIN's 1 - dip below which a window has no pitch
constexpr double SilentBelowDb = -50.0;  // windows this far under the loudest have no pitch
constexpr int HarmonicNumbers[5] = {1, 3, 5, 7, 9};
constexpr int ShortestVoicedRun = 5; // windows (29 ms) a pitch must hold to count
constexpr double HighestUsableHz = 0.45 * SampleRate; // harmonics above fold back: left out of the fit

// The windows' tracks, one value a window.
struct Tracks
{
    std::vector<double> hz;         // pitch, 0 where none
    std::vector<double> level;      // RMS over two hops, for the voicing
    std::vector<double> rms;        // RMS over the harmonic window
    std::vector<double> distortion; // fitted; -1 where it could not be
    std::vector<double> turn;       // the fundamental's phase left over by the pitch followed, radians
    std::vector<double> turnLater;  // the same ShiftSamples later
};

// The lag of the second measure of the fundamental's phase: a pitch off by
// up to SampleRate / (2 ShiftSamples) (689 Hz) is told apart by it.
constexpr int ShiftSamples = 32;

// Splits count items into as many contiguous shares as threads and runs
// job(first, end) for each, on the pool.
template <class Job> void InShares(int threads, std::int64_t count, Job job)
{
    threads = static_cast<int>(std::clamp<std::int64_t>(count, 1, std::max(1, threads)));
    ThreadPool::Instance().Run(threads,
                               [&](int t)
                               {
                                   const std::int64_t first = count * t / threads;
                                   const std::int64_t end = count * (t + 1) / threads;
                                   job(first, end);
                               });
}

// One pitch track of YIN over buffers of B samples: a value per window, 0
// where none, and the method's confidence.
struct PitchTrack
{
    int B;
    std::vector<double> hz, confidence;
};

// The pitch of windows [first, end) centred at k * TraceHop, with aubio's
// YIN on the samples padded with silence on both sides; with level, the
// RMS over two hops around each window too.
void TrackPitch(const double* s, std::int64_t n, std::int64_t first, std::int64_t end, PitchTrack& track,
                std::vector<double>* level)
{
    const int B = track.B;
    constexpr int H = TraceHop;
    aubio_pitch_t* pitch = new_aubio_pitch("yinfast", B, H, static_cast<uint_t>(SampleRate));
    fvec_t* in = new_fvec(H);
    fvec_t* out = new_fvec(1);
    aubio_pitch_set_unit(pitch, "Hz");
    aubio_pitch_set_silence(pitch, -200.0f); // the voicing is decided here
    // Window k covers z[k H, k H + B) of the stream z[m] = s[m - B / 4]; the
    // pitch method's buffer holds the last B samples fed, a window after
    // each of its hops once B / H hops are in. YIN compares the buffer's
    // first half with itself shifted by a period tau, so what it measures
    // lies at the buffer's start + B / 4 + tau / 2: at k H + tau / 2.
    const std::int64_t calls = (end - first) + B / H - 1;
    for (std::int64_t c = 0; c < calls; ++c)
    {
        const std::int64_t z0 = first * H + c * H;
        for (int i = 0; i < H; ++i)
        {
            const std::int64_t m = z0 + i - B / 4;
            in->data[i] = m >= 0 && m < n ? static_cast<smpl_t>(s[m]) : 0.0f;
        }
        aubio_pitch_do(pitch, in, out);
        const std::int64_t k = first + c - (B / H - 1);
        if (k < first)
            continue;
        const double hz = out->data[0];
        track.hz[k] = std::isfinite(hz) && hz >= TraceLowestHz * 0.97 && hz <= TraceHighestHz * 1.03 ? hz : 0.0;
        track.confidence[k] = aubio_pitch_get_confidence(pitch);
        if (!level)
            continue;
        double sum = 0.0;
        const std::int64_t a = std::max<std::int64_t>(0, k * H - H), b = std::min<std::int64_t>(n, k * H + H);
        for (std::int64_t m = a; m < b; ++m)
            sum += s[m] * s[m];
        (*level)[k] = b > a ? std::sqrt(sum / (b - a)) : 0.0;
    }
    del_fvec(out);
    del_fvec(in);
    del_aubio_pitch(pitch);
}

// The samples of a harmonic window for a pitch: a power of two of at least
// six periods, 1024 to 4096 samples.
int HarmonicWindow(double hz)
{
    const double periods = 6.0 * SampleRate / std::max(hz, 1.0);
    int L = 1024;
    while (L < periods && L < 4096)
        L *= 2;
    return L;
}

// The value of a track at time t (in hops), linear between its windows.
double TrackAt(const std::vector<double>& v, double t)
{
    if (v.empty())
        return 0.0;
    const double last = static_cast<double>(v.size() - 1);
    t = std::clamp(t, 0.0, last);
    const std::size_t k = static_cast<std::size_t>(t);
    if (k + 1 >= v.size())
        return v.back();
    const double f = t - static_cast<double>(k);
    return v[k] + (v[k + 1] - v[k]) * f;
}


// The harmonics 1, 3, 5, 7, 9 of every window along the pitch track, by a
// DFT that follows the track's own phase: their ratios give the distortion,
// the windowed energy the RMS, and the fundamental's phase what is left of
// the pitch.
void HarmonicPass(const double* samples, std::int64_t n, const std::vector<bool>& isVoiced, int threads, Tracks& t)
{
    const std::int64_t windows = static_cast<std::int64_t>(t.hz.size());
    std::vector<double> phase(static_cast<std::size_t>(n));
    // The phase of the pitch at every sample, for the harmonics that follow it.
    {
        std::vector<double> logHz(windows);
        for (std::int64_t k = 0; k < windows; ++k)
            logHz[k] = std::log2(t.hz[k]);
        double acc = 0.0;
        for (std::int64_t m = 0; m < n; ++m)
        {
            phase[m] = acc;
            acc += 2.0 * Pi * std::exp2(TrackAt(logHz, static_cast<double>(m) / TraceHop)) / SampleRate;
            if (acc > 2.0 * Pi * 1e6)
                acc = std::fmod(acc, 2.0 * Pi);
        }
    }

    InShares(threads, windows,
             [&](std::int64_t a, std::int64_t b)
             {
                 std::vector<double> w;
                 std::vector<std::complex<double>> rot;
                 for (std::int64_t k = a; k < b; ++k)
                 {
                     const int L = HarmonicWindow(t.hz[k]);
                     if (static_cast<int>(w.size()) != L)
                     {
                         w.resize(L);
                         for (int i = 0; i < L; ++i)
                             w[i] = 0.5 - 0.5 * std::cos(2.0 * Pi * (i + 0.5) / L);
                     }
                     const std::int64_t start = k * TraceHop - L / 2;
                     std::complex<double> X[5] = {};
                     std::complex<double> later = {}; // the fundamental ShiftSamples later
                     double energy = 0.0, weights = 0.0;
                     // e^{-i phase} over the window and ShiftSamples beyond it.
                     rot.resize(static_cast<std::size_t>(L) + ShiftSamples);
                     for (int i = 0; i < L + ShiftSamples; ++i)
                     {
                         const std::int64_t m = start + i;
                         rot[i] = m >= 0 && m < n ? std::polar(1.0, -phase[m]) : std::complex<double>();
                     }
                     for (int i = 0; i < L; ++i)
                     {
                         const std::int64_t m = start + i;
                         if (m < 0 || m >= n)
                             continue;
                         const double x = samples[m] * w[i];
                         energy += x * samples[m];
                         weights += w[i];
                         // e^{-i h phase} for h = 1, 3, 5, 7, 9 from e^{-i phase}.
                         const std::complex<double> e1 = rot[i];
                         const std::complex<double> e2 = e1 * e1;
                         std::complex<double> e = e1;
                         for (int h = 0; h < 5; ++h)
                         {
                             X[h] += x * e;
                             e *= e2;
                         }
                         if (m + ShiftSamples < n)
                             later += samples[m + ShiftSamples] * w[i] * rot[i + ShiftSamples];
                     }
                     t.rms[k] = weights > 0 ? std::sqrt(energy / weights) : 0.0;
                     t.turn[k] = std::arg(X[0]);
                     t.turnLater[k] = std::arg(later);
                     const double m1 = std::abs(X[0]);
                     if (m1 <= 0 || !isVoiced[k])
                         continue;
                     double ratios[4];
                     bool use[4];
                     for (int h = 1; h < 5; ++h)
                     {
                         ratios[h - 1] = std::abs(X[h]) / m1;
                         use[h - 1] = HarmonicNumbers[h] * t.hz[k] < HighestUsableHz;
                     }
                     t.distortion[k] = FitDistortion(ratios, use);
                 }
             });
}

// Corrects the pitch of voiced windows by the phase the fundamental turned
// through from one window to the next when demodulated by the track: a
// pitch d hertz below the sound turns it by 2 pi d hop / rate a hop.
void RefinePitch(const std::vector<bool>& isVoiced, Tracks& t)
{
    const std::int64_t windows = static_cast<std::int64_t>(t.hz.size());
    std::vector<double> corrected = t.hz;
    const double perHz = 2.0 * Pi * TraceHop / SampleRate;
    for (std::int64_t k = 0; k < windows; ++k)
    {
        if (!isVoiced[k])
            continue;
        const std::int64_t a = k > 0 && isVoiced[k - 1] ? k - 1 : k;
        const std::int64_t b = k + 1 < windows && isVoiced[k + 1] ? k + 1 : k;
        if (a == b)
            continue;
        // From window to window the turn tells the pitch finely but only
        // modulo SampleRate / (hop (b - a)); the turn over ShiftSamples
        // within the window tells it coarsely without that ambiguity, and
        // picks the fine value's alias.
        const double turned = std::remainder(t.turn[b] - t.turn[a], 2.0 * Pi);
        const double fine = turned / (perHz * static_cast<double>(b - a));
        const double coarse =
            std::remainder(t.turnLater[k] - t.turn[k], 2.0 * Pi) / (2.0 * Pi * ShiftSamples / SampleRate);
        const double alias = SampleRate / (TraceHop * static_cast<double>(b - a));
        corrected[k] = t.hz[k] + fine + alias * std::round((coarse - fine) / alias);
        if (!(corrected[k] > 0))
            corrected[k] = t.hz[k];
    }
    t.hz = corrected;
}

// Puts each voiced pitch back at the time it was measured, kH + tau / 2
// (see TrackPitch), by reading the track at the windows' own times.
void Retime(std::vector<double>& hz)
{
    std::vector<std::pair<double, double>> measured; // (time in samples, log2 of the pitch)
    for (std::size_t k = 0; k < hz.size(); ++k)
        if (hz[k] > 0)
            measured.emplace_back(static_cast<double>(k) * TraceHop + 0.5 * SampleRate / hz[k], std::log2(hz[k]));
    std::sort(measured.begin(), measured.end());
    std::size_t j = 0;
    for (std::size_t k = 0; k < hz.size(); ++k)
    {
        if (hz[k] <= 0)
            continue;
        const double time = static_cast<double>(k) * TraceHop;
        while (j + 1 < measured.size() && measured[j + 1].first <= time)
            ++j;
        if (time <= measured.front().first)
            hz[k] = std::exp2(measured.front().second);
        else if (j + 1 >= measured.size())
            hz[k] = std::exp2(measured.back().second);
        else
        {
            const auto& [t0, v0] = measured[j];
            const auto& [t1, v1] = measured[j + 1];
            hz[k] = std::exp2(t1 > t0 ? v0 + (v1 - v0) * (time - t0) / (t1 - t0) : v0);
        }
    }
}

// Gives the windows marked atEdge the pitch of the line (in octaves over
// time) through the nearest reliable voiced windows on their inner side;
// those without reliable windows near stay unvoiced.
void ContinueToEdges(const std::vector<bool>& atEdge, std::vector<double>& hz)
{
    constexpr std::size_t Fit = 4; // reliable windows the line goes through
    const std::size_t windows = hz.size();
    const auto continueFrom = [&](std::size_t k, std::ptrdiff_t inward)
    {
        std::vector<std::pair<double, double>> points; // (window, octave)
        for (std::ptrdiff_t j = static_cast<std::ptrdiff_t>(k); j >= 0 && j < static_cast<std::ptrdiff_t>(windows) &&
                                                               points.size() < Fit;
             j += inward)
        {
            if (std::abs(j - static_cast<std::ptrdiff_t>(k)) > 4 * static_cast<std::ptrdiff_t>(Fit))
                break;
            if (!atEdge[j] && hz[j] > 0)
                points.emplace_back(static_cast<double>(j), std::log2(hz[j]));
        }
        if (points.size() < 2)
            return points.empty() ? 0.0 : hz[static_cast<std::size_t>(points[0].first)];
        double mx = 0, my = 0;
        for (const auto& [x, y] : points)
            mx += x, my += y;
        mx /= points.size(), my /= points.size();
        double sxy = 0, sxx = 0;
        for (const auto& [x, y] : points)
            sxy += (x - mx) * (y - my), sxx += (x - mx) * (x - mx);
        const double slope = sxx > 0 ? sxy / sxx : 0.0;
        return std::exp2(my + slope * (static_cast<double>(k) - mx));
    };
    std::vector<double> continued = hz;
    for (std::size_t k = 0; k < windows; ++k)
        if (atEdge[k])
            continued[k] = continueFrom(k, k < windows / 2 ? 1 : -1);
    hz = continued;
}

// Clears the runs of voiced values (> 0) shorter than shortest windows;
// the number of values cleared.
std::int64_t DropShortRuns(std::vector<double>& hz, int shortest)
{
    std::int64_t cleared = 0;
    const std::size_t n = hz.size();
    for (std::size_t k = 0; k < n;)
    {
        if (hz[k] <= 0)
        {
            ++k;
            continue;
        }
        std::size_t end = k;
        while (end < n && hz[end] > 0)
            ++end;
        if (end - k < static_cast<std::size_t>(shortest))
            for (std::size_t j = k; j < end; ++j, ++cleared)
                hz[j] = 0.0;
        k = end;
    }
    return cleared;
}
} // namespace

double HarmonicRms(double d)
{
    const double d2 = d * d, d4 = d2 * d2, d8 = d4 * d4, d14 = d8 * d4 * d2;
    return std::sqrt((1.0 + d2 + d4 + d8 + d14) / 2.0);
}

double FitDistortion(const double ratios[4], const bool use[4])
{
    if (!use[0] && !use[1] && !use[2] && !use[3])
        return -1.0;
    // The squared error on a fine grid of d, then refined around its least.
    const auto error = [&](double d)
    {
        const double w[4] = {d, d * d, d * d * d * d, d * d * d * d * d * d * d};
        double e = 0.0;
        for (int i = 0; i < 4; ++i)
            if (use[i])
                e += (ratios[i] - w[i]) * (ratios[i] - w[i]);
        return e;
    };
    double best = 0.0, bestError = error(0.0);
    for (int i = 1; i <= 1000; ++i)
    {
        const double d = i / 1000.0;
        const double e = error(d);
        if (e < bestError)
            best = d, bestError = e;
    }
    double lo = std::max(0.0, best - 0.001), hi = std::min(1.0, best + 0.001);
    for (int i = 0; i < 40; ++i) // golden section
    {
        const double a = hi - (hi - lo) * 0.6180339887498949, b = lo + (hi - lo) * 0.6180339887498949;
        if (error(a) < error(b))
            hi = b;
        else
            lo = a;
    }
    return std::clamp((lo + hi) / 2, 0.0, 1.0);
}

void FoldOctaveErrors(std::vector<double>& hz)
{
    constexpr int Reach = 25; // windows on each side: about 150 ms
    std::vector<double> logs(hz.size(), 0.0);
    for (std::size_t k = 0; k < hz.size(); ++k)
        logs[k] = hz[k] > 0 ? std::log2(hz[k]) : 0.0;
    std::vector<double> folded = hz;
    std::vector<double> around;
    for (std::size_t k = 0; k < hz.size(); ++k)
    {
        if (hz[k] <= 0)
            continue;
        around.clear();
        const std::size_t a = k > Reach ? k - Reach : 0, b = std::min(hz.size(), k + Reach + 1);
        for (std::size_t j = a; j < b; ++j)
            if (hz[j] > 0)
                around.push_back(logs[j]);
        std::nth_element(around.begin(), around.begin() + around.size() / 2, around.end());
        const double median = around[around.size() / 2];
        const double off = logs[k] - median;
        if (std::fabs(off - 1.0) < 0.3)
            folded[k] = hz[k] / 2;
        else if (std::fabs(off + 1.0) < 0.3)
            folded[k] = hz[k] * 2;
    }
    hz = folded;
}

void HoldNearestVoiced(std::vector<double>& values)
{
    const std::size_t n = values.size();
    std::vector<double> before(n, 0.0), after(n, 0.0);
    std::vector<std::size_t> dBefore(n, SIZE_MAX), dAfter(n, SIZE_MAX);
    for (std::size_t k = 0, last = SIZE_MAX; k < n; ++k)
    {
        if (values[k] > 0)
            last = k;
        if (last != SIZE_MAX)
            before[k] = values[last], dBefore[k] = k - last;
    }
    for (std::size_t k = n, next = SIZE_MAX; k-- > 0;)
    {
        if (values[k] > 0)
            next = k;
        if (next != SIZE_MAX)
            after[k] = values[next], dAfter[k] = next - k;
    }
    for (std::size_t k = 0; k < n; ++k)
        if (values[k] <= 0 && (dBefore[k] != SIZE_MAX || dAfter[k] != SIZE_MAX))
            values[k] = dBefore[k] <= dAfter[k] ? before[k] : after[k];
}

bool TraceSamples(const double* samples, std::int64_t n, TraceResult& result, std::string& error, int threads)
{
    result = TraceResult();
    if (n <= 0)
    {
        error = "the recording holds no samples";
        return false;
    }
    const std::int64_t most = static_cast<std::int64_t>(TraceMaxSeconds * SampleRate);
    result.Truncated = n > most;
    n = std::min(n, most);
    for (std::int64_t m = 0; m < n; ++m)
        if (!std::isfinite(samples[m]))
        {
            error = "the recording holds a sample that is not a number (at " +
                    std::to_string(static_cast<double>(m) / SampleRate) + " s)";
            return false;
        }
    result.Duration = static_cast<double>(n) / SampleRate;
    // A constant offset is no sound: analysed without it.
    double mean = 0.0;
    for (std::int64_t m = 0; m < n; ++m)
        mean += samples[m];
    mean /= static_cast<double>(n);
    std::vector<double> centred(samples, samples + n);
    for (double& v : centred)
        v -= mean;
    samples = centred.data();
    if (threads <= 0)
        threads = AutomaticThreads(n);

    const std::int64_t windows = n / TraceHop + 1;
    Tracks t;
    t.hz.assign(windows, 0.0);
    t.level.assign(windows, 0.0);
    t.rms.assign(windows, 0.0);
    t.distortion.assign(windows, -1.0);
    t.turn.assign(windows, 0.0);
    t.turnLater.assign(windows, 0.0);
    // Two tracks: buffers of 4096 samples find fundamentals down to the
    // Bass range; buffers of 1024, for those above 100 Hz, lie closer to
    // their time and to the recording's ends.
    PitchTrack wide{TracePitchWindow, std::vector<double>(windows), std::vector<double>(windows)};
    PitchTrack narrow{TracePitchWindow / 4, std::vector<double>(windows), std::vector<double>(windows)};
    InShares(threads, windows,
             [&](std::int64_t a, std::int64_t b)
             {
                 TrackPitch(samples, n, a, b, wide, &t.level);
                 TrackPitch(samples, n, a, b, narrow, nullptr);
             });

    // Voicing: a confident pitch in a window that is not near silence. A
    // window that YIN compares partly with the silence beyond the
    // recording's ends measures nothing reliable: unless the narrow track
    // holds one, its pitch is continued from the nearest reliable windows.
    const double loudest = *std::max_element(t.level.begin(), t.level.end());
    const double floor = loudest * std::pow(10.0, SilentBelowDb / 20.0);
    const auto reliable = [&](const PitchTrack& track, std::int64_t k)
    {
        const double hz = track.hz[k];
        return hz > 0 && track.confidence[k] >= VoicedConfidence && k * TraceHop - track.B / 4 >= 0 &&
               k * TraceHop + track.B / 4 + 1.2 * SampleRate / hz <= static_cast<double>(n);
    };
    std::vector<bool> atEdge(windows, false);
    std::int64_t voiced = 0;
    for (std::int64_t k = 0; k < windows; ++k)
    {
        if (t.level[k] <= floor || loudest <= 0)
            continue; // silent: no pitch
        const bool w = reliable(wide, k), nr = reliable(narrow, k) && narrow.hz[k] >= 100.0;
        if (nr && (!w || std::fabs(std::log2(narrow.hz[k] / wide.hz[k])) < 0.25))
            t.hz[k] = narrow.hz[k];
        else if (w)
            t.hz[k] = wide.hz[k];
        else
        {
            const double period = SampleRate / (wide.hz[k] > 0 ? wide.hz[k] : TraceLowestHz);
            atEdge[k] = k * TraceHop - wide.B / 4 < 0 ||
                        k * TraceHop + wide.B / 4 + 1.2 * period > static_cast<double>(n);
        }
        voiced += t.hz[k] > 0;
    }
    // A pitch that holds for less than a few windows is a click or a
    // consonant's burst, not a note.
    voiced -= DropShortRuns(t.hz, ShortestVoicedRun);
    FoldOctaveErrors(t.hz);
    Retime(t.hz);
    ContinueToEdges(atEdge, t.hz);
    for (std::int64_t k = 0; k < windows; ++k)
        voiced += atEdge[k] && t.hz[k] > 0;
    result.Voiced = voiced > 0;
    result.VoicedShare = static_cast<double>(voiced) / static_cast<double>(windows);
    std::vector<bool> isVoiced(windows);
    for (std::int64_t k = 0; k < windows; ++k)
        isVoiced[k] = t.hz[k] > 0;
    HoldNearestVoiced(t.hz);
    if (!result.Voiced)
        t.hz.assign(windows, 440.0); // no pitch anywhere: a flat A4

    // The harmonics along the pitch, then along the pitch corrected by the
    // phase the fundamental still turned through between windows.
    HarmonicPass(samples, n, isVoiced, threads, t);
    RefinePitch(isVoiced, t);
    HarmonicPass(samples, n, isVoiced, threads, t);
    std::vector<double> voicedHz; // measured inside the recording
    for (std::int64_t k = 0; k < windows; ++k)
        if (isVoiced[k] && !atEdge[k])
            voicedHz.push_back(t.hz[k]);

    // Windows without a fit take the nearest fitted distortion; 0 without any.
    std::vector<double> dShifted(windows);
    for (std::int64_t k = 0; k < windows; ++k)
        dShifted[k] = t.distortion[k] + 2.0; // > 0 where fitted
    HoldNearestVoiced(dShifted);
    for (std::int64_t k = 0; k < windows; ++k)
        t.distortion[k] = dShifted[k] > 0 ? std::clamp(dShifted[k] - 2.0, 0.0, 1.0) : 0.0;

    // The range the pitch needs: Bass when some of it lies below the normal
    // range and all of it within the Bass range.
    const double lowest = voicedHz.empty() ? 440.0 : *std::min_element(voicedHz.begin(), voicedHz.end());
    const double highest = voicedHz.empty() ? 440.0 : *std::max_element(voicedHz.begin(), voicedHz.end());
    result.LowestHz = voicedHz.empty() ? 0.0 : lowest;
    result.HighestHz = voicedHz.empty() ? 0.0 : highest;
    result.Bass = !voicedHz.empty() && std::log10(lowest) < FrequencyRange.dMin &&
                  std::log10(highest) <= BassFrequencyRange.dMax;
    const ValueRange range = result.Bass ? BassFrequencyRange : FrequencyRange;
    std::int64_t clamped = 0;
    for (double hz : voicedHz)
        clamped += std::log10(hz) < range.dMin || std::log10(hz) > range.dMax;
    result.ClampedShare = voicedHz.empty() ? 0.0 : static_cast<double>(clamped) / voicedHz.size();

    // The tracks on the frame's points: point i is played over the samples
    // [i n / P, (i + 1) n / P), read at their middle.
    std::vector<double> logHz(windows), logAmp(windows);
    for (std::int64_t k = 0; k < windows; ++k)
    {
        logHz[k] = std::log10(t.hz[k]);
        const double a = t.rms[k] / HarmonicRms(t.distortion[k]);
        logAmp[k] = a > 0 ? std::log10(a) : -1e9;
    }
    double top = -1e9;
    for (int i = 0; i < PointsPerCurve; ++i)
    {
        const double at = (i + 0.5) * static_cast<double>(n) / PointsPerCurve / TraceHop;
        result.Frequency.m_pData[i] = std::clamp(TrackAt(logHz, at), range.dMin, range.dMax);
        result.Distortion.m_pData[i] = std::clamp(TrackAt(t.distortion, at), 0.0, 1.0);
        result.Amplitude.m_pData[i] = TrackAt(logAmp, at);
        top = std::max(top, result.Amplitude.m_pData[i]);
    }
    // Only relative levels matter: the loudest point at the range's top.
    for (int i = 0; i < PointsPerCurve; ++i)
    {
        double& v = result.Amplitude.m_pData[i];
        v = top > -1e8 ? std::clamp(v - top + AmplitudeRange.dMax, AmplitudeRange.dMin, AmplitudeRange.dMax)
                       : AmplitudeRange.dMin;
    }
    return true;
}
