#include "WavFile.h"

#include "OutputFile.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace
{

void PutU16(std::uint8_t* p, std::uint16_t v)
{
    p[0] = static_cast<std::uint8_t>(v & 0xFF);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

void PutU32(std::uint8_t* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>((v >> (8 * i)) & 0xFF);
}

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

} // namespace

std::array<std::uint8_t, WavHeaderSize> WavHeaderTemplate()
{
    std::array<std::uint8_t, WavHeaderSize> h{};
    std::uint8_t* p = h.data();
    PutTag(p + 0, "RIFF");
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
    const std::int64_t bytesPerValue = format.wBitsPerSample / 8;
    const std::int64_t maxData = 0xFFFFFFFFll - 36; // RIFF size = data size + 36
    return bytesPerValue > 0 ? maxData / bytesPerValue : maxData;
}

std::array<std::uint8_t, WavHeaderSize> BuildWavHeader(const WavFormatFields& format,
                                                       std::int64_t iCount)
{
    std::array<std::uint8_t, WavHeaderSize> h = WavHeaderTemplate();
    std::uint8_t* p = h.data();
    const std::uint32_t bytesPerSample = format.wBitsPerSample / 8;
    const std::uint32_t dataSize = static_cast<std::uint32_t>(iCount) * bytesPerSample;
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

bool WriteWavStream(std::FILE* pStream, const WavFormatFields& format, std::int64_t iCount,
                    const WavValueSource& source)
{
    const auto header = BuildWavHeader(format, iCount);
    if (std::fwrite(header.data(), 1, header.size(), pStream) != header.size())
        return false;

    std::vector<std::int16_t> scratch(static_cast<std::size_t>(std::min<std::int64_t>(iCount, WavChunkValues)));
    for (std::int64_t done = 0; done < iCount;)
    {
        const std::int64_t n = std::min<std::int64_t>(WavChunkValues, iCount - done);
        const std::int16_t* values = source(done, n, scratch.data());
        if constexpr (std::endian::native != std::endian::little)
        {
            for (std::int64_t i = 0; i < n; ++i)
                PutU16(reinterpret_cast<std::uint8_t*>(scratch.data() + i), static_cast<std::uint16_t>(values[i]));
            values = scratch.data();
        }
        // Little-endian, in pieces of at most WavMaxValuesPerWrite values.
        for (std::int64_t at = 0; at < n; at += WavMaxValuesPerWrite)
        {
            const std::size_t bytes = static_cast<std::size_t>(2 * std::min<std::int64_t>(WavMaxValuesPerWrite, n - at));
            if (std::fwrite(values + at, 1, bytes, pStream) != bytes)
                return false;
        }
        done += n;
    }
    return true;
}

bool WriteWavStream(std::FILE* pStream, const WavFormatFields& format, const std::int16_t* pSamples,
                    std::int64_t iCount)
{
    return WriteWavStream(pStream, format, iCount,
                          [pSamples](std::int64_t first, std::int64_t, std::int16_t*) { return pSamples + first; });
}

WavWriteStatus WriteWavFile(const std::string& fileName, const WavFormatFields& format,
                            const std::int16_t* pSamples, std::int64_t iCount, std::string* pReason)
{
    if (iCount < 0 || iCount > WavMaxValueCount(format))
        return WavWriteStatus::TooLarge;

    OutputFile file;
    std::string reason;
    WavWriteStatus status = WavWriteStatus::Ok;
    if (!file.Open(fileName, false, reason))
        status = WavWriteStatus::CannotCreate;
    else if (!WriteWavStream(file.Stream(), format, pSamples, iCount))
    {
        reason = std::strerror(errno);
        status = WavWriteStatus::WriteFailed;
    }
    else if (!file.Commit(reason))
        status = WavWriteStatus::WriteFailed;
    if (pReason)
        *pReason = reason;
    return status; // an uncommitted file is abandoned here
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
