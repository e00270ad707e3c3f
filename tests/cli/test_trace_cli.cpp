// SPDX-License-Identifier: GPL-3.0-or-later
// corvane-render --trace: tones made by sox in WAV, FLAC and MP3 traced into
// a slot's frame (pitch, no octave errors, the distortion of a square wave),
// a glide and a vibrato, a voice spoken by espeak-ng against the pitch praat
// finds in it, and the refused uses.

#include "ProjectFolder.h"
#include "SlotTestSupport.h"
#include "WavFile.h"
#include "WavFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>

using namespace slottest;

namespace
{

constexpr double Pi = 3.14159265358979323846;

class TraceCliTest : public ::testing::Test
{
protected:
    fs::path Path(const std::string& name) const { return m_scratch.Path() / name; }
    fs::path Slot() const { return Path("slot"); }

    int Run(const std::string& args)
    {
        const std::string command = std::string("'") + CORVANE_RENDER + "' " + args + " >'" +
                                    Path("out.txt").string() + "' 2>'" + Path("err.txt").string() + "'";
        const int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string Out() const { return ReadBytes(Path("out.txt")); }
    std::string Err() const { return ReadBytes(Path("err.txt")); }

    // Frame iFrame (0-based) of the slot as it was written.
    SoundFrame Traced(int iFrame) const
    {
        SoundProject p;
        EXPECT_TRUE(LoadProjectFolder(p, Slot().string(), 0).Ok());
        return p.Frames[iFrame];
    }

    // The frame's pitch against expected(t) at the points from `from` to
    // `to` seconds: the share within 10 cents and the worst error in cents.
    static std::pair<double, double> PitchAgainst(const SoundFrame& f, const std::function<double(double)>& expected,
                                                  double from, double to)
    {
        int within = 0, count = 0;
        double worst = 0;
        for (int i = 0; i < PointsPerCurve; ++i)
        {
            const double t = (i + 0.5) / PointsPerCurve * f.Duration;
            if (t < from || t > to)
                continue;
            const double cents = 1200 * std::log2(std::pow(10.0, f.Frequency.m_pData[i]) / expected(t));
            within += std::fabs(cents) <= 10;
            worst = std::max(worst, std::fabs(cents));
            ++count;
        }
        return {count ? static_cast<double>(within) / count : 0.0, worst};
    }

    ScratchFolder m_scratch;
};

TEST_F(TraceCliTest, ToneFromSoxInEachFormat)
{
    if (!HaveWavFixtureTools()) GTEST_SKIP() << "sox is needed";
    struct Case
    {
        const char* wave;
        double hz;
        const char* extension;
    };
    for (const Case& c : {Case{"sine", 110, "wav"}, Case{"sine", 440, "flac"}, Case{"sine", 1760, "mp3"},
                          Case{"square", 82.4, "flac"}, Case{"square", 330, "wav"}, Case{"square", 880, "mp3"}})
    {
        const std::string name = std::string(c.wave) + std::to_string(static_cast<int>(c.hz)) + "." + c.extension;
        SCOPED_TRACE(name);
        const fs::path file = Path(name);
        std::string output;
        if (!RunCommand("sox -n -r 48000 -c 1 '" + file.string() + "' synth 1.5 " + c.wave + " " +
                            std::to_string(c.hz) + " vol 0.5 2>&1",
                        output))
        {
            if (std::string(c.extension) == "mp3") continue; // sox without its MP3 encoder
            FAIL() << output;
        }
        fs::remove_all(Slot());
        ASSERT_EQ(Run("--trace '" + file.string() + "' --into '" + Slot().string() + "'"), 0) << Err();
        // Voiced throughout, but for the silence MP3's encoder puts first.
        const std::size_t at = Out().find("% voiced");
        ASSERT_NE(at, std::string::npos) << Out();
        const int voiced = std::stoi(Out().substr(Out().rfind(' ', at) + 1));
        EXPECT_GE(voiced, std::string(c.extension) == "mp3" ? 95 : 100) << Out();
        const SoundFrame f = Traced(0);
        EXPECT_FALSE(f.Bass);
        // MP3's encoder adds silence at the start: its first 60 ms are left out.
        const auto [share, worst] = PitchAgainst(f, [&](double) { return c.hz; }, 0.06, f.Duration - 0.06);
        EXPECT_GE(share, 0.9);
        EXPECT_LT(worst, 50.0) << "an octave error or worse";
        // A sine has no upper harmonics; a square wave's fall as 1/n.
        const double d = f.Distortion.m_pData[PointsPerCurve / 2];
        if (std::string(c.wave) == "sine")
            EXPECT_LT(d, 0.05);
        else
        {
            EXPECT_GT(d, 0.3);
            EXPECT_LT(d, 0.6);
        }
    }
}

// A WAV file of a sine whose pitch is hz(t), 16-bit at 44100 Hz, its phase
// integrated over four steps a sample.
void WritePitchWav(const fs::path& file, double seconds, const std::function<double(double)>& hz)
{
    std::vector<std::int16_t> values(static_cast<std::size_t>(seconds * 44100));
    double phase = 0;
    for (std::size_t m = 0; m < values.size(); ++m)
    {
        values[m] = static_cast<std::int16_t>(16000 * std::sin(phase));
        for (int i = 0; i < 4; ++i)
            phase += 2 * Pi * hz((m + (i + 0.5) / 4) / 44100.0) / (44100.0 * 4);
    }
    WavFormatFields format;
    format.nSamplesPerSec = 44100;
    ASSERT_EQ(WriteWavFile(file.string(), format, values.data(), static_cast<std::int64_t>(values.size())),
              WavWriteStatus::Ok);
}

TEST_F(TraceCliTest, GlideAndVibrato)
{
    // A glide of two octaves in two seconds, exponential.
    const auto glide = [](double t) { return 200.0 * std::exp2(t); };
    WritePitchWav(Path("glide.wav"), 2.0, glide);
    ASSERT_EQ(Run("--trace '" + Path("glide.wav").string() + "' --into '" + Slot().string() + "' --frame 3"), 0)
        << Err();
    auto [share, worst] = PitchAgainst(Traced(2), glide, 0.0, 2.0);
    EXPECT_GE(share, 0.9);
    EXPECT_LT(worst, 50.0);
    // Vibrato: a semitone deep at 5.5 Hz around 440 Hz.
    const double depth = 1.0 / 12, rate = 5.5;
    const auto vibrato = [&](double t) { return 440.0 * std::exp2(depth * std::sin(2 * Pi * rate * t)); };
    WritePitchWav(Path("vibrato.wav"), 2.0, vibrato);
    ASSERT_EQ(Run("--trace '" + Path("vibrato.wav").string() + "' --into '" + Slot().string() + "'"), 0) << Err();
    std::tie(share, worst) = PitchAgainst(Traced(0), vibrato, 0.0, 2.0);
    EXPECT_GE(share, 0.9);
    EXPECT_LT(worst, 50.0);
    // The frame traced before is still there, the others untouched.
    EXPECT_NEAR(Traced(2).Duration, 2.0, 1e-3);
    EXPECT_EQ(Traced(1).Duration, 0.0);
}

// A voice spoken by espeak-ng, against the pitch praat finds in it (its
// autocorrelation method, 10 ms frames, 75 to 600 Hz) where praat finds one.
TEST_F(TraceCliTest, VoiceAgainstPraat)
{
    if (!HaveTool("espeak-ng") || !HaveTool("praat")) GTEST_SKIP() << "espeak-ng and praat are needed";
    const fs::path voice = Path("voice.wav"), script = Path("pitch.praat");
    std::string output;
    ASSERT_TRUE(RunCommand("espeak-ng -w '" + voice.string() +
                               "' 'The quick brown fox jumps over the lazy dog, and then it rests in the warm "
                               "evening sun.' 2>&1",
                           output))
        << output;
    {
        std::ofstream s(script);
        s << "form Pitch\n  sentence file x\nendform\ns = Read from file: file$\np = To Pitch: 0.01, 75, 600\n"
             "n = Get number of frames\nfor i to n\n  t = Get time from frame number: i\n"
             "  f = Get value in frame: i, \"Hertz\"\n  appendInfoLine: fixed$(t, 4), \" \", f\nendfor\n";
    }
    ASSERT_TRUE(RunCommand("praat --run '" + script.string() + "' '" + voice.string() + "' 2>&1", output));
    ASSERT_EQ(Run("--trace '" + voice.string() + "' --into '" + Slot().string() + "'"), 0) << Err();
    const SoundFrame f = Traced(0);
    std::istringstream in(output);
    std::string time, hz;
    int within = 0, voiced = 0;
    while (in >> time >> hz)
    {
        if (hz == "--undefined--")
            continue;
        const double t = std::stod(time), praat = std::stod(hz);
        const int i = std::min(PointsPerCurve - 1, static_cast<int>(t / f.Duration * PointsPerCurve));
        const double cents = 1200 * std::log2(std::pow(10.0, f.Frequency.m_pData[i]) / praat);
        within += std::fabs(cents) <= 30;
        ++voiced;
    }
    ASSERT_GT(voiced, 100);
    const double share = static_cast<double>(within) / voiced;
    std::printf("  within 30 cents of praat on %.1f%% of %d voiced windows\n", 100 * share, voiced);
    EXPECT_GE(share, 0.9);
}

TEST_F(TraceCliTest, RefusedUses)
{
    std::ofstream(Path("text.wav")) << "not a sound at all, just some words";
    std::vector<std::pair<std::string, int>> cases = {
        {"--trace '" + Path("missing.flac").string() + "' --into '" + Slot().string() + "'", 1},
        {"--trace '" + Path("text.wav").string() + "' --into '" + Slot().string() + "'", 1},
        {"--trace x.wav", 2},
        {"--into '" + Slot().string() + "'", 2},
        {"--trace x.wav --into '" + Slot().string() + "' --frame 7", 2},
        {"--trace x.wav --into '" + Slot().string() + "' -o y.wav", 2},
        {"--trace x.wav --into '" + Slot().string() + "' --steps 3", 2},
    };
    for (const auto& [args, status] : cases)
    {
        EXPECT_EQ(Run(args), status) << args << "\n" << Err();
        EXPECT_FALSE(Err().empty()) << args;
    }
    EXPECT_FALSE(fs::exists(Slot()));
    // Silence is a flat trace, not a failure.
    std::vector<std::int16_t> silence(22050, 0);
    WavFormatFields format;
    format.nSamplesPerSec = 44100;
    ASSERT_EQ(WriteWavFile(Path("silence.wav").string(), format, silence.data(), 22050), WavWriteStatus::Ok);
    ASSERT_EQ(Run("--trace '" + Path("silence.wav").string() + "' --into '" + Slot().string() + "'"), 0) << Err();
    EXPECT_NE(Out().find("no pitch found"), std::string::npos) << Out();
    EXPECT_DOUBLE_EQ(Traced(0).Frequency.m_pData[100], std::log10(440.0));
}

} // namespace
