#pragma once
// WAV file reading, without any window or toolkit code: finding the "fmt "
// and "data" tags in a file's first bytes, the format record and data size
// they give, and one channel of the sample frames decoded to signed 16 bits.
// WaveSignal::Load puts these together; which channel of a two-channel file
// it reads is asked through a replaceable asker (the channel dialog in the
// program, an option of the command-line renderer, an answer in tests).
//
// Everything read from a file is distrusted: no offset outside the bytes
// read is used, and a data size is limited to the whole frames the file
// really holds.

#include "WaveOut.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

constexpr int WavHeaderBufferSize = 8000;             // bytes searched for the two tags
constexpr int WavFormatBytes = 18;                    // the format record's fields, cbSize included
constexpr std::uint16_t WavFormatPcm = 1;             // integer samples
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

// The offset just past the first occurrence of the 4-byte tag at a position
// below iLimit, or 0. Only the bytes of buffer are compared.
int FindTag(std::span<const std::uint8_t> buffer, const char* tag, int iLimit);

// Reads the header of fileName: the 18-byte format record that follows the
// "fmt " tag and its size field, the offset of the first sample byte (into
// *pDataOffset when given) and, as the result, the data chunk's size field
// taken as a signed count. The result is 0 when the file cannot be opened,
// when its first WavHeaderBufferSize bytes lack either tag (or the data
// size field after "data"), or when the file ends inside the format's
// first 16 bytes. *pSampleTag, when given, receives the kind of the
// samples: the format tag, or for the extensible format the tag that its
// sub-format names (WavFormatExtensible when the extension is missing).
std::int32_t ReadWavHeader(const std::string& fileName, WaveFormat& format,
                           int* pDataOffset = nullptr, std::uint16_t* pSampleTag = nullptr);

// True when ReadWavHeader finds data and the format has 2 channels.
bool IsStereoWav(const std::string& fileName);

// The value of channel iChannel in one sample frame of iBytesPerSample
// bytes per value, as a signed 16-bit sample: 8-bit values are unsigned
// ((byte - 128) * 256), wider ones keep their top 16 bits.
std::int16_t DecodeWavValue(const std::uint8_t* pFrame, int iBytesPerSample, int iChannel);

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

// Reads channel iChannel (limited to the frame's channels) of the frames of
// nChannels values of iBytesPerSample bytes from iDataOffset on: the whole
// frames among the first iDataSize bytes that the file holds. A read that
// fails on the way leaves the remaining values 0. False, with data
// untouched, when the file cannot be opened or the values cannot be
// allocated.
bool ReadWavChannel(const std::string& fileName, int iDataOffset, std::int32_t iDataSize,
                    int nChannels, int iBytesPerSample, int iChannel, WavChannelData& data);

// What LoadWavFile found.
enum class WavLoadStatus
{
    Ok,
    CannotLoad,  // no header, no data, or the values could not be read: "Can not load " + name
    StrangeData, // not integer samples of 1 to 4 bytes per frame: "Strange kind of data!"
};

// Reads fileName as a wave signal loads it: the header; the channel of a
// two-channel file asked (AskLoadChannel into LoadChannel) before the frame
// is checked, LoadChannel set to 0 for other files; then one channel of
// integer samples of 1 to 4 bytes per frame as 16-bit values. On Ok, data
// holds at least one value and rate the file's sample rate.
WavLoadStatus LoadWavFile(const std::string& fileName, WavChannelData& data, std::uint32_t& rate);
