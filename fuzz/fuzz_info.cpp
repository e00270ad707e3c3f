// SPDX-License-Identifier: GPL-3.0-or-later
// The slot file "info" from outside: any bytes as the "info" of a slot
// folder that holds no curve files, loaded as the Load button loads it, and
// each of its lines parsed alone.
//
// Promises checked: loading ends; every frame's duration is a number within
// 0 .. MaxProjectDuration; a step count read is within 0 .. MaxProjectSteps;
// the curves, which have no files, stay as they were.

#include "FuzzSupport.h"
#include "ProjectFolder.h"
#include "SoundProject.h"

#include <cmath>
#include <cstring>
#include <string>

namespace
{

bool DurationIsSane(double d)
{
    return std::isfinite(d) && d >= 0.0 && d <= MaxProjectDuration;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    ClearFuzzFolder();
    WriteFuzzFile(FuzzFolder() + "/info", data, size);

    static SoundProject s_fresh; // curves as a new project holds them
    SoundProject project;
    LoadProjectFolder(project, FuzzFolder(), 0);
    for (int i = 0; i < FrameCount; ++i)
    {
        const SoundFrame& frame = project.Frames[i];
        FUZZ_CHECK(DurationIsSane(frame.Duration), "a frame's duration out of range");
        FUZZ_CHECK(frame.Amplitude.GetSize() == PointsPerCurve &&
                       std::memcmp(frame.Amplitude.m_pData, s_fresh.Frames[i].Amplitude.m_pData,
                                   sizeof(double) * PointsPerCurve) == 0,
                   "a curve changed without a curve file");
    }
    FUZZ_CHECK(DurationIsSane(project.CurrentDuration), "the working duration out of range");
    FUZZ_CHECK(!project.Steps || (*project.Steps >= 0 && *project.Steps <= MaxProjectSteps),
               "a step count out of range");

    // Every line alone, as the reader parses a frame line.
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::size_t start = 0;
    while (start <= text.size())
    {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        bool bBass = false;
        double dDuration = -1.0;
        if (ParseInfoFrameLine(text.substr(start, end - start), bBass, dDuration))
            FUZZ_CHECK(DurationIsSane(dDuration), "a parsed duration out of range");
        start = end + 1;
    }
    return 0;
}
