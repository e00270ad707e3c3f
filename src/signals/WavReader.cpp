// SPDX-License-Identifier: GPL-3.0-or-later
#include "WavReader.h"

#include "RegularFile.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include <sys/stat.h>

int LoadChannel = 0;

const char* const WavSupportedKinds =
    "integer PCM of 8 to 32 bits and IEEE float of 32 or 64 bits, any number of channels";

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
constexpr int ChunkHeaderBytes = 8; // tag and size

// Closes the file when it goes out of scope.
struct FileCloser
{
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Opens fileName as a regular file; null with the system's reason otherwise.
FilePtr OpenWav(const std::string& fileName, std::int64_t& size, std::string& reason)
{
    std::string why;
    FilePtr file(OpenRegularFile(fileName, why, size));
    if (file) return file;
    if (why == "missing")
        reason = std::strerror(ENOENT);
    else if (why.rfind("unreadable (", 0) == 0 && why.back() == ')')
        reason = why.substr(12, why.size() - 13);
    else
    {
        // Say what it is instead of a file.
        struct stat st = {};
        const char* kind = stat(fileName.c_str(), &st) != 0             ? nullptr
                           : S_ISFIFO(st.st_mode)                       ? "a FIFO"
                           : S_ISSOCK(st.st_mode)                       ? "a socket"
                           : S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ? "a device"
                                                                        : nullptr;
        reason = kind ? std::string("not a regular file but ") + kind : why;
    }
    return nullptr;
}

// Reads count bytes at offset; false at the end of the file or on an error.
bool ReadAt(std::FILE* f, std::int64_t offset, std::uint8_t* p, std::size_t count)
{
    return fseeko(f, static_cast<off_t>(offset), SEEK_SET) == 0 &&
           std::fread(p, 1, count, f) == count;
}

// Steps through the chunks after "RIFF" size "WAVE" and calls visit(tag,
// content offset, size field) for each whose header the file holds, until
// visit returns false. False when a read failed on the way (errno set).
template <typename Visit> bool WalkChunks(std::FILE* f, std::int64_t fileSize, Visit visit)
{
    std::int64_t at = 12;
    while (at + ChunkHeaderBytes <= fileSize)
    {
        std::array<std::uint8_t, ChunkHeaderBytes> head{};
        errno = 0;
        if (!ReadAt(f, at, head.data(), head.size())) return errno == 0; // the file shrank: its end
        const std::uint32_t size = GetU32(head.data() + 4);
        if (!visit(head.data(), at + ChunkHeaderBytes, size)) return true;
        at += ChunkHeaderBytes + static_cast<std::int64_t>(size) + (size & 1);
    }
    return true;
}

// The header of an open file of fileSize bytes, or false with the reason.
bool ReadHeaderOf(std::FILE* f, std::int64_t fileSize, WavHeader& header, std::string& reason)
{
    header = WavHeader{};
    std::array<std::uint8_t, 12> riff{};
    errno = 0;
    if (!ReadAt(f, 0, riff.data(), riff.size()) || std::memcmp(riff.data(), "RIFF", 4) != 0 ||
        std::memcmp(riff.data() + 8, "WAVE", 4) != 0)
    {
        reason = errno != 0 ? std::strerror(errno)
                            : "not a WAV file (it does not begin with \"RIFF\" and \"WAVE\")";
        return false;
    }

    // The first "fmt " chunk.
    std::int64_t fmtOffset = -1;
    std::uint32_t fmtSize = 0;
    bool walked = WalkChunks(f, fileSize,
                             [&](const std::uint8_t* tag, std::int64_t offset, std::uint32_t size)
                             {
                                 if (std::memcmp(tag, "fmt ", 4) != 0) return true;
                                 fmtOffset = offset;
                                 fmtSize = size;
                                 return false;
                             });
    if (walked && fmtOffset < 0)
    {
        reason = "it has no \"fmt \" chunk";
        return false;
    }
    std::array<std::uint8_t, FormatBytesWanted> record{};
    const std::int64_t fmtHeld = std::min<std::int64_t>(fmtSize, fileSize - fmtOffset);
    const auto got = static_cast<std::size_t>(
        std::min<std::int64_t>(fmtHeld, static_cast<std::int64_t>(record.size())));
    errno = 0;
    if (!walked || (got >= 16 && !ReadAt(f, fmtOffset, record.data(), got)))
    {
        reason = errno != 0 ? std::strerror(errno) : "it could not be read";
        return false;
    }
    if (got < 16)
    {
        reason = "its \"fmt \" chunk is too short";
        return false;
    }
    const std::uint8_t* p = record.data();
    WaveFormat& format = header.format;
    format.wFormatTag = GetU16(p);
    format.nChannels = GetU16(p + 2);
    format.nSamplesPerSec = GetU32(p + 4);
    format.nAvgBytesPerSec = GetU32(p + 8);
    format.nBlockAlign = GetU16(p + 12);
    format.wBitsPerSample = GetU16(p + 14);
    format.cbSize = got >= WavFormatBytes ? GetU16(p + 16) : 0;
    header.sampleTag = format.wFormatTag;
    if (format.wFormatTag == WavFormatExtensible && format.cbSize >= ExtensibleExtraBytes &&
        got >= static_cast<std::size_t>(FormatBytesWanted))
        header.sampleTag = GetU16(p + SubFormatTagOffset);
    header.containerBytes = WavContainerBytes(format);

    // The first "data" chunk that holds a whole frame.
    const std::int64_t frameBytes =
        std::max<std::int64_t>(1, std::int64_t{format.nChannels} * header.containerBytes);
    bool sawData = false;
    header.dataOffset = -1;
    walked = WalkChunks(f, fileSize,
                        [&](const std::uint8_t* tag, std::int64_t offset, std::uint32_t size)
                        {
                            if (std::memcmp(tag, "data", 4) != 0) return true;
                            sawData = true;
                            const std::int64_t held =
                                std::min<std::int64_t>(size, fileSize - offset);
                            if (held < frameBytes) return true;
                            header.dataOffset = offset;
                            header.dataBytes = held;
                            return false;
                        });
    if (!walked)
    {
        reason = std::strerror(errno);
        return false;
    }
    if (header.dataOffset < 0)
    {
        reason = sawData ? "it holds no samples" : "it has no \"data\" chunk";
        return false;
    }
    return true;
}

// One channel's value at p as a signed 16-bit sample; false for a float
// that is not finite.
bool DecodeValue(const std::uint8_t* p, const WavHeader& header, std::int16_t& value)
{
    const int bytes = header.containerBytes;
    if (header.sampleTag == WavFormatPcm)
    {
        // 8-bit values are unsigned; wider ones are little-endian, their top 16 bits last.
        value = bytes == 1 ? static_cast<std::int16_t>((p[0] - 128) * 256)
                           : static_cast<std::int16_t>(GetU16(p + bytes - 2));
        return true;
    }
    double v = 0.0;
    if (bytes == 4)
    {
        float f = 0.0f;
        std::memcpy(&f, p, sizeof f); // little-endian, as the machine
        v = f;
    }
    else
        std::memcpy(&v, p, sizeof v);
    if (!std::isfinite(v)) return false;
    value = static_cast<std::int16_t>(std::clamp(v, -1.0, 1.0) * 32767.0);
    return true;
}

// True for the sample kinds DecodeValue reads.
bool IsReadableKind(const WavHeader& header)
{
    const int bytes = header.containerBytes;
    if (header.format.nChannels < 1 || bytes < 1) return false;
    if (header.sampleTag == WavFormatPcm) return bytes <= 4;
    if (header.sampleTag == WavFormatFloat)
        return (bytes == 4 || bytes == 8) && header.format.wBitsPerSample == 8 * bytes;
    return false;
}

} // namespace

ChannelAsker SetChannelAsker(ChannelAsker asker)
{
    return std::exchange(g_Asker, std::move(asker));
}

void AskLoadChannel(const std::string& fileName, int& channel)
{
    if (g_Asker) g_Asker(fileName, channel);
}

int WavContainerBytes(const WaveFormat& format)
{
    const int channels = format.nChannels;
    const int bits = format.wBitsPerSample;
    const int needed = (bits + 7) / 8;
    if (channels == 0 || needed == 0) return 0;
    // Whole bytes are the container whatever the alignment says, as other
    // readers take them; only values of other widths need the alignment.
    if (bits % 8 == 0) return needed;
    const int share = format.nBlockAlign / channels;
    if (format.nBlockAlign % channels == 0 && share >= needed && share <= 4) return share;
    return needed;
}

bool ReadWavHeader(const std::string& fileName, WavHeader& header, std::string& reason)
{
    std::int64_t fileSize = 0;
    const FilePtr file = OpenWav(fileName, fileSize, reason);
    return file && ReadHeaderOf(file.get(), fileSize, header, reason);
}

bool IsStereoWav(const std::string& fileName)
{
    WavHeader header;
    std::string reason;
    return ReadWavHeader(fileName, header, reason) && header.format.nChannels == 2;
}

void WavValuesFree::operator()(std::int16_t* p) const
{
    std::free(p);
}

WavLoadStatus LoadWavFile(const std::string& fileName, WavChannelData& data, std::uint32_t& rate,
                          std::string& reason)
{
    std::int64_t fileSize = 0;
    const FilePtr file = OpenWav(fileName, fileSize, reason);
    WavHeader header;
    if (!file || !ReadHeaderOf(file.get(), fileSize, header, reason))
        return WavLoadStatus::CannotLoad;
    const WaveFormat& format = header.format;

    // The channel is asked before the kind of samples is checked.
    if (format.nChannels == 2)
        AskLoadChannel(fileName, LoadChannel);
    else
        LoadChannel = 0;

    if (!IsReadableKind(header))
    {
        reason = "format tag " + std::to_string(format.wFormatTag);
        if (format.wFormatTag == WavFormatExtensible)
            reason += " (sub-format " + std::to_string(header.sampleTag) + ")";
        reason += ", " + std::to_string(format.wBitsPerSample) + " bits, " +
                  std::to_string(format.nChannels) + " channel(s), block align " +
                  std::to_string(format.nBlockAlign);
        return WavLoadStatus::StrangeData;
    }

    // The rate must be one, and its byte rate fit the header's 32 bits, in
    // the file and in the 16-bit copy made of it.
    const std::uint64_t frameBytes = std::uint64_t{format.nChannels} * header.containerBytes;
    const std::uint64_t uRate = format.nSamplesPerSec;
    if (uRate == 0)
    {
        reason = "its sample rate is 0";
        return WavLoadStatus::CannotLoad;
    }
    if (uRate * std::max<std::uint64_t>(frameBytes, 2) > std::numeric_limits<std::uint32_t>::max())
    {
        reason = "its sample rate of " + std::to_string(uRate) +
                 " Hz is too high: the byte rate does not fit a WAV header";
        return WavLoadStatus::CannotLoad;
    }

    const std::int64_t frames = header.dataBytes / static_cast<std::int64_t>(frameBytes);
    if (frames > std::numeric_limits<std::int32_t>::max())
    {
        reason = "it holds " + std::to_string(frames) + " sample frames, more than " +
                 std::to_string(std::numeric_limits<std::int32_t>::max()) + " can be read";
        return WavLoadStatus::CannotLoad;
    }
    const auto count = static_cast<std::int32_t>(frames);
    std::unique_ptr<std::int16_t[], WavValuesFree> values(static_cast<std::int16_t*>(
        std::calloc(static_cast<std::size_t>(count), sizeof(std::int16_t))));
    if (!values)
    {
        reason = "not enough memory for " + std::to_string(count) + " samples (" +
                 std::strerror(ENOMEM) + ")";
        return WavLoadStatus::CannotLoad;
    }

    // Whole frames in pieces of about 64 KiB; a read that fails on the way
    // (the file shrank) leaves the rest 0.
    const int channel = std::min<int>(LoadChannel, format.nChannels - 1);
    const std::size_t offset = static_cast<std::size_t>(channel) * header.containerBytes;
    const std::int64_t framesPerPiece = std::max<std::int64_t>(1, 65536 / frameBytes);
    std::vector<std::uint8_t> piece(static_cast<std::size_t>(framesPerPiece * frameBytes));
    if (fseeko(file.get(), static_cast<off_t>(header.dataOffset), SEEK_SET) != 0)
    {
        reason = std::strerror(errno);
        return WavLoadStatus::CannotLoad;
    }
    std::int32_t done = 0;
    while (done < count)
    {
        const auto want =
            static_cast<std::size_t>(std::min<std::int64_t>(framesPerPiece, count - done));
        const std::size_t got = std::fread(piece.data(), frameBytes, want, file.get());
        for (std::size_t i = 0; i < got; ++i)
            if (!DecodeValue(piece.data() + i * frameBytes + offset, header, values[done + i]))
            {
                reason = "sample " + std::to_string(done + i + 1) + " is not a finite number";
                return WavLoadStatus::CannotLoad;
            }
        done += static_cast<std::int32_t>(got);
        if (got < want) break;
    }

    data.pValues = std::move(values);
    data.iCount = count;
    rate = format.nSamplesPerSec;
    return WavLoadStatus::Ok;
}
