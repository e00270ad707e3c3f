// SPDX-License-Identifier: GPL-3.0-or-later
#include "WavFile.h"

#include "CvnAssert.h"
#include "OutputFile.h"
#include "SixteenBit.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace
{

// Shifts make the stored order little-endian whatever the host's order is: 0x1234 becomes the
// bytes 34 12.
void PutU16(std::uint8_t* p, std::uint16_t v)
{
    p[0] = static_cast<std::uint8_t>(v & 0xFF);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

// Takes the lowest byte first, so 44100 (0xAC44) is stored as 44 AC 00 00.
void PutU32(std::uint8_t* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>((v >> (8 * i)) & 0xFF);
}

// Copies exactly four characters and no terminator, so tag must hold at least four; "fmt " needs
// its trailing blank for that reason.
void PutTag(std::uint8_t* p, const char* tag)
{
    std::memcpy(p, tag, 4);
}

// Header field offsets.
constexpr int OffRiffSize = 4;
constexpr int OffChannels = 22;
constexpr int OffRate = 24;
constexpr int OffByteRate = 28;
constexpr int OffBlockAlign = 32;
constexpr int OffBits = 34;
constexpr int OffDataSize = 40;

// Writes a file as OutputFile places it: writeStream fills the stream, and
// the file replaces fileName only when all of it was written; otherwise it
// is abandoned and *pReason, when given, says why.
template <class WriteStream>
WavWriteStatus WriteThroughOutputFile(const std::string& fileName, WriteStream writeStream,
                                      std::string* pReason)
{
    OutputFile file;
    std::string reason;
    WavWriteStatus status = WavWriteStatus::Ok;
    if (!file.Open(fileName, false, reason))
        status = WavWriteStatus::CannotCreate;
    else if (!writeStream(file.Stream()))
    {
        // errno is read at once, before another library call can change it. A writeStream callback
        // therefore has to return false with errno still describing its failed write.
        reason = std::strerror(errno);
        status = WavWriteStatus::WriteFailed;
    }
    else if (!file.Commit(reason))
        status = WavWriteStatus::WriteFailed;
    // Assigned on success as well, so text left in the caller's string by an earlier attempt does
    // not survive.
    if (pReason)
        *pReason = reason;
    return status; // an uncommitted file is abandoned here
}

} // namespace

std::array<std::uint8_t, WavHeaderSize> WavHeaderTemplate()
{
    std::array<std::uint8_t, WavHeaderSize> h{};
    std::uint8_t* p = h.data();
    PutTag(p + 0, "RIFF");
    // Both size fields stay 0 here; BuildWavHeader fills them in once the value count is known.
    PutU32(p + 4, 0);
    PutTag(p + 8, "WAVE");
    PutTag(p + 12, "fmt ");
    PutU32(p + 16, 16);    // size of the fmt chunk
    PutU16(p + 20, 1);     // PCM
    PutU16(p + 22, 1);     // channels
    PutU32(p + 24, 11025); // sample rate
    PutU32(p + 28, 11025); // byte rate
    PutU16(p + 32, 1);     // block align
    PutU16(p + 34, 8);     // bits
    PutTag(p + 36, "data");
    PutU32(p + 40, 0);
    return h;
}

std::int64_t WavMaxValueCount(const WavFormatFields& format)
{
    // Whole bytes only: 16 bits give 2, and a width below 8 bits gives 0, which the test in the
    // return keeps from becoming a divisor.
    const std::int64_t bytesPerValue = format.wBitsPerSample / 8;
    // For 16-bit values this gives 4294967259 bytes, hence at most 2147483629 values.
    const std::int64_t maxData = 0xFFFFFFFFll - 36; // RIFF size = data size + 36
    return bytesPerValue > 0 ? maxData / bytesPerValue : maxData;
}

std::array<std::uint8_t, WavHeaderSize> BuildWavHeader(const WavFormatFields& format,
                                                       std::int64_t iCount)
{
    std::array<std::uint8_t, WavHeaderSize> h = WavHeaderTemplate();
    std::uint8_t* p = h.data();
    const std::uint32_t bytesPerSample = format.wBitsPerSample / 8;
    // The arithmetic is 32 bits wide and would wrap for larger counts, so callers check
    // WavMaxValueCount first. iCount counts single values, not frames: 1000 values of 16 bits give
    // a data size of 2000 and a RIFF size of 2036, whatever the channel count.
    const std::uint32_t dataSize = static_cast<std::uint32_t>(iCount) * bytesPerSample;
    // Two channels of 16 bits give 4 bytes per frame, and at 44100 frames a second the byte rate
    // below becomes 176400.
    const std::uint16_t blockAlign = static_cast<std::uint16_t>(format.nChannels * bytesPerSample);
    PutU32(p + OffRiffSize, dataSize + 36);
    PutU16(p + OffChannels, format.nChannels);
    PutU32(p + OffRate, format.nSamplesPerSec);
    PutU32(p + OffByteRate, static_cast<std::uint32_t>(blockAlign) * format.nSamplesPerSec);
    PutU16(p + OffBlockAlign, blockAlign);
    PutU16(p + OffBits, format.wBitsPerSample);
    PutU32(p + OffDataSize, dataSize);
    return h;
}

// The samples go out as two bytes each regardless of the format, so wBitsPerSample has to be 16
// for the header to agree with them. iCount must not be negative, since it sizes the scratch
// buffer; 0 writes the header alone.
bool WriteWavStream(std::FILE* pStream, const WavFormatFields& format, std::int64_t iCount,
                    const WavValueSource& source)
{
    const auto header = BuildWavHeader(format, iCount);
    if (std::fwrite(header.data(), 1, header.size(), pStream) != header.size())
        return false;

    // Left uninitialised: a source that hands over values it holds never
    // touches (so never takes the memory of) this chunk's room.
    const std::unique_ptr<std::int16_t[]> scratch(
        new std::int16_t[static_cast<std::size_t>(std::min<std::int64_t>(iCount, WavChunkValues))]);
    for (std::int64_t done = 0; done < iCount;)
    {
        // The last chunk takes what is left: 1000000 values are asked of the source as 522848 and
        // then 477152.
        const std::int64_t n = std::min<std::int64_t>(WavChunkValues, iCount - done);
        // The result may point into scratch or into memory the source owns, so the code below
        // reads through values and does not assume scratch was filled.
        const std::int16_t* values = source(done, n, scratch.get());
        if constexpr (std::endian::native != std::endian::little)
        {
            // The swapped bytes go to scratch because the source's own memory is const. This also
            // works when values already is scratch, as each value is read before its two bytes are
            // overwritten.
            for (std::int64_t i = 0; i < n; ++i)
                PutU16(reinterpret_cast<std::uint8_t*>(scratch.get() + i),
                       static_cast<std::uint16_t>(values[i]));
            values = scratch.get();
        }
        // Little-endian, in pieces of at most WavMaxValuesPerWrite values.
        for (std::int64_t at = 0; at < n; at += WavMaxValuesPerWrite)
        {
            // A full chunk makes sixteen writes of 65356 bytes each; the last write of a shorter
            // chunk takes the remainder.
            const std::size_t bytes = static_cast<std::size_t>(2 * std::min<std::int64_t>(WavMaxValuesPerWrite, n - at));
            if (std::fwrite(values + at, 1, bytes, pStream) != bytes)
                return false;
        }
        done += n;
    }
    return true;
}

namespace
{

// Writes all the bytes at offset; false with errno set when a write failed
// (one that writes nothing counts as a full disk).
bool WriteAllAt(int fd, const void* p, std::size_t bytes, std::int64_t offset)
{
    const auto* at = static_cast<const std::uint8_t*>(p);
    while (bytes > 0)
    {
        // pwrite takes its position as an argument and leaves the descriptor's file offset alone,
        // which lets several threads write through the same fd at once.
        const ssize_t n = pwrite(fd, at, bytes, static_cast<off_t>(offset));
        // An interrupted call wrote nothing, so the same range is tried again unchanged.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
        {
            if (n == 0) errno = ENOSPC;
            return false;
        }
        // A write may be short: if 4096 of 65536 bytes were taken, the loop goes on with the other
        // 61440 at offset + 4096.
        at += n;
        bytes -= static_cast<std::size_t>(n);
        offset += n;
    }
    return true;
}

// Starts writing a range just written to the disk, without waiting for
// it, so that the flush before the file is renamed over its target (by
// far the longest part of writing a large file) runs beside the rest of
// the writes and waits only for the last of them.
void StartWriteBack(int fd, std::int64_t offset, std::int64_t bytes)
{
#if defined(__linux__) && defined(SYNC_FILE_RANGE_WRITE)
    // The result is ignored because this only affects timing: the data has already been handed
    // over by pwrite.
    sync_file_range(fd, static_cast<off_t>(offset), static_cast<off_t>(bytes),
                    SYNC_FILE_RANGE_WRITE);
#else
    (void)fd, (void)offset, (void)bytes;
#endif
}

// Gives the file its whole length on the disk before it is written (where
// the file system can; nothing otherwise), so that the writes find their
// blocks allocated instead of reserving them page by page: a large file is
// written a quarter faster so.
void ReserveFile(int fd, std::int64_t bytes)
{
#if defined(__linux__)
    // A refusal is ignored, since the writes extend the file themselves. Where it succeeds the
    // file has its full length at once, so after a failed write the length does not show how much
    // was really written.
    [[maybe_unused]] const int reserved = fallocate(fd, 0, 0, static_cast<off_t>(bytes));
#else
    (void)fd, (void)bytes;
#endif
}

} // namespace

bool WriteWavAtFromDoubles(int fd, std::uint32_t uRate, const double* pData, std::int64_t iCount,
                           double scale)
{
    // The channel count and sample width keep their defaults, 1 and 16, which match the mono
    // 16-bit values written below.
    WavFormatFields format;
    format.nSamplesPerSec = uRate;
    // Comes before the first write so that the header and every piece find their blocks allocated.
    ReserveFile(fd, WavHeaderSize + 2 * iCount);
    const auto header = BuildWavHeader(format, iCount);
    if (!WriteAllAt(fd, header.data(), header.size(), 0)) return false;
    std::atomic<int> error{0}; // the errno of the first write that failed, on its thread
    const bool written =
        ConvertInPieces(pData, iCount, scale, SixteenBitPieceValues(iCount),
                        [&](std::int64_t first, std::int16_t* values, std::int64_t count)
                        {
                            // Swapping in place is allowed because the buffer belongs to the
                            // converting thread and the callback may change it.
                            if constexpr (std::endian::native != std::endian::little)
                                for (std::int64_t i = 0; i < count; ++i)
                                    PutU16(reinterpret_cast<std::uint8_t*>(values + i),
                                           static_cast<std::uint16_t>(values[i]));
                            // The place follows from the index alone: a piece starting at value
                            // 4096 goes to byte 44 + 8192 = 8236. Pieces do not overlap, so their
                            // order of arrival does not matter.
                            if (WriteAllAt(fd, values, static_cast<std::size_t>(2 * count),
                                           WavHeaderSize + 2 * first))
                            {
                                StartWriteBack(fd, WavHeaderSize + 2 * first, 2 * count);
                                return true;
                            }
                            // errno is separate for each thread, so the number is carried to the
                            // calling thread through error. The exchange succeeds only while error
                            // is still 0, which keeps the first failure recorded when several
                            // threads fail.
                            int none = 0;
                            error.compare_exchange_strong(none, errno);
                            return false;
                        });
    // Set on the calling thread, where the caller will look; EIO is the fallback when no error
    // number was recorded.
    if (!written) errno = error.load() != 0 ? error.load() : EIO;
    return written;
}

WavValueSource ValuesInMemory(const std::int16_t* pValues)
{
    // Ignores the scratch buffer and copies nothing: only the pointer is captured. With a count of
    // 0 the writer does not call the source, so a null pValues is then not used.
    return [pValues](std::int64_t iFirst, std::int64_t, std::int16_t*) { return pValues + iFirst; };
}

bool WriteWavStream(std::FILE* pStream, const WavFormatFields& format, const std::int16_t* pSamples,
                    std::int64_t iCount)
{
    return WriteWavStream(pStream, format, iCount, ValuesInMemory(pSamples));
}

WavWriteStatus WriteWavFile(const std::string& fileName, const WavFormatFields& format,
                            std::int64_t iCount, const WavValueSource& source, std::string* pReason)
{
    // Tested before the file is opened, so an existing target is untouched. This return also
    // leaves pReason as the caller had it.
    if (iCount < 0 || iCount > WavMaxValueCount(format)) return WavWriteStatus::TooLarge;
    return WriteThroughOutputFile(
        fileName,
        [&](std::FILE* pStream) { return WriteWavStream(pStream, format, iCount, source); },
        pReason);
}

WavWriteStatus WriteWavFile(const std::string& fileName, const WavFormatFields& format,
                            const std::int16_t* pSamples, std::int64_t iCount, std::string* pReason)
{
    return WriteWavFile(fileName, format, iCount, ValuesInMemory(pSamples), pReason);
}

std::string WavWriteMessage(WavWriteStatus status, const std::string& fileName)
{
    switch (status)
    {
    case WavWriteStatus::Ok:
        return {};
    case WavWriteStatus::CannotCreate:
        return "Can not create " + fileName;
    case WavWriteStatus::WriteFailed:
        return "Can not write " + fileName;
    case WavWriteStatus::TooLarge:
        return "Too much data for a WAV file: " + fileName;
    }
    return {};
}

// --- Production formats from the rendering's doubles ------------------------------

namespace
{

constexpr std::uint16_t FormatIeeeFloat = 3;
constexpr std::uint16_t FormatExtensible = 0xFFFE;
constexpr std::uint32_t SpeakerFrontCenter = 0x4;
// KSDATAFORMAT_SUBTYPE_PCM: 00000001-0000-0010-8000-00AA00389B71, as stored.
constexpr std::uint8_t SubtypePcm[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                         0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
constexpr int S24HeaderSize = 80;  // RIFF 12, "fmt " 8 + 40, "fact" 8 + 4, "data" 8
constexpr int F32HeaderSize = 58;  // RIFF 12, "fmt " 8 + 18, "fact" 8 + 4, "data" 8
constexpr int ChunkValues = 32768; // values encoded and written at once

// The size as the data chunk states it, without the pad byte: 3 samples of S24 are 9 bytes.
std::int64_t DataBytes(WavSampleFormat eFormat, std::int64_t iCount)
{
    return iCount * WavBytesPerSample(eFormat);
}

// Sizes the buffer in BuildWavHeader and enters the limit in WavMaxSampleCount, so it must agree
// with the offsets at which the header is filled in.
int HeaderSize(WavSampleFormat eFormat)
{
    switch (eFormat)
    {
    case WavSampleFormat::S16:
        return WavHeaderSize;
    case WavSampleFormat::S24:
        return S24HeaderSize;
    case WavSampleFormat::F32:
        return F32HeaderSize;
    }
    return WavHeaderSize;
}

} // namespace

// The match is exact and case-sensitive; eFormat keeps its value when the text is not recognised.
bool ParseWavSampleFormat(const std::string& text, WavSampleFormat& eFormat)
{
    if (text == "s16")
        eFormat = WavSampleFormat::S16;
    else if (text == "s24")
        eFormat = WavSampleFormat::S24;
    else if (text == "f32")
        eFormat = WavSampleFormat::F32;
    else
        return false;
    return true;
}

int WavBytesPerSample(WavSampleFormat eFormat)
{
    switch (eFormat)
    {
    case WavSampleFormat::S16:
        return 2;
    case WavSampleFormat::S24:
        return 3;
    case WavSampleFormat::F32:
        return 4;
    }
    return 2;
}

std::int64_t WavMaxSampleCount(WavSampleFormat eFormat)
{
    // The RIFF size (the file less 8 bytes, pad byte included) fits 32 bits.
    const std::int64_t room = 0xFFFFFFFFll - (HeaderSize(eFormat) - 8) - 1;
    // The byte set aside for padding is taken off for every format, though only S24 can need it.
    // S24 has 4294967234 bytes of room, hence at most 1431655744 samples.
    return room / WavBytesPerSample(eFormat);
}

std::vector<std::uint8_t> BuildWavHeader(WavSampleFormat eFormat, std::uint32_t uRate,
                                         std::int64_t iCount)
{
    if (eFormat == WavSampleFormat::S16)
    {
        WavFormatFields format;
        format.nSamplesPerSec = uRate;
        const auto h = BuildWavHeader(format, iCount);
        return {h.begin(), h.end()};
    }
    const std::uint32_t bytes = static_cast<std::uint32_t>(WavBytesPerSample(eFormat));
    const std::uint32_t dataSize = static_cast<std::uint32_t>(DataBytes(eFormat, iCount));
    const std::uint32_t pad = dataSize & 1;
    std::vector<std::uint8_t> h(static_cast<std::size_t>(HeaderSize(eFormat)));
    std::uint8_t* p = h.data();
    PutTag(p, "RIFF");
    PutU32(p + 4, static_cast<std::uint32_t>(h.size()) - 8 + dataSize + pad);
    PutTag(p + 8, "WAVE");
    PutTag(p + 12, "fmt ");
    const bool bFloat = eFormat == WavSampleFormat::F32;
    PutU32(p + 16, bFloat ? 18 : 40);
    PutU16(p + 20, bFloat ? FormatIeeeFloat : FormatExtensible);
    PutU16(p + 22, 1);                                     // channels
    PutU32(p + 24, uRate);                                 // sample rate
    PutU32(p + 28, uRate * bytes);                         // byte rate
    PutU16(p + 32, static_cast<std::uint16_t>(bytes));     // block align
    PutU16(p + 34, static_cast<std::uint16_t>(8 * bytes)); // bits
    std::uint8_t* pNext = nullptr;
    if (bFloat)
    {
        PutU16(p + 36, 0); // cbSize
        pNext = p + 38;
    }
    else
    {
        PutU16(p + 36, 22); // cbSize: the extension below
        PutU16(p + 38, 24); // valid bits
        PutU32(p + 40, SpeakerFrontCenter);
        std::memcpy(p + 44, SubtypePcm, sizeof SubtypePcm);
        pNext = p + 60;
    }
    // Both are not plain PCM (format tag 1), so both carry the sample frame count.
    PutTag(pNext, "fact");
    PutU32(pNext + 4, 4);
    PutU32(pNext + 8, static_cast<std::uint32_t>(iCount));
    PutTag(pNext + 12, "data");
    PutU32(pNext + 16, dataSize);
    return h;
}

void EncodeS24(const double* pData, std::int64_t n, double scale, std::uint8_t* pOut)
{
    for (std::int64_t i = 0; i < n; ++i)
    {
        // The limits are tested before the cast because converting a double outside the integer's
        // range is undefined. NaN fails both comparisons and v == v, so s stays 0; -1.9 becomes
        // -1.
        const double v = pData[i] * scale;
        std::int32_t s = 0;
        if (v >= 8388607.0)
            s = 8388607;
        else if (v <= -8388607.0)
            s = -8388607;
        else if (v == v)
            s = static_cast<std::int32_t>(v); // toward zero
        // The unsigned form is the two's complement pattern, of which the low three bytes are
        // kept: -2 is 0xFFFFFFFE and is stored as FE FF FF.
        const std::uint32_t u = static_cast<std::uint32_t>(s);
        pOut[3 * i] = static_cast<std::uint8_t>(u & 0xFF);
        pOut[3 * i + 1] = static_cast<std::uint8_t>((u >> 8) & 0xFF);
        pOut[3 * i + 2] = static_cast<std::uint8_t>((u >> 16) & 0xFF);
    }
}

void EncodeF32(const double* pData, std::int64_t n, double peak, std::uint8_t* pOut)
{
    for (std::int64_t i = 0; i < n; ++i)
    {
        // Not clamped, unlike EncodeS24: a value larger than peak gives a magnitude above 1. The
        // division needs a nonzero peak; the stream writer fills in zeros itself when peak is 0.
        const float f = static_cast<float>(pData[i] / peak);
        std::uint32_t u = 0;
        // Copies the float's bit pattern into an integer so that PutU32 can fix the byte order:
        // 1.0 is 0x3F800000 and is stored as 00 00 80 3F.
        std::memcpy(&u, &f, sizeof u);
        PutU32(pOut + 4 * i, u);
    }
}

bool WriteWavStreamFromDoubles(std::FILE* pStream, WavSampleFormat eFormat, std::uint32_t uRate,
                               const double* pData, std::int64_t iCount, double peak)
{
    // The loop below treats whatever is not S24 as float, so S16 would get 4-byte samples behind a
    // 16-bit header.
    CVN_ASSERT(eFormat != WavSampleFormat::S16);
    const std::vector<std::uint8_t> header = BuildWavHeader(eFormat, uRate, iCount);
    if (std::fwrite(header.data(), 1, header.size(), pStream) != header.size())
        return false;
    const int bytes = WavBytesPerSample(eFormat);
    const bool bSilent = !(peak != 0.0); // 0 or NaN: zeros, as the 16-bit samples
    // One buffer, reused for each chunk and no larger than the whole signal needs; with iCount 0
    // it is empty and the loop does not run.
    std::vector<std::uint8_t> piece(static_cast<std::size_t>(bytes) *
                                    static_cast<std::size_t>(std::min<std::int64_t>(iCount, ChunkValues)));
    for (std::int64_t done = 0; done < iCount;)
    {
        const std::int64_t n = std::min<std::int64_t>(ChunkValues, iCount - done);
        const std::size_t size = static_cast<std::size_t>(n * bytes);
        if (bSilent)
            std::fill(piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(size), 0);
        else if (eFormat == WavSampleFormat::S24)
            EncodeS24(pData + done, n, 8388607.0 / peak, piece.data());
        else
            EncodeF32(pData + done, n, peak, piece.data());
        if (std::fwrite(piece.data(), 1, size, pStream) != size)
            return false;
        done += n;
    }
    // Only an odd number of S24 samples gets here, since the other sizes are even. The byte
    // written is the one BuildWavHeader already counted in the RIFF size.
    if (DataBytes(eFormat, iCount) & 1) // the pad byte of an odd-sized chunk
        return std::fputc(0, pStream) != EOF;
    return true;
}

WavWriteStatus WriteWavFileFromDoubles(const std::string& fileName, WavSampleFormat eFormat,
                                       std::uint32_t uRate, const double* pData,
                                       std::int64_t iCount, double peak, std::string* pReason)
{
    // The stream writer and the header builder rely on this check. It returns before the target is
    // opened and without setting pReason.
    if (iCount < 0 || iCount > WavMaxSampleCount(eFormat))
        return WavWriteStatus::TooLarge;
    return WriteThroughOutputFile(
        fileName,
        [&](std::FILE* pStream)
        { return WriteWavStreamFromDoubles(pStream, eFormat, uRate, pData, iCount, peak); },
        pReason);
}
