// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// WAV file reading, without any window or toolkit code: walking a RIFF/WAVE
// file's chunk list for its first "fmt " chunk and the first "data" chunk
// that holds samples, the sample layout they give, and one channel of the
// sample frames decoded to signed 16 bits. WaveSignal::Load puts these
// together; which channel of a two-channel file it reads is asked through a
// replaceable asker (the channel dialog in the program, an option of the
// command-line renderer, an answer in tests).
//
// Everything read from a file is distrusted: every size and offset is
// checked against the file's real size before it is used, and a data size
// is limited to the whole frames the file really holds.

#include "WaveOut.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

constexpr int WavFormatBytes = 18;                    // the format record's fields, cbSize included
constexpr std::uint16_t WavFormatPcm = 1;             // integer samples
constexpr std::uint16_t WavFormatFloat = 3;           // IEEE float samples
constexpr std::uint16_t WavFormatExtensible = 0xFFFE; // the sample kind follows the record

// The channel the last two-channel load read: 0 left, 1 right; initially 0.
// Shared by all loads of the running program.
extern int LoadChannel;

// Asks which channel of the two-channel file fileName to read and stores 0
// (left) or 1 (right) in channel; leaving it as it is keeps the last choice.
using ChannelAsker = std::function<void(const std::string& fileName, int& channel)>;
// Installs the asker (an empty one: keep the last choice); returns the previous one.
ChannelAsker SetChannelAsker(ChannelAsker asker);
// Runs the installed asker.
void AskLoadChannel(const std::string& fileName, int& channel);

// What the chunk list of a WAV file says about its samples.
struct WavHeader
{
    WaveFormat format{}; // the first 18 bytes of the first "fmt " chunk (cbSize 0 if absent)
    std::uint16_t sampleTag = 0; // the format tag, or for the extensible format its sub-format's
    int containerBytes = 0;      // bytes of one channel's value in a frame; 0 when there are none
    std::int64_t dataOffset = 0; // the first sample byte
    std::int64_t dataBytes = 0;  // the data chunk's bytes that the file holds
};

// Bytes of one channel's value in a frame of the format: the bits in whole
// bytes when they are a multiple of 8 (24 bits: 3, whatever the block
// alignment says); for other widths the block alignment's share of each
// channel where it holds the bits, up to 4 bytes (12 bits in 2-byte frames:
// 2; 20 bits in 4-byte frames: 4), else the bits rounded up to whole bytes.
// 0 without channels or bits.
int WavContainerBytes(const WaveFormat& format);

// Reads the chunk list of fileName: "RIFF" and "WAVE" first, then each
// chunk stepped over by its size and pad byte to the end of the file (the
// RIFF size is not trusted). Takes the first "fmt " chunk (at least 16
// bytes) and the first "data" chunk holding at least one whole frame of that
// format (one byte when the format has no frame). False, with the reason
// ("No such file or directory", "not a WAV file ...", "it holds no
// samples", ...), when the file cannot be opened or lacks either chunk.
bool ReadWavHeader(const std::string& fileName, WavHeader& header, std::string& reason);

// True when ReadWavHeader finds data and the format has 2 channels.
bool IsStereoWav(const std::string& fileName);

// Frees values taken from calloc, as a WaveSignal frees its samples.
struct WavValuesFree
{
    void operator()(std::int16_t* p) const;
};

// One channel of a file's sample frames.
struct WavChannelData
{
    std::unique_ptr<std::int16_t[], WavValuesFree> pValues; // iCount values, from calloc
    std::int32_t iCount = 0;
};

// What LoadWavFile found.
enum class WavLoadStatus
{
    Ok,
    CannotLoad,  // "Can not load " + name, for the reason given
    StrangeData, // samples of a kind not read: "Strange kind of data!"
};

// The sample kinds LoadWavFile reads, for a message that refuses the others.
extern const char* const WavSupportedKinds;

// Reads fileName as a wave signal loads it: the header; the channel of a
// two-channel file asked (AskLoadChannel into LoadChannel) before the kind
// of samples is checked, LoadChannel set to 0 for other files (which give
// their first channel); then one channel of the whole frames as 16-bit
// values. Read are integer PCM in containers of 1 to 4 bytes (8-bit values
// unsigned, (byte - 128) * 256; wider ones their top 16 bits) and IEEE
// float of 32 or 64 bits (clipped to -1..1, times 32767, truncated toward
// zero), plain or extensible. On Ok, data holds at least one value and rate
// the file's sample rate, at least 1 and low enough for the byte rate of
// the file and of a 16-bit copy to fit a WAV header. Otherwise data and rate
// are untouched and reason says why (for StrangeData: what the file holds);
// a float that is not finite is refused.
WavLoadStatus LoadWavFile(const std::string& fileName, WavChannelData& data, std::uint32_t& rate,
                          std::string& reason);
