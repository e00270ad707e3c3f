// SPDX-License-Identifier: GPL-3.0-or-later
#include "WavetableFile.h"

#include "OutputFile.h"
#include "SixteenBit.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace
{

void PutU32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<std::uint8_t>((v >> (8 * i)) & 0xFF);
}

void AppendU32(std::vector<std::uint8_t>& bytes, std::uint32_t v)
{
    bytes.resize(bytes.size() + 4);
    PutU32(bytes, bytes.size() - 4, v);
}

// A chunk of the given tag and contents, padded to an even size.
void AppendChunk(std::vector<std::uint8_t>& bytes, const char* tag,
                 const std::vector<std::uint8_t>& contents)
{
    bytes.insert(bytes.end(), tag, tag + 4);
    AppendU32(bytes, static_cast<std::uint32_t>(contents.size()));
    bytes.insert(bytes.end(), contents.begin(), contents.end());
    if (contents.size() % 2 != 0)
        bytes.push_back(0);
}

// The sampler chunk: no maker or product, the sample period in
// nanoseconds, unity note 60 (middle C), and one forward loop over the
// sample frames 0..count - 1.
std::vector<std::uint8_t> SamplerChunk(std::int64_t count)
{
    std::vector<std::uint8_t> c;
    const std::uint32_t fields[] = {
        0, 0,                                     // manufacturer, product
        static_cast<std::uint32_t>(1e9 / 44100.0), // sample period, ns
        60, 0,                                    // unity note, pitch fraction
        0, 0,                                     // SMPTE format, offset
        1, 0,                                     // loops, sampler data bytes
        0, 0, 0,                                  // loop: cue id, type forward, start
        static_cast<std::uint32_t>(count > 0 ? count - 1 : 0), // end (inclusive)
        0, 0,                                     // fraction, play count (endless)
    };
    for (std::uint32_t v : fields)
        AppendU32(c, v);
    return c;
}

} // namespace

std::string WavetableClmText(int frameSize)
{
    // The size, then the flags field as editors of such tables write it.
    return "<!>" + std::to_string(frameSize) + " 00000000 wavetable (Corvane)";
}

std::vector<std::uint8_t> WavetableFileBytes(const double* pValues, std::int64_t count,
                                             int frameSize, const WavetableFileOptions& options)
{
    const WavSampleFormat eFormat =
        options.format == WavSampleFormat::F32 ? WavSampleFormat::F32 : WavSampleFormat::S16;
    std::vector<std::uint8_t> header = BuildWavHeader(eFormat, 44100, count);
    // The header ends with the data chunk's tag and size: the table's own
    // chunks go in front of it.
    std::vector<std::uint8_t> bytes(header.begin(), header.end() - 8);
    const std::string clm = WavetableClmText(frameSize);
    AppendChunk(bytes, "clm ", std::vector<std::uint8_t>(clm.begin(), clm.end()));
    if (options.samplerLoop)
        AppendChunk(bytes, "smpl", SamplerChunk(count));
    bytes.insert(bytes.end(), header.end() - 8, header.end());

    const std::size_t first = bytes.size();
    const int sampleBytes = WavBytesPerSample(eFormat);
    bytes.resize(first + static_cast<std::size_t>(count) * sampleBytes);
    if (eFormat == WavSampleFormat::F32)
        EncodeF32(pValues, count, 1.0, bytes.data() + first);
    else
    {
        std::vector<std::int16_t> values(static_cast<std::size_t>(count));
        ToSixteenBit(pValues, count, SixteenBitScale(1.0), values.data());
        for (std::int64_t i = 0; i < count; ++i)
        {
            const auto u = static_cast<std::uint16_t>(values[i]);
            bytes[first + 2 * i] = static_cast<std::uint8_t>(u & 0xFF);
            bytes[first + 2 * i + 1] = static_cast<std::uint8_t>(u >> 8);
        }
    }
    if (bytes.size() % 2 != 0)
        bytes.push_back(0);
    PutU32(bytes, 4, static_cast<std::uint32_t>(bytes.size() - 8));
    return bytes;
}

std::string WavetableFrameFileName(const std::string& fileName, int k)
{
    char number[16];
    std::snprintf(number, sizeof number, "_%03d", k + 1);
    const std::size_t slash = fileName.rfind('/');
    const std::size_t dot = fileName.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) ||
        dot == (slash == std::string::npos ? 0 : slash + 1))
        return fileName + number + ".wav";
    return fileName.substr(0, dot) + number + fileName.substr(dot);
}

bool WriteWavetable(const std::string& fileName, const std::vector<double>& table, int frameSize,
                    const WavetableFileOptions& options, std::string& error)
{
    const std::int64_t total = static_cast<std::int64_t>(table.size());
    const int files = options.filePerFrame && frameSize > 0 ? static_cast<int>(total / frameSize) : 1;
    const std::int64_t perFile = options.filePerFrame ? frameSize : total;
    // Every file is written whole under its temporary name first; only then
    // do they replace their targets.
    std::vector<std::unique_ptr<OutputFile>> written;
    for (int k = 0; k < files; ++k)
    {
        const std::string name = options.filePerFrame ? WavetableFrameFileName(fileName, k) : fileName;
        const std::vector<std::uint8_t> bytes =
            WavetableFileBytes(table.data() + k * perFile, perFile, frameSize, options);
        auto file = std::make_unique<OutputFile>();
        std::string reason;
        if (!file->Open(name, false, reason))
        {
            error = "Can not create " + name + ": " + reason;
            return false; // the files opened so far are abandoned
        }
        if (std::fwrite(bytes.data(), 1, bytes.size(), file->Stream()) != bytes.size() ||
            std::fflush(file->Stream()) != 0)
        {
            error = "Can not write " + name + ": " + std::strerror(errno);
            return false;
        }
        written.push_back(std::move(file));
    }
    for (int k = 0; k < files; ++k)
    {
        const std::string name = options.filePerFrame ? WavetableFrameFileName(fileName, k) : fileName;
        std::string reason;
        if (!written[k]->Commit(reason))
        {
            error = "Can not write " + name + ": " + reason;
            return false;
        }
    }
    return true;
}
