#include "WavReader.h"

#include "RegularFile.h"

#include <algorithm>
#include <cstdlib>
#include <array>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

int LoadChannel = 0;

namespace
{

ChannelAsker g_Asker;

std::uint16_t GetU16(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t GetU32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// The extensible format: after the 18-byte record come the valid bits (2),
// the channel mask (4) and the 16-byte sub-format, whose first two bytes are
// the tag of the sample kind.
constexpr int ExtensibleExtraBytes = 22;
constexpr int SubFormatTagOffset = WavFormatBytes + 6;
constexpr int FormatBytesWanted = SubFormatTagOffset + 2;

// Closes the file when it goes out of scope.
struct FileCloser
{
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

} // namespace

ChannelAsker SetChannelAsker(ChannelAsker asker)
{
    return std::exchange(g_Asker, std::move(asker));
}

void AskLoadChannel(const std::string& fileName, int& channel)
{
    if (g_Asker)
        g_Asker(fileName, channel);
}

int FindTag(std::span<const std::uint8_t> buffer, const char* tag, int iLimit)
{
    const int last = static_cast<int>(std::min<std::size_t>(buffer.size(), 0x7FFFFFFF)) - 4;
    const int end = std::min(iLimit, last + 1); // every compared byte lies in buffer
    for (int i = 0; i < end; ++i)
        if (std::memcmp(buffer.data() + i, tag, 4) == 0)
            return i + 4;
    return 0;
}

std::int32_t ReadWavHeader(const std::string& fileName, WaveFormat& format, int* pDataOffset,
                           std::uint16_t* pSampleTag)
{
    format = WaveFormat{};
    if (pSampleTag)
        *pSampleTag = 0;
    std::string reason;
    std::int64_t fileSize = 0;
    FilePtr file(OpenRegularFile(fileName, reason, fileSize));
    if (!file)
        return 0;

    std::array<std::uint8_t, WavHeaderBufferSize> buffer{};
    const int n = static_cast<int>(std::fread(buffer.data(), 1, buffer.size(), file.get()));
    const std::span<const std::uint8_t> bytes(buffer.data(), static_cast<std::size_t>(n));

    // "fmt " with its size field; the record itself is read from the file,
    // where it may reach past the searched bytes. "data" needs its size field
    // among the bytes read.
    const int fmtTag = FindTag(bytes, "fmt ", n - 4);
    const int dataTag = FindTag(bytes, "data", n - 7);
    if (fmtTag == 0 || dataTag == 0)
        return 0;
    const int fmt = fmtTag + 4;
    const int data = dataTag + 4;

    std::array<std::uint8_t, FormatBytesWanted> record{};
    if (std::fseek(file.get(), fmt, SEEK_SET) != 0)
        return 0;
    const std::size_t got = std::fread(record.data(), 1, record.size(), file.get());
    if (got < 16)
        return 0; // the file ends inside the format's fields
    const std::uint8_t* p = record.data();
    format.wFormatTag = GetU16(p);
    format.nChannels = GetU16(p + 2);
    format.nSamplesPerSec = GetU32(p + 4);
    format.nAvgBytesPerSec = GetU32(p + 8);
    format.nBlockAlign = GetU16(p + 12);
    format.wBitsPerSample = GetU16(p + 14);
    format.cbSize = got >= WavFormatBytes ? GetU16(p + 16) : 0;

    if (pSampleTag)
    {
        *pSampleTag = format.wFormatTag;
        if (format.wFormatTag == WavFormatExtensible && format.cbSize >= ExtensibleExtraBytes &&
            got >= static_cast<std::size_t>(FormatBytesWanted))
            *pSampleTag = GetU16(p + SubFormatTagOffset);
    }
    if (pDataOffset)
        *pDataOffset = data;
    return static_cast<std::int32_t>(GetU32(buffer.data() + data - 4));
}

void WavValuesFree::operator()(std::int16_t* p) const
{
    std::free(p);
}

WavLoadStatus LoadWavFile(const std::string& fileName, WavChannelData& data, std::uint32_t& rate)
{
    WaveFormat format;
    int offset = 0;
    std::uint16_t sampleTag = 0;
    const std::int32_t size = ReadWavHeader(fileName, format, &offset, &sampleTag);
    if (size <= 0)
        return WavLoadStatus::CannotLoad;

    // The channel is asked before the frame is checked.
    if (format.nChannels == 2)
        AskLoadChannel(fileName, LoadChannel);
    else
        LoadChannel = 0;

    // Integer samples of 1 to 4 bytes per frame; other kinds (floating
    // point, compressed) would come out as noise.
    const int bytesPerSample = format.wBitsPerSample / 8;
    const int frameBytes = format.nChannels * bytesPerSample;
    if (frameBytes < 1 || frameBytes > 4 || sampleTag != WavFormatPcm)
        return WavLoadStatus::StrangeData;

    WavChannelData read;
    if (!ReadWavChannel(fileName, offset, size, format.nChannels, bytesPerSample, LoadChannel, read) ||
        read.iCount == 0)
        return WavLoadStatus::CannotLoad;
    data = std::move(read);
    rate = format.nSamplesPerSec;
    return WavLoadStatus::Ok;
}

bool IsStereoWav(const std::string& fileName)
{
    WaveFormat format;
    return ReadWavHeader(fileName, format) > 0 && format.nChannels == 2;
}

std::int16_t DecodeWavValue(const std::uint8_t* pFrame, int iBytesPerSample, int iChannel)
{
    const std::uint8_t* p = pFrame + iChannel * iBytesPerSample;
    if (iBytesPerSample == 1)
        return static_cast<std::int16_t>((p[0] - 128) * 256);
    const int top = iBytesPerSample - 2; // little-endian: the top 16 bits come last
    return static_cast<std::int16_t>(GetU16(p + top));
}

bool ReadWavChannel(const std::string& fileName, int iDataOffset, std::int32_t iDataSize,
                    int nChannels, int iBytesPerSample, int iChannel, WavChannelData& data)
{
    const int frameBytes = nChannels * iBytesPerSample;
    if (frameBytes < 1 || iBytesPerSample < 1 || iDataOffset < 0 || iDataSize < 0)
        return false;
    const int channel = std::clamp(iChannel, 0, nChannels - 1);

    std::string reason;
    std::int64_t fileSize = 0;
    FilePtr file(OpenRegularFile(fileName, reason, fileSize));
    if (!file || std::fseek(file.get(), iDataOffset, SEEK_SET) != 0)
        return false;

    // Only the whole frames the file holds, however large the size field.
    const std::int64_t held = std::max<std::int64_t>(0, fileSize - iDataOffset);
    const std::int64_t bytes = std::min<std::int64_t>(iDataSize, held);
    const auto count = static_cast<std::int32_t>(bytes / frameBytes);

    std::unique_ptr<std::int16_t[], WavValuesFree> values;
    if (count > 0)
    {
        values.reset(static_cast<std::int16_t*>(std::calloc(static_cast<std::size_t>(count), sizeof(std::int16_t))));
        if (!values)
            return false;
    }

    // Whole frames in pieces of about 64 KiB.
    const int framesPerPiece = std::max(1, 65536 / frameBytes);
    std::vector<std::uint8_t> piece(static_cast<std::size_t>(framesPerPiece) * frameBytes);
    std::int32_t done = 0;
    while (done < count)
    {
        const int want = static_cast<int>(std::min<std::int64_t>(framesPerPiece, count - done));
        const std::size_t got = std::fread(piece.data(), static_cast<std::size_t>(frameBytes),
                                           static_cast<std::size_t>(want), file.get());
        for (std::size_t i = 0; i < got; ++i)
            values[done + i] =
                DecodeWavValue(piece.data() + i * frameBytes, iBytesPerSample, channel);
        done += static_cast<std::int32_t>(got);
        if (got < static_cast<std::size_t>(want))
            break; // the rest stays 0
    }

    data.pValues = std::move(values);
    data.iCount = count;
    return true;
}
