// SPDX-License-Identifier: GPL-3.0-or-later
// Whole slot folders from outside: "info" and the eighteen curve files, each
// missing, given as raw bytes or given as a well-formed curve of 8192 points
// whose values repeat a pattern from the input (so that curves the reader
// accepts, with any values, are reached without inputs of half a megabyte).
// The folder is loaded, synchronised and checked for rendering as the
// command-line renderer does; a short rendering is also made.
//
// Input: for each file in the order "info", a0..a5, f0..f5, d0..d5 a control
// byte (mode = byte % 3: 0 missing; 1 raw: two length bytes, little-endian,
// then that many bytes; 2 curve: a pattern length byte p, then (p % 16 + 1)
// doubles); then the selected frame and the step count (a byte each).
//
// Promises checked: loading ends; durations stay within 0 ..
// MaxProjectDuration; every curve keeps PointsPerCurve points; a rendering
// that CheckRenderable accepts has the length TotalLength gives and finite
// samples only.

#include "Block.h"
#include "FuzzSupport.h"
#include "ProjectFolder.h"
#include "SoundProject.h"
#include "SynthesisEngine.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{

constexpr std::int64_t MaxRenderedSamples = 4096; // longer renderings are only checked

// Reads the input front to back; past its end every read gives zeros.
class Reader
{
public:
    Reader(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    bool AtEnd() const { return m_at >= m_size; }
    std::uint8_t Byte() { return m_at < m_size ? m_data[m_at++] : 0; }
    std::vector<std::uint8_t> Bytes(std::size_t n)
    {
        n = std::min(n, m_size - std::min(m_at, m_size));
        std::vector<std::uint8_t> out(m_data + m_at, m_data + m_at + n);
        m_at += n;
        return out;
    }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_at = 0;
};

void PutU32(std::uint8_t* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A block file of PointsPerCurve points repeating the pattern's doubles.
std::vector<std::uint8_t> CurveFile(const std::vector<std::uint8_t>& pattern)
{
    std::vector<std::uint8_t> file(32 + 8 * static_cast<std::size_t>(PointsPerCurve), 0);
    std::memcpy(file.data(), "BLOW", 4);
    PutU32(file.data() + 4, PointsPerCurve);
    PutU32(file.data() + 8, 32);
    const std::uint8_t one[8] = {0, 0, 0, 0, 0, 0, 0xF0, 0x3F}; // step 1.0
    std::memcpy(file.data() + 20, one, 8);
    const std::size_t doubles = std::max<std::size_t>(1, pattern.size() / 8);
    for (int i = 0; i < PointsPerCurve; ++i)
        for (int b = 0; b < 8; ++b)
        {
            const std::size_t at = (i % doubles) * 8 + b;
            file[32 + 8 * i + b] = at < pattern.size() ? pattern[at] : 0;
        }
    return file;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    ClearFuzzFolder();
    Reader in(data, size);
    static const char* const Names[19] = {"info", "a0", "a1", "a2", "a3", "a4", "a5", "f0", "f1", "f2",
                                          "f3",   "f4", "f5", "d0", "d1", "d2", "d3", "d4", "d5"};
    for (const char* name : Names)
    {
        const std::string path = FuzzFolder() + "/" + name;
        const int mode = in.Byte() % 3;
        if (mode == 1)
        {
            const std::size_t length = in.Byte() | (static_cast<std::size_t>(in.Byte()) << 8);
            const std::vector<std::uint8_t> bytes = in.Bytes(length);
            WriteFuzzFile(path, bytes.data(), bytes.size());
        }
        else if (mode == 2)
        {
            const std::vector<std::uint8_t> pattern = in.Bytes(8 * (in.Byte() % 16 + 1));
            const std::vector<std::uint8_t> file = CurveFile(pattern);
            WriteFuzzFile(path, file.data(), file.size());
        }
    }
    const int selected = in.Byte() % 7; // 6: an index out of range
    const int steps = in.Byte();

    SoundProject project;
    LoadProjectFolder(project, FuzzFolder(), selected);
    project.SyncCurrentFrame();
    for (const SoundFrame& frame : project.Frames)
    {
        FUZZ_CHECK(std::isfinite(frame.Duration) && frame.Duration >= 0.0 &&
                       frame.Duration <= MaxProjectDuration,
                   "a frame's duration out of range");
        FUZZ_CHECK(frame.Amplitude.GetSize() == PointsPerCurve && frame.Frequency.GetSize() == PointsPerCurve &&
                       frame.Distortion.GetSize() == PointsPerCurve,
                   "a curve that is not of PointsPerCurve points");
    }

    const std::unique_ptr<SynthesisEngine> engine = MakeDefaultEngine(project);
    std::string error;
    if (!engine->CheckRenderable(steps, error))
    {
        FUZZ_CHECK(!error.empty() && error.find('\n') == std::string::npos, "a refusal without one line");
        return 0;
    }
    const std::int64_t total = engine->TotalLength64(steps);
    if (total > MaxRenderedSamples)
        return 0;
    const Block rendering = engine->Render(steps);
    FUZZ_CHECK(rendering.GetSize() == total, "a rendering of another length than TotalLength");
    for (int i = 0; i < rendering.GetSize(); ++i)
        FUZZ_CHECK(std::isfinite(rendering.m_pData[i]), "an accepted rendering with a sample that is not finite");
    return 0;
}
