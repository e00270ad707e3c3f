// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Shared by the slot tests: a scratch folder per test, projects whose frames
// all differ, and a folder's files as bytes for byte-for-byte comparisons.

#include "RandomCurves.h"
#include "SoundProject.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include <unistd.h>

namespace slottest
{

namespace fs = std::filesystem;

// A fresh folder named after the running test, removed by the destructor.
class ScratchFolder
{
public:
    ScratchFolder()
    {
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(name.begin(), name.end(), '/', '_'); // parameterised tests
        m_path =
            fs::temp_directory_path() / ("cvn_slots_" + std::to_string(::getpid()) + "_" + name);
        fs::remove_all(m_path);
        fs::create_directories(m_path);
    }
    ~ScratchFolder()
    {
        std::error_code ec;
        fs::remove_all(m_path, ec);
    }
    const fs::path& Path() const { return m_path; }

private:
    fs::path m_path;
};

// Six frames of random curves (from seed), distinct durations and flags.
inline SoundProject DistinctProject(std::uint32_t uSeed)
{
    SoundProject p; // seeds the generator from the clock
    SeedRandom(uSeed);
    for (int i = 0; i < FrameCount; ++i)
    {
        p.Randomize();
        p.Frames[i].Amplitude = p.CurrentAmplitude;
        p.Frames[i].Frequency = p.CurrentFrequency;
        for (int k = 0; k < PointsPerCurve; ++k)
            p.Frames[i].Distortion.m_pData[k] = RandomInt(1000) / 999.0;
        p.Frames[i].Duration = 0.1 + 0.37 * i + 0.5 * (uSeed % 7);
        p.Frames[i].Bass = (i + uSeed) % 3 == 0;
    }
    return p;
}

inline std::string ReadBytes(const fs::path& path)
{
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// Every entry of a folder: file name -> contents ("<folder>" for a folder).
inline std::map<std::string, std::string> FolderBytes(const fs::path& folder)
{
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(folder))
        files[e.path().filename().string()] =
            e.is_directory() ? std::string("<folder>") : ReadBytes(e.path());
    return files;
}

} // namespace slottest
