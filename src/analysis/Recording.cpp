// SPDX-License-Identifier: GPL-3.0-or-later
#include "Recording.h"

#include "WavReader.h"

#include <samplerate.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace
{

// Turns a sound file into one channel of samples at 44100 Hz, cut to a given number of seconds.
// ReadRecording picks a decoder from the file's first bytes: the WAV reader for RIFF/WAVE,
// libsndfile for the rest. Both branches fill the same float vector and the recording's source
// fields, after which ResampleTo44100 writes the final samples. Failures return false with a
// reason in the error string.
constexpr double TargetRate = 44100.0;

// Goes by content, so a misnamed file still reaches the right decoder. A file that cannot be
// opened or has fewer than 12 bytes gives false, which leaves the error message to libsndfile.
bool IsRiffWave(const std::string& fileName)
{
    std::FILE* f = std::fopen(fileName.c_str(), "rb");
    if (!f)
        return false;
    char head[12] = {};
    const std::size_t got = std::fread(head, 1, sizeof head, f);
    std::fclose(f);
    return got == sizeof head && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WAVE", 4) == 0;
}

} // namespace

const std::vector<SoundFileKind>& SoundFileKinds()
{
    static const std::vector<SoundFileKind> kinds = {
        {"WAV", "*.wav *.WAV"},          {"FLAC", "*.flac *.FLAC"}, {"Ogg Vorbis and Opus", "*.ogg *.oga *.opus"},
        {"MP3", "*.mp3 *.MP3"},          {"AIFF", "*.aif *.aiff *.aifc"},
    };
    return kinds;
}

bool ResampleTo44100(const std::vector<float>& in, double fromRate, std::vector<double>& out, std::string& error)
{
    out.clear();
    // Equal rates skip the converter, so the samples pass through unfiltered.
    if (fromRate == TargetRate)
    {
        out.assign(in.begin(), in.end());
        return true;
    }
    const double ratio = TargetRate / fromRate;
    // The range libsamplerate accepts. 173 Hz gives about 254.9 and passes, 172 Hz about 256.4 and
    // is refused; written negated so that a NaN is refused too.
    if (!(ratio >= 1.0 / 256 && ratio <= 256))
    {
        error = "a sample rate of " + std::to_string(static_cast<long long>(fromRate)) +
                " Hz cannot be converted to 44100 Hz";
        return false;
    }
    // Rounded up with 16 frames to spare: 1000 samples at 22050 Hz get room for 2016.
    std::vector<float> converted(static_cast<std::size_t>(std::ceil(in.size() * ratio)) + 16);
    SRC_DATA data{};
    data.data_in = in.data();
    data.input_frames = static_cast<long>(in.size());
    data.data_out = converted.data();
    data.output_frames = static_cast<long>(converted.size());
    data.src_ratio = ratio;
    data.end_of_input = 1;
    if (const int status = src_simple(&data, SRC_SINC_BEST_QUALITY, 1); status != 0)
    {
        error = std::string("the sample rate could not be converted: ") + src_strerror(status);
        return false;
    }
    // Only the frames really produced are kept; the rest of the buffer is unused room.
    out.assign(converted.begin(), converted.begin() + data.output_frames_gen);
    return true;
}

bool ReadRecording(const std::string& fileName, double maxSeconds, Recording& recording, std::string& error)
{
    recording = Recording();
    std::vector<float> channel;
    if (IsRiffWave(fileName))
    {
        // The program's own reader, as its wave signals read a file.
        WavChannelData data;
        std::uint32_t rate = 0;
        std::string reason;
        const WavLoadStatus status = LoadWavFile(fileName, data, rate, reason);
        if (status == WavLoadStatus::CannotLoad)
        {
            error = "Can not load " + fileName + ": " + reason;
            return false;
        }
        if (status == WavLoadStatus::StrangeData)
        {
            error = fileName + ": Strange kind of data! (" + reason + "; supported are " + WavSupportedKinds + ")";
            return false;
        }
        if (rate == 0)
        {
            error = fileName + ": the file gives no sample rate";
            return false;
        }
        recording.sourceRate = rate;
        recording.channels = IsStereoWav(fileName) ? 2 : 1;
        recording.channel = recording.channels == 2 ? LoadChannel : 0;
        recording.sourceFrames = data.iCount;
        // Rounds up to a whole frame: 0.5 s at 11025 Hz keeps 5513 frames.
        const std::int64_t keep =
            std::min<std::int64_t>(data.iCount, static_cast<std::int64_t>(std::ceil(maxSeconds * rate)));
        recording.truncated = keep < data.iCount;
        channel.resize(static_cast<std::size_t>(keep));
        for (std::int64_t i = 0; i < keep; ++i)
            channel[i] = static_cast<float>(data.pValues[i] / 32768.0);
    }
    else
    {
        SF_INFO info{};
        SNDFILE* file = sf_open(fileName.c_str(), SFM_READ, &info);
        if (!file)
        {
            // No handle exists after a failed open, so the reason comes from the library's global
            // error state.
            error = "Can not load " + fileName + ": " + sf_strerror(nullptr);
            return false;
        }
        if (info.channels < 1 || info.samplerate < 1 || info.frames < 0)
        {
            sf_close(file);
            error = fileName + ": Strange kind of data!";
            return false;
        }
        recording.sourceRate = info.samplerate;
        recording.channels = info.channels;
        recording.sourceFrames = info.frames;
        if (info.channels >= 2)
        {
            // The previous choice goes in as the default answer. The raw answer is remembered for
            // later files, while this recording uses it clamped to its own channels.
            int asked = LoadChannel;
            AskLoadChannel(fileName, asked);
            LoadChannel = asked;
            recording.channel = std::clamp(asked, 0, info.channels - 1);
        }
        const std::int64_t keep =
            std::min<std::int64_t>(info.frames, static_cast<std::int64_t>(std::ceil(maxSeconds * info.samplerate)));
        recording.truncated = keep < info.frames;
        // Read in blocks, keeping the one channel.
        std::vector<float> block(static_cast<std::size_t>(4096) * info.channels);
        channel.reserve(static_cast<std::size_t>(std::max<std::int64_t>(0, keep)));
        std::int64_t done = 0;
        while (done < keep)
        {
            const sf_count_t want = std::min<std::int64_t>(4096, keep - done);
            const sf_count_t got = sf_readf_float(file, block.data(), want);
            // Without this stop a short file would loop forever, as the count would no longer
            // advance.
            if (got <= 0)
                break; // a file shorter than it said: what it holds
            // Frames are interleaved: in stereo, channel 1 of frame 3 is at 3 * 2 + 1 = 7.
            for (sf_count_t i = 0; i < got; ++i)
                channel.push_back(block[static_cast<std::size_t>(i) * info.channels + recording.channel]);
            done += got;
        }
        sf_close(file);
    }
    // Done before resampling, whose filter would spread one NaN over neighbouring samples.
    for (float& v : channel)
        if (!std::isfinite(v))
            v = 0.0f; // a sample that is no number is silence
    if (channel.empty())
    {
        error = fileName + ": the file holds no samples";
        return false;
    }
    return ResampleTo44100(channel, recording.sourceRate, recording.samples, error);
}
