// SPDX-License-Identifier: GPL-3.0-or-later
// One frame rendered alone, as `corvane-render --frame` and the preview
// window render it: the project's frames as a loaded slot can hold them
// (finite curve points of any size, durations sanitised as "info" is read),
// the working copy synchronised into the selected frame, the frame admitted
// by CheckFrameRenderable and, when it is short, rendered by the program's
// engine and by the reference engine.
//
// Input: the frame rendered (a byte, % 7: 6 is out of range), the frame
// selected (a byte, % 6), the number of steps of a whole rendering checked
// beside it (a byte); then for each of the six frames a duration (a byte b:
// below 250 it is b * 0.0004 s, else a double of 8 bytes read as "info"
// reads one), its Bass flag (a byte, odd: Bass) and its three curves, each
// a pattern of (byte % 8 + 1) points repeated over the curve, every point a
// control byte and a value (control even: a byte v giving (v - 128) * 2.5,
// which reaches the amplitudes and frequencies where 10^x overflows within
// a few steps; odd: a double of 8 bytes, taken as 0 when not finite, as the
// loader refuses such a curve).
//
// Promises checked: a refusal is one line naming the frame as the list
// shows it, the curve and a point of it; an admitted frame renders (true
// exactly when it has samples) SamplesOf(duration) finite samples whose
// loudest magnitude, unless its values leave the normal doubles, is the
// one the engine reports, and unless the engine found it silent (no peak)
// has the reference engine's 16-bit values;
// a whole rendering admitted by CheckRenderable admits each frame it plays
// alone.

#include "Block.h"
#include "FuzzSupport.h"
#include "ProjectFolder.h"
#include "ReferenceRuns.h"
#include "SixteenBit.h"
#include "SoundProject.h"
#include "SynthesisEngine.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{

constexpr std::int64_t MaxRenderedSamples = 4096; // longer frames are only admitted

void FillCurve(FuzzInput& in, Block& curve)
{
    double pattern[8];
    const int n = in.Byte() % 8 + 1;
    for (int i = 0; i < n; ++i)
    {
        double v = (in.Byte() & 1) != 0 ? in.Double() : (in.Byte() - 128) * 2.5;
        pattern[i] = std::isfinite(v) ? v : 0.0;
    }
    for (int k = 0; k < curve.GetSize(); ++k)
        curve.m_pData[k] = pattern[k % n];
}

std::vector<std::int16_t> SixteenBit(const Block& b, double peak)
{
    std::vector<std::int16_t> values(static_cast<std::size_t>(b.GetSize()));
    ToSixteenBit(b.m_pData, b.GetSize(), SixteenBitScale(peak), values.data());
    return values;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzInput in(data, size);
    const int frame = in.Byte() % 7;
    const int selected = in.Byte() % FrameCount;
    const int steps = in.Byte();

    SoundProject project;
    for (SoundFrame& f : project.Frames)
    {
        const std::uint8_t b = in.Byte();
        f.Duration =
            b < 250 ? b * 0.0004 : SanitizeProjectDuration(static_cast<float>(in.Double()));
        f.Bass = (in.Byte() & 1) != 0;
        FillCurve(in, f.Amplitude);
        FillCurve(in, f.Frequency);
        FillCurve(in, f.Distortion);
    }
    // As a load leaves it: the selected frame's copy in the working copy.
    project.CurrentIndex = -1;
    project.SelectFrame(selected);
    project.SyncCurrentFrame();

    const std::unique_ptr<SynthesisEngine> engine = MakeDefaultEngine(project);
    std::string error;
    const bool admitted = engine->CheckFrameRenderable(frame, error);
    if (!admitted)
    {
        FUZZ_CHECK(frame < FrameCount, "a frame out of range refused");
        FUZZ_CHECK(!error.empty() && error.find('\n') == std::string::npos,
                   "a refusal without one line");
        const std::string named =
            "of frame " + std::to_string(frame + 1) + " is out of bounds at point ";
        FUZZ_CHECK(error.find(named) != std::string::npos,
                   "a refusal that does not name the frame");
        FUZZ_CHECK(error.find("the amplitude curve") != std::string::npos ||
                       error.find("the frequency curve") != std::string::npos ||
                       error.find("the distortion curve") != std::string::npos,
                   "a refusal that does not name the curve");
    }

    std::string wholeError;
    if (engine->CheckRenderable(steps, wholeError))
        for (int i = steps > 0 ? 0 : FrameCount - 1; i < FrameCount;
             ++i) // without steps the last alone
            FUZZ_CHECK(engine->CheckFrameRenderable(i, error),
                       "a whole rendering admitted with a frame refused");

    if (!admitted || frame >= FrameCount) return 0;
    const std::int64_t n = SamplesOf(project.Frames[frame].Duration);
    if (n > MaxRenderedSamples) return 0;
    Block out;
    const bool rendered = engine->RenderFrame(frame, out);
    FUZZ_CHECK(rendered == (n > 0),
               "RenderFrame's answer does not say whether the frame has samples");
    if (!rendered) return 0;
    FUZZ_CHECK(out.GetSize() == n, "a frame of another length than its duration");
    double loudest = 0.0;
    for (int k = 0; k < out.GetSize(); ++k)
    {
        FUZZ_CHECK(std::isfinite(out.m_pData[k]),
                   "an admitted frame with a sample that is not finite");
        loudest = std::max(loudest, std::fabs(out.m_pData[k]));
    }
    // Where values leave the normal doubles (linear amplitudes of 10^-300
    // and less, samples below 2^-900) roundings are no longer relative to
    // their size, and the engine's peak and 16-bit matching, which rely on
    // relative bounds, are not checked.
    const Block& amplitude = project.Frames[frame].Amplitude;
    if (loudest < 0x1p-900) return 0;
    for (int k = 0; k < amplitude.GetSize(); ++k)
        if (amplitude.m_pData[k] < -300.0) return 0;
    const double peak = engine->RenderedPeak();
    FUZZ_CHECK(std::isnan(peak) || peak == loudest,
               "a reported peak that is not the loudest magnitude");
    // A rendering within the engine's error bound of silence (a frequency of
    // 10^-320 Hz, whose phases hardly move) reports no peak: the engine
    // leaves it unmatched, its 16-bit values the rounding of near silence.
    if (std::isnan(peak)) return 0;
    const std::unique_ptr<SynthesisEngine> reference = MakeReferenceEngine(project);
    Block expected;
    FUZZ_CHECK(reference->RenderFrame(frame, expected), "the reference renders no samples");
    FUZZ_CHECK(expected.GetSize() == n, "the reference's frame of another length");
    const double referencePeak = SixteenBitPeak(expected.m_pData, expected.GetSize());
    FUZZ_CHECK(SixteenBit(out, peak) == SixteenBit(expected, referencePeak),
               "16-bit samples that are not the reference engine's");
    return 0;
}
