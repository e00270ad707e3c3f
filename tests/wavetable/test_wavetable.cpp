// SPDX-License-Identifier: GPL-3.0-or-later
// The wavetable: where each frame lies on the morph, each frame against a
// plain sum of sines written here, and the file's chunks read back by a
// small reader of its own.

#include "SlotTestSupport.h"
#include "SynthesisEngine.h"
#include "WavReader.h"
#include "Wavetable.h"
#include "WavetableFile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

using namespace slottest;

namespace
{

// Tests the wavetable against models that share little with the code under test. AtSample walks
// the rendering's steps to find which curve point sounds at a sample, which checks the morph
// points; PlainCycle then turns such a point into one cycle, which checks the built table. The
// file tests write a table out and compare its bytes through Chunks, the program's own WAV reader
// or the names on disk. The models take step lengths from SynthesisEngine and, for the table,
// morph points from WavetableMorphPoints, so an error there needs the tests of those parts to
// show.
constexpr double Pi = 3.14159265358979323846;

// A project of known frames: frame i's curves are ramps of its own, its
// duration 0.2 + 0.1 i seconds.
SoundProject RampProject()
{
    SoundProject p;
    for (int i = 0; i < FrameCount; ++i)
    {
        SoundFrame& f = p.Frames[i];
        for (int k = 0; k < PointsPerCurve; ++k)
        {
            const double x = static_cast<double>(k) / (PointsPerCurve - 1);
            // An exponent of ten: frame 0 rises from 0 to 1, an amplitude of 1 to 10, and frame 5
            // from 2.5 to 3.5, about 316 to 3162.
            f.Amplitude.m_pData[k] = 0.5 * i + x;
            f.Frequency.m_pData[k] = 2.0 + 0.1 * i;
            // The remainder keeps the distortion below 1. Only frame 5 wraps: it starts at 0.75,
            // reaches 1 at x = 0.83 and ends at 0.05.
            f.Distortion.m_pData[k] = std::fmod(0.15 * i + 0.3 * x, 1.0);
        }
        f.Duration = 0.2 + 0.1 * i;
    }
    return p;
}

// One cycle of S samples as its definition reads: harmonics 1, 3, 5, 7, 9
// from phase 0 with weights 1, d, d^2, d^4, d^7, times a.
std::vector<double> PlainCycle(double a, double d, int S)
{
    const double weights[] = {1.0, d, std::pow(d, 2), std::pow(d, 4), std::pow(d, 7)};
    std::vector<double> cycle(static_cast<std::size_t>(S));
    // Dividing by S and not S - 1 makes the cycle close, as sample S would equal sample 0.
    // Harmonic 9 stays below half the smallest size used, 32, so none folds back.
    for (int j = 0; j < S; ++j)
        for (int r = 0; r < 5; ++r)
            cycle[j] += a * weights[r] * std::sin(2.0 * Pi * (2 * r + 1) * j / S);
    return cycle;
}

// The amplitude and distortion the rendering plays at sample t, found by
// walking its segments as the engine lays them out.
struct Expected
{
    // The amplitude is the linear value, already raised from the exponent the curve holds.
    double amplitude, distortion;
    // Counts the steps through all the morphs, including those of length 0; the last frame comes
    // after them as number (FrameCount - 1) * steps.
    int segment;
};
Expected AtSample(const SoundProject& p, int steps, double t)
{
    const SynthesisEngine engine(p);
    double pos = 0;
    int segment = 0;
    for (int q = 0; q < FrameCount - 1; ++q)
        for (int s = 0; s < steps; ++s, ++segment)
        {
            const int n = engine.StepLength(q, s, steps);
            // A step without samples can not contain t, and skipping it also avoids dividing by
            // its length below.
            if (n > 0 && t < pos + n)
            {
                // The curve's points are spread evenly over the step's n samples and held, not
                // interpolated. The limit catches a quotient that rounds up to PointsPerCurve.
                const int i = std::min(PointsPerCurve - 1, static_cast<int>(PointsPerCurve * (t - pos) / n));
                // The steps go from frame q at s = 0 to frame q + 1 at s = m, so three steps blend
                // by 0, 1/2 and 1. With a single step m is 0, and frame q is taken as it is
                // instead of dividing by it.
                const double m = steps - 1;
                // Raised to linear values before blending: halfway between 10 and 100 is 55, where
                // blending the exponents would give 31.6.
                const double a0 = std::pow(10.0, p.Frames[q].Amplitude.m_pData[i]);
                const double a1 = std::pow(10.0, p.Frames[q + 1].Amplitude.m_pData[i]);
                const double d0 = p.Frames[q].Distortion.m_pData[i];
                const double d1 = p.Frames[q + 1].Distortion.m_pData[i];
                return {m == 0 ? a0 : a0 + (a1 - a0) * s / m, m == 0 ? d0 : d0 + (d1 - d0) * s / m, segment};
            }
            pos += n;
        }
    // Past all steps, frame 6 plays alone. A t equal to the total length gives PointsPerCurve
    // here, which the limit turns into the last point.
    const int n = engine.LastFrameLength();
    const int i = std::min(PointsPerCurve - 1, static_cast<int>(PointsPerCurve * (t - pos) / n));
    return {std::pow(10.0, p.Frames[5].Amplitude.m_pData[i]), p.Frames[5].Distortion.m_pData[i], segment};
}

TEST(WavetableMorph, EachFrameSitsAtItsFractionOfTheRendering)
{
    const SoundProject p = RampProject();
    // With 0 steps only frame 6 is rendered, with 1 step nothing is blended, and with 2 frames the
    // table has just its two ends.
    for (const auto& [steps, frames] : std::vector<std::pair<int, int>>{{3, 256}, {1, 16}, {0, 8}, {7, 2}, {3, 97}})
    {
        SCOPED_TRACE(testing::Message() << steps << " steps, " << frames << " frames");
        const SynthesisEngine engine(p);
        const double total = engine.TotalLength(steps);
        const std::vector<MorphPoint> points = WavetableMorphPoints(p, steps, frames);
        ASSERT_EQ(static_cast<int>(points.size()), frames);
        // The ends: frame 1's first point and frame 6's last.
        EXPECT_EQ(points.front().segment, 0);
        EXPECT_EQ(points.front().point, 0);
        EXPECT_NEAR(points.front().amplitude, std::pow(10.0, p.Frames[steps > 0 ? 0 : 5].Amplitude.m_pData[0]), 1e-9);
        EXPECT_EQ(points.back().segment, 5 * steps);
        EXPECT_EQ(points.back().point, PointsPerCurve - 1);
        EXPECT_NEAR(points.back().amplitude, std::pow(10.0, p.Frames[5].Amplitude.m_pData[PointsPerCurve - 1]), 1e-9);
        EXPECT_DOUBLE_EQ(points.back().distortion, p.Frames[5].Distortion.m_pData[PointsPerCurve - 1]);
        for (int k = 1; k + 1 < frames; ++k)
        {
            // The frames are spaced evenly in samples, not in segments, so a longer step gets more
            // of them. RampProject's unequal durations make the two differ.
            const Expected e = AtSample(p, steps, k * total / (frames - 1));
            EXPECT_EQ(points[k].segment, e.segment) << "frame " << k;
            // The tolerance is relative because the amplitudes span from 1 to over 3000.
            EXPECT_NEAR(points[k].amplitude, e.amplitude, 1e-9 * e.amplitude) << "frame " << k;
            EXPECT_NEAR(points[k].distortion, e.distortion, 1e-12) << "frame " << k;
        }
    }
}

TEST(WavetableMorph, SilentProjectHasNoTable)
{
    SoundProject p; // every duration 0
    EXPECT_TRUE(WavetableMorphPoints(p, 3, 16).empty());
    EXPECT_TRUE(BuildWavetable(p, 3, WavetableOptions{}).empty());
}

// Every frame of random projects and of each preset against the plain sum.
TEST(Wavetable, FramesAreThePlainSumOfSines)
{
    struct Case
    {
        std::uint32_t seed;
        WavetableOptions options;
    };
    std::vector<Case> cases;
    for (const WavetableLayout& layout : WavetableLayouts())
        cases.push_back({7, {layout.frames, layout.frameSize, false}});
    cases.push_back({11, {32, 512, true}});
    cases.push_back({12, {5, 32, false}});
    cases.push_back({13, {64, 4096, true}});
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "seed " << c.seed << ", " << c.options.frames << " x "
                                        << c.options.frameSize << (c.options.keepLoudness ? ", loud" : ""));
        SoundProject p = DistinctProject(c.seed);
        const int steps = 3;
        const std::vector<double> table = BuildWavetable(p, steps, c.options);
        const int S = c.options.frameSize;
        ASSERT_EQ(table.size(), static_cast<std::size_t>(c.options.frames) * S);
        const std::vector<MorphPoint> points = WavetableMorphPoints(p, steps, c.options.frames);
        std::vector<double> expected;
        double peak = 0;
        for (int k = 0; k < c.options.frames; ++k)
        {
            // Without keepLoudness the amplitude is left out, as each frame is scaled to a peak of
            // 1 anyway. With it, frames keep their proportions and the whole table is divided by
            // one peak: frames peaking at 2 and 8 end at 0.25 and 1.
            std::vector<double> cycle =
                PlainCycle(c.options.keepLoudness ? points[k].amplitude : 1.0, points[k].distortion, S);
            double framePeak = 0;
            for (double v : cycle)
                framePeak = std::max(framePeak, std::fabs(v));
            for (double& v : cycle)
                v /= c.options.keepLoudness ? 1.0 : framePeak;
            peak = std::max(peak, c.options.keepLoudness ? framePeak : 1.0);
            expected.insert(expected.end(), cycle.begin(), cycle.end());
        }
        double worst = 0;
        for (std::size_t j = 0; j < table.size(); ++j)
            worst = std::max(worst, std::fabs(table[j] - expected[j] / peak));
        EXPECT_LT(worst, 1e-9);
    }
}

TEST(Wavetable, LimitsOfTheOptions)
{
    struct Case
    {
        int frames, size;
        bool ok;
    };
    // Both bounds of each option are accepted and the values just past them refused; 1000 lies
    // within the bounds but is no power of two.
    for (const Case& c : {Case{2, 32, true}, Case{256, 4096, true}, Case{1, 2048, false}, Case{257, 2048, false},
                          Case{16, 16, false}, Case{16, 8192, false}, Case{16, 1000, false}, Case{16, 0, false}})
    {
        std::string error;
        EXPECT_EQ(CheckWavetableOptions({c.frames, c.size, false}, error), c.ok) << c.frames << " x " << c.size;
        EXPECT_EQ(error.empty(), c.ok) << error;
    }
}

// --- The file -------------------------------------------------------------------------

std::uint32_t U32(const std::vector<std::uint8_t>& b, std::size_t at)
{
    // Lowest byte first. The top byte is widened to unsigned before its shift, since a value of
    // 128 or more would reach the sign bit of an int. The caller makes sure that four bytes follow
    // at.
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// The chunks of a RIFF/WAVE file by tag, walked by their sizes.
std::map<std::string, std::vector<std::uint8_t>> Chunks(const std::vector<std::uint8_t>& b)
{
    std::map<std::string, std::vector<std::uint8_t>> chunks;
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
    // The size in the header leaves out the tag and the size field itself, 8 bytes together.
    EXPECT_EQ(U32(b, 4), b.size() - 8);
    EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 12), "WAVE");
    std::size_t at = 12;
    while (at + 8 <= b.size())
    {
        const std::string tag(b.begin() + at, b.begin() + at + 4);
        const std::uint32_t size = U32(b, at + 4);
        EXPECT_LE(at + 8 + size, b.size()) << tag;
        chunks[tag] = std::vector<std::uint8_t>(b.begin() + at + 8, b.begin() + at + 8 + size);
        // A chunk of odd size is followed by a pad byte its size does not count: 5 bytes of
        // content take 8 + 5 + 1 = 14.
        at += 8 + size + (size & 1);
    }
    EXPECT_EQ(at, b.size());
    return chunks;
}

TEST(WavetableFile, ChunksNameTheFrameSizeAndTheLoop)
{
    const SoundProject p = DistinctProject(3);
    for (const auto& [format, loop] : std::vector<std::pair<WavSampleFormat, bool>>{
             {WavSampleFormat::S16, false}, {WavSampleFormat::S16, true}, {WavSampleFormat::F32, true}})
    {
        const WavetableOptions options{64, 256, false};
        const std::vector<double> table = BuildWavetable(p, 3, options);
        const std::vector<std::uint8_t> bytes =
            WavetableFileBytes(table.data(), static_cast<std::int64_t>(table.size()), 256, {format, loop, false});
        auto chunks = Chunks(bytes);
        const auto& clm = chunks["clm "];
        // The frame size stands as text right after the marker; what follows the space is not
        // checked.
        EXPECT_EQ(std::string(clm.begin(), clm.begin() + 7), "<!>256 ");
        const int bytesPer = format == WavSampleFormat::F32 ? 4 : 2;
        ASSERT_EQ(chunks["data"].size(), table.size() * bytesPer);
        // Asked before chunks["smpl"] is used, because operator[] would add an empty entry for a
        // missing tag.
        ASSERT_EQ(chunks.count("smpl"), loop ? 1u : 0u);
        if (loop)
        {
            const auto& smpl = chunks["smpl"];
            // 36 bytes of fixed fields and one loop record of 24, whose start and end lie 8 and 12
            // bytes into it. The end is inclusive, hence the size less 1.
            ASSERT_EQ(smpl.size(), 60u);
            EXPECT_EQ(U32(smpl, 28), 1u);                        // one loop
            EXPECT_EQ(U32(smpl, 36 + 8), 0u);                    // from the first sample
            EXPECT_EQ(U32(smpl, 36 + 12), table.size() - 1);     // to the last one
        }
        // The samples: 16-bit within its rounding, float within 1e-6.
        const auto& data = chunks["data"];
        double worst = 0;
        for (std::size_t j = 0; j < table.size(); ++j)
        {
            double v;
            // Floats are copied out since the bytes need not be aligned for them. For 16 bits, the
            // cast brings the sign back: bytes 0 and 128 join to 32768, which becomes -32768.
            if (format == WavSampleFormat::F32)
            {
                float f;
                std::memcpy(&f, data.data() + 4 * j, 4);
                v = f;
            }
            else
                v = static_cast<std::int16_t>(data[2 * j] | data[2 * j + 1] << 8) / 32767.0;
            worst = std::max(worst, std::fabs(v - table[j]));
        }
        // A whole 16-bit step and not half of one, because samples are cut toward zero: 0.5 gives
        // 16383.5 and is stored as 16383.
        EXPECT_LT(worst, format == WavSampleFormat::F32 ? 1e-6 : 1.0 / 32767);
    }
}

// The project's own reader steps over the table's chunks to its samples.
TEST(WavetableFile, TheProgramsReaderReadsTheSamples)
{
    ScratchFolder scratch;
    const SoundProject p = DistinctProject(5);
    const std::vector<double> table = BuildWavetable(p, 2, {16, 1024, false});
    const std::string name = (scratch.Path() / "table.wav").string();
    std::string error;
    ASSERT_TRUE(WriteWavetable(name, table, 1024, {WavSampleFormat::S16, true, false}, error)) << error;
    WavChannelData data;
    std::uint32_t rate = 0;
    std::string reason;
    ASSERT_EQ(LoadWavFile(name, data, rate, reason), WavLoadStatus::Ok) << reason;
    EXPECT_EQ(rate, 44100u);
    ASSERT_EQ(data.iCount, static_cast<std::int64_t>(table.size()));
    // The stride shares no factor with the frame size of 1024, so the samples compared come from
    // changing places in the cycle.
    for (std::size_t j = 0; j < table.size(); j += 97)
        EXPECT_EQ(data.pValues[j], static_cast<std::int16_t>(table[j] * 32767.0)) << j;
}

TEST(WavetableFile, OneFilePerFrame)
{
    ScratchFolder scratch;
    const SoundProject p = DistinctProject(6);
    const std::vector<double> table = BuildWavetable(p, 3, {4, 64, false});
    const std::string name = (scratch.Path() / "pad.wav").string();
    std::string error;
    ASSERT_TRUE(WriteWavetable(name, table, 64, {WavSampleFormat::F32, false, true}, error)) << error;
    // With one file per frame the given name only serves to form the others.
    EXPECT_FALSE(fs::exists(name));
    for (int k = 0; k < 4; ++k)
    {
        const fs::path frame = scratch.Path() / ("pad_00" + std::to_string(k + 1) + ".wav");
        const std::string text = ReadBytes(frame);
        const std::vector<std::uint8_t> bytes(text.begin(), text.end());
        auto chunks = Chunks(bytes);
        ASSERT_EQ(chunks["data"].size(), 64u * 4) << frame;
        float first;
        std::memcpy(&first, chunks["data"].data() + 4, 4);
        // Sample 1, four bytes in, because sample 0 is the sine at phase 0 and so zero in every
        // frame; it could not tell the frames apart.
        EXPECT_FLOAT_EQ(first, static_cast<float>(table[k * 64 + 1]));
    }
    // Only a real extension is split off and kept, here with its capitals. A dot in a folder's
    // name or at the start of the file's name does not count, and .wav is added.
    EXPECT_EQ(WavetableFrameFileName("dir.v2/table", 0), "dir.v2/table_001.wav");
    EXPECT_EQ(WavetableFrameFileName("a/.hidden", 11), "a/.hidden_012.wav");
    EXPECT_EQ(WavetableFrameFileName("x.WAV", 255), "x_256.WAV");
}

// A file that cannot be written is refused with its name and reason, and
// nothing of a table written one file per frame replaces a target.
TEST(WavetableFile, FailedWritesLeaveNothing)
{
    ScratchFolder scratch;
    const SoundProject p = DistinctProject(8);
    const std::vector<double> table = BuildWavetable(p, 3, {3, 32, false});
    std::string error;
    // This device can be opened, but writing to it fails as if the disk were full, so the error
    // has to be noticed after the file is open.
    EXPECT_FALSE(WriteWavetable("/dev/full", table, 32, {}, error));
    EXPECT_NE(error.find("/dev/full"), std::string::npos) << error;
    const fs::path missing = scratch.Path() / "no-such-folder" / "t.wav";
    EXPECT_FALSE(WriteWavetable(missing.string(), table, 32, {WavSampleFormat::S16, false, true}, error));
    EXPECT_NE(error.find("Can not create"), std::string::npos) << error;
    // Frame 3's name taken by a folder: frames 1 and 2 are not written either.
    fs::create_directories(scratch.Path() / "t_003.wav");
    EXPECT_FALSE(WriteWavetable((scratch.Path() / "t.wav").string(), table, 32, {WavSampleFormat::S16, false, true},
                                error));
    // These two would be left behind if each frame went straight to its final name, as the failure
    // shows only at the third.
    EXPECT_FALSE(fs::exists(scratch.Path() / "t_001.wav"));
    EXPECT_FALSE(fs::exists(scratch.Path() / "t_002.wav"));
}

} // namespace
