#pragma once
// WAV file writing: the 44-byte RIFF/WAVE header of 16-bit PCM samples and
// the samples after it, little-endian, without any window or toolkit code so
// that the program and the command-line renderer share it.
//
// The header is built from a fixed template whose format fields the writer
// overwrites; the samples are written in successive pieces of at most
// WavMaxValuesPerWrite values, taken from their source chunk by chunk (so a
// source may convert them just before they are written). Files go through
// OutputFile: a regular file is replaced only once it has been written
// completely, a device or FIFO is written in place. A write error is
// detected and reported.

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

constexpr int WavHeaderSize = 44;           // bytes before the samples
constexpr int WavMaxValuesPerWrite = 32678; // 16-bit values per write call
constexpr int WavChunkValues = 64 * WavMaxValuesPerWrite; // values asked of a source at once

// The fields of a WAV header that come from the signal.
struct WavFormatFields
{
    std::uint16_t nChannels = 1;        // channels per sample frame
    std::uint32_t nSamplesPerSec = 0;   // sample frames per second
    std::uint16_t wBitsPerSample = 16;  // bits of one channel's value
};

// The fixed template: "RIFF", 0, "WAVE", "fmt ", 16, 1, 1, 11025, 11025, 1, 8, "data", 0.
std::array<std::uint8_t, WavHeaderSize> WavHeaderTemplate();

// The header for iCount values of the given format: data size
// iCount * (bits / 8), RIFF size data size + 36, block align
// channels * (bits / 8), byte rate block align * rate.
std::array<std::uint8_t, WavHeaderSize> BuildWavHeader(const WavFormatFields& format,
                                                       std::int64_t iCount);

// Largest value count whose data size still fits the header's 32-bit fields.
std::int64_t WavMaxValueCount(const WavFormatFields& format);

enum class WavWriteStatus
{
    Ok,           // the whole file was written and closed
    CannotCreate, // the file could not be opened for writing; nothing written
    WriteFailed,  // a write or the close failed; a regular target is as it was
    TooLarge,     // the data does not fit the header's 32-bit sizes; nothing written
};

// Writes the header and the iCount 16-bit values of pSamples to fileName as
// OutputFile places it. pSamples may be null when iCount is 0. pReason, when
// given, receives the system's reason of a failure.
WavWriteStatus WriteWavFile(const std::string& fileName, const WavFormatFields& format,
                            const std::int16_t* pSamples, std::int64_t iCount,
                            std::string* pReason = nullptr);
// Writes the same bytes to an open stream; false when a write failed (the
// stream is not flushed or closed). TooLarge counts are the caller's check.
bool WriteWavStream(std::FILE* pStream, const WavFormatFields& format, const std::int16_t* pSamples,
                    std::int64_t iCount);

// Where the values of a file come from, chunk after chunk in order: the
// iCount values from index iFirst on, either in memory the source holds or
// written into pScratch (room for WavChunkValues values), native byte order.
using WavValueSource =
    std::function<const std::int16_t*(std::int64_t iFirst, std::int64_t iCount, std::int16_t* pScratch)>;

// The same, the iCount values taken from source.
bool WriteWavStream(std::FILE* pStream, const WavFormatFields& format, std::int64_t iCount,
                    const WavValueSource& source);

// The message for a failed write: "Can not create " + name, "Can not write "
// + name, or "Too much data for a WAV file: " + name. Empty for Ok.
std::string WavWriteMessage(WavWriteStatus status, const std::string& fileName);
