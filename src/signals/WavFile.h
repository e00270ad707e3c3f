// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// WAV file writing: the 44-byte RIFF/WAVE header of 16-bit PCM samples and
// the samples after it, little-endian, without any window or toolkit code so
// that the program and the command-line renderer share it.
//
// The header is built from a fixed template whose format fields the writer
// overwrites; the samples are written in successive pieces of at most
// WavMaxValuesPerWrite values, taken from their source chunk by chunk (so a
// source may convert them just before they are written), or converted from
// a rendering's doubles and written piece by piece at their places in a
// regular file on the threads of the pool. Files go through
// OutputFile: a regular file is replaced only once it has been written
// completely, a device or FIFO is written in place. A write error is
// detected and reported.

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

constexpr int WavHeaderSize = 44;           // bytes before the samples
constexpr int WavMaxValuesPerWrite = 32678; // 16-bit values per write call
constexpr int WavChunkValues = 16 * WavMaxValuesPerWrite; // values asked of a source at once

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

// The source of values held in memory from pValues on, which outlives it.
WavValueSource ValuesInMemory(const std::int16_t* pValues);

// The same, the iCount values taken from source.
bool WriteWavStream(std::FILE* pStream, const WavFormatFields& format, std::int64_t iCount,
                    const WavValueSource& source);
// WriteWavFile with the iCount values taken from source.
WavWriteStatus WriteWavFile(const std::string& fileName, const WavFormatFields& format,
                            std::int64_t iCount, const WavValueSource& source,
                            std::string* pReason = nullptr);

// Writes the 16-bit mono file of the iCount doubles of pData at uRate, each
// value scaled and truncated as ToSixteenBit does, into the regular file open
// for writing at fd, from its start: the header, then the values converted
// and written piece by piece at their places, on the threads of the pool
// (ConvertInPieces), so that no whole 16-bit copy is held and the writes run
// beside the conversion. False with errno set when a write failed; the file
// may then be partly written. TooLarge counts are the caller's check.
bool WriteWavAtFromDoubles(int fd, std::uint32_t uRate, const double* pData, std::int64_t iCount,
                           double scale);

// The message for a failed write: "Can not create " + name, "Can not write "
// + name, or "Too much data for a WAV file: " + name. Empty for Ok.
std::string WavWriteMessage(WavWriteStatus status, const std::string& fileName);

// --- Production formats from the rendering's doubles ------------------------------
//
// Besides the program's own 16-bit file, a rendering can be written from its
// double-precision values as 24-bit PCM or as 32-bit IEEE float, mono,
// normalised to its peak as the 16-bit samples are:
//  - s24: value * (8388607 / peak), truncated toward zero; written as
//    WAVE_FORMAT_EXTENSIBLE (PCM of more than 16 bits needs it), the PCM
//    sub-format, 24 valid bits, channel mask front centre; a pad byte
//    follows an odd-sized data chunk;
//  - f32: value / peak as the nearest float, the loudest value at magnitude
//    1.0; written as WAVE_FORMAT_IEEE_FLOAT with cbSize 0.
// Both carry the "fact" chunk (the sample frame count) that every format
// but plain PCM carries.
// A silent rendering (peak 0) gives zeros in every format.

enum class WavSampleFormat
{
    S16, // 16-bit PCM: the program's own file (BuildWavHeader above)
    S24, // 24-bit PCM, WAVE_FORMAT_EXTENSIBLE
    F32, // 32-bit IEEE float
};

// "s16", "s24" or "f32"; false for any other text.
bool ParseWavSampleFormat(const std::string& text, WavSampleFormat& eFormat);

// Bytes of one mono sample: 2, 3 or 4.
int WavBytesPerSample(WavSampleFormat eFormat);

// The header of a mono file of iCount samples at uRate, everything before
// the first sample byte: 44 bytes for S16, 80 for S24, 58 for F32.
std::vector<std::uint8_t> BuildWavHeader(WavSampleFormat eFormat, std::uint32_t uRate,
                                         std::int64_t iCount);

// Largest sample count whose file still fits the header's 32-bit sizes.
std::int64_t WavMaxSampleCount(WavSampleFormat eFormat);

// The sample encoders: n values of pData, little-endian, into pOut (3 or 4
// bytes each). scale is 8388607 / peak; values beyond the range (and NaN,
// as 0) are held inside it.
void EncodeS24(const double* pData, std::int64_t n, double scale, std::uint8_t* pOut);
void EncodeF32(const double* pData, std::int64_t n, double peak, std::uint8_t* pOut);

// Writes a whole S24 or F32 file (not S16: the program's own file comes
// from its 16-bit samples) of the iCount values of pData, normalised to
// peak, to an open stream: the header, the samples encoded chunk by chunk
// (no copy of the whole rendering), the pad byte. False when a write
// failed (the stream is not flushed or closed). TooLarge counts are the
// caller's check.
bool WriteWavStreamFromDoubles(std::FILE* pStream, WavSampleFormat eFormat, std::uint32_t uRate,
                               const double* pData, std::int64_t iCount, double peak);

// The same into fileName as OutputFile places it, as WriteWavFile writes the
// 16-bit file. TooLarge, before anything is written, beyond
// WavMaxSampleCount. pReason, when given, receives the system's reason of a
// failure.
WavWriteStatus WriteWavFileFromDoubles(const std::string& fileName, WavSampleFormat eFormat,
                                       std::uint32_t uRate, const double* pData,
                                       std::int64_t iCount, double peak,
                                       std::string* pReason = nullptr);
