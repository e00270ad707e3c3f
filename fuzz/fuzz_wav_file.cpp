// SPDX-License-Identifier: GPL-3.0-or-later
// WAV files from outside: any bytes read as the program's wave signals read
// a WAV file (WaveSignal::Load), the first byte of an input answering which
// channel of a two-channel file to read, the rest the file.
//
// Differential: every input is also decoded by the small chunk walker
// below, written for this harness from the rules the reader promises
// (WavReader.h) and sharing no code with it, working on the bytes in memory
// instead of a file. The two must agree on whether the file is read, refused
// as unreadable ("Can not load") or refused for its kind of samples
// ("Strange kind of data!"), and on the rate and every sample read. A
// refused file leaves the signal as it was; a loaded one saves, at whatever
// rate it has, as a file whose header holds that rate and its byte rate
// unwrapped, and loads back sample for sample.

#include "FuzzSupport.h"
#include "SignalMessages.h"
#include "WavReader.h"
#include "WaveSignal.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace
{

std::string g_message; // the last message of a load

void Record(const std::string& text, const std::string&)
{
    g_message = text;
}

// --- The independent walker ------------------------------------------------------

enum class Verdict
{
    Read,
    CannotLoad,
    Strange,
};

struct Expected
{
    Verdict verdict = Verdict::CannotLoad;
    bool asked = false; // the file has two channels
    std::uint32_t rate = 0;
    std::vector<std::int16_t> values;
};

std::uint64_t Little(const std::uint8_t* p, int bytes)
{
    std::uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

struct Chunk
{
    std::size_t content = 0; // offset of the first content byte
    std::size_t held = 0;    // content bytes within the file
};

// Every chunk whose 8-byte header lies within the file, in order.
std::vector<std::pair<std::string, Chunk>> Chunks(const std::uint8_t* file, std::size_t n)
{
    std::vector<std::pair<std::string, Chunk>> chunks;
    std::uint64_t at = 12;
    while (at + 8 <= n)
    {
        const std::uint64_t size = Little(file + at + 4, 4);
        const std::size_t content = static_cast<std::size_t>(at + 8);
        const std::size_t held =
            static_cast<std::size_t>(std::min<std::uint64_t>(size, n - content));
        chunks.push_back(
            {std::string(reinterpret_cast<const char*>(file + at), 4), {content, held}});
        at = content + size + size % 2;
    }
    return chunks;
}

Expected Walk(const std::uint8_t* file, std::size_t n, int channelAnswer)
{
    Expected e;
    if (n < 12 || std::memcmp(file, "RIFF", 4) != 0 || std::memcmp(file + 8, "WAVE", 4) != 0)
        return e;
    const auto chunks = Chunks(file, n);
    const Chunk* fmt = nullptr;
    for (const auto& [tag, chunk] : chunks)
        if (tag == "fmt ")
        {
            fmt = &chunk;
            break;
        }
    if (!fmt || fmt->held < 16) return e;
    const std::uint8_t* f = file + fmt->content;
    const unsigned tag = static_cast<unsigned>(Little(f, 2));
    const unsigned channels = static_cast<unsigned>(Little(f + 2, 2));
    const std::uint64_t rate = Little(f + 4, 4);
    const unsigned align = static_cast<unsigned>(Little(f + 12, 2));
    const unsigned bits = static_cast<unsigned>(Little(f + 14, 2));
    unsigned kind = tag;
    if (tag == 0xFFFE && fmt->held >= 26 && Little(f + 16, 2) >= 22)
        kind = static_cast<unsigned>(Little(f + 24, 2));

    // The container: whole bytes of bits; for other widths the block
    // alignment's share when it holds the bits in at most 4 bytes.
    unsigned container = 0;
    if (channels > 0 && bits > 0)
    {
        const unsigned least = bits / 8 + (bits % 8 != 0);
        const unsigned share = align / channels;
        const bool shareFits =
            bits % 8 != 0 && align == share * channels && share >= least && share <= 4;
        container = shareFits ? share : least;
    }
    const std::size_t frame = std::size_t{channels} * container;

    const Chunk* data = nullptr;
    for (const auto& [chunkTag, chunk] : chunks)
        if (chunkTag == "data" && chunk.held >= std::max<std::size_t>(frame, 1))
        {
            data = &chunk;
            break;
        }
    if (!data) return e;

    e.asked = channels == 2;
    const bool pcm = kind == 1 && container >= 1 && container <= 4;
    const bool flt = kind == 3 && (bits == 32 || bits == 64) && container * 8 == bits;
    if (channels == 0 || (!pcm && !flt))
    {
        e.verdict = Verdict::Strange;
        return e;
    }
    if (rate == 0 || rate * std::max<std::size_t>(frame, 2) > 0xFFFFFFFFull) return e;

    const unsigned channel = channels == 2 ? static_cast<unsigned>(channelAnswer) : 0;
    for (std::size_t at = data->content; at + frame <= data->content + data->held; at += frame)
    {
        const std::uint8_t* v = file + at + channel * container;
        if (pcm && container == 1)
            e.values.push_back(static_cast<std::int16_t>((int{v[0]} - 128) * 256));
        else if (pcm)
            e.values.push_back(static_cast<std::int16_t>(Little(v + container - 2, 2)));
        else
        {
            double x = 0;
            const std::uint64_t raw = Little(v, static_cast<int>(container));
            if (container == 4)
            {
                const auto raw32 = static_cast<std::uint32_t>(raw);
                float fl = 0;
                std::memcpy(&fl, &raw32, 4);
                x = fl;
            }
            else
                std::memcpy(&x, &raw, 8);
            if (std::isnan(x) || std::isinf(x))
            {
                e.values.clear();
                return e;
            }
            x = x > 1 ? 1 : x < -1 ? -1 : x;
            e.values.push_back(static_cast<std::int16_t>(std::trunc(x * 32767)));
        }
    }
    e.verdict = Verdict::Read;
    e.rate = static_cast<std::uint32_t>(rate);
    return e;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    SetSignalMessageReporter(&Record);
    const int channel = data[0] & 1;
    bool asked = false;
    SetChannelAsker(
        [&](const std::string&, int& answer)
        {
            asked = true;
            answer = channel;
        });
    const std::string path = FuzzFolder() + "/sound.wav";
    WriteFuzzFile(path, data + 1, size - 1);
    const Expected expected = Walk(data + 1, size - 1, channel);

    WaveSignal signal; // a marker a refused file must leave as it is
    signal.SetSize(3);
    signal.m_pSamples[0] = 11;
    signal.m_pSamples[1] = -22;
    signal.m_pSamples[2] = 33;
    g_message.clear();
    const bool loaded = signal.Load(path);
    FUZZ_CHECK(asked == expected.asked, "the channel question asked where the walker disagrees");
    if (!loaded)
    {
        FUZZ_CHECK(signal.m_iCount == 3 && signal.m_pSamples[0] == 11 && signal.m_pSamples[1] == -22 &&
                       signal.m_pSamples[2] == 33,
                   "a refused file changed the signal");
        const bool strange = g_message == "Strange kind of data!";
        FUZZ_CHECK(strange || g_message.rfind("Can not load " + path + "\n", 0) == 0,
                   "a refusal without its message and reason");
        FUZZ_CHECK(expected.verdict == (strange ? Verdict::Strange : Verdict::CannotLoad),
                   "the reader refused what the walker reads, or for another reason");
        return 0;
    }
    FUZZ_CHECK(expected.verdict == Verdict::Read, "the reader read what the walker refuses");
    FUZZ_CHECK(signal.m_Format.nChannels == 1 && signal.m_Format.wBitsPerSample == 16 &&
                   signal.m_Format.nBlockAlign == 2,
               "a loaded signal that is not 16-bit mono");
    FUZZ_CHECK(signal.m_Format.nSamplesPerSec == expected.rate,
               "the rate differs from the walker's");
    FUZZ_CHECK(
        static_cast<std::size_t>(signal.m_iCount) == expected.values.size() &&
            std::memcmp(signal.m_pSamples, expected.values.data(), 2 * expected.values.size()) == 0,
        "the samples differ from the walker's");
    // What the window would hand the sound output: rates it cannot play are
    // refused before a device is opened (the library fails at 40 Hz and less).
    FUZZ_CHECK(!IsPlayableRate(expected.rate) || expected.rate > 40, "an unplayable rate passes");

    // What was loaded comes back unchanged through a file of its own, whose
    // header holds the rate and its byte rate as they are.
    const std::string copy = FuzzFolder() + "/copy.wav";
    FUZZ_CHECK(signal.Save(copy), "saving a loaded signal");
    std::ifstream saved(copy, std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(saved)), {});
    FUZZ_CHECK(bytes.size() >= 44 && Little(bytes.data() + 24, 4) == expected.rate &&
                   Little(bytes.data() + 28, 4) == 2ull * expected.rate,
               "the saved header's rate or byte rate is not the rate read");
    WaveSignal again;
    FUZZ_CHECK(again.Load(copy), "loading a saved signal");
    FUZZ_CHECK(again.m_iCount == signal.m_iCount && again.GetSampleRate() == signal.GetSampleRate() &&
                   std::memcmp(again.m_pSamples, signal.m_pSamples, 2 * static_cast<std::size_t>(signal.m_iCount)) == 0,
               "a signal saved and loaded back differs");
    return 0;
}
