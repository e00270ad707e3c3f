// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// WAV files for the reader's tests, made at test time by wav_fixtures.py
// (Python's wave module, sox, and chunks written byte by byte), and that
// script's independent decoder, which walks the RIFF chunk list instead of
// searching for tags. CVN_WAV_FIXTURES names the script.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#ifndef CVN_WAV_FIXTURES
#error "CVN_WAV_FIXTURES must name tests/support/wav_fixtures.py"
#endif

// Output of a shell command; false when it could not run or failed.
inline bool RunCommand(const std::string& command, std::string& output)
{
    output.clear();
    std::FILE* p = popen(command.c_str(), "r");
    if (!p)
        return false;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, p))
        output += buffer;
    return pclose(p) == 0;
}

inline bool HaveTool(const std::string& tool)
{
    return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// The tools the fixtures need.
inline bool HaveWavFixtureTools()
{
    return HaveTool("python3") && HaveTool("sox");
}

// The script run with a command and a file: "python3 'script' command 'file'".
inline std::string ScriptCommand(const char* command, const std::filesystem::path& file)
{
    std::string line = "python3 '" CVN_WAV_FIXTURES "' ";
    line += command;
    line += " '";
    line += file.string();
    line += "'";
    return line;
}

// Writes every fixture NAME.wav into folder (see wav_fixtures.py for the list).
inline bool MakeWavFixtures(const std::filesystem::path& folder, std::string& output)
{
    return RunCommand(ScriptCommand("make", folder) + " 2>&1", output);
}

// A sample rate and 16-bit values as the script prints them.
struct DecodedWav
{
    bool bOk = false; // the script ran and read the file
    unsigned rate = 0;
    std::vector<std::int16_t> values;
};

inline DecodedWav ParseDecoded(bool bRan, const std::string& text)
{
    DecodedWav decoded;
    std::istringstream in(text);
    if (!bRan || !(in >> decoded.rate))
        return decoded;
    int v = 0;
    while (in >> v)
        decoded.values.push_back(static_cast<std::int16_t>(v));
    decoded.bOk = in.eof();
    return decoded;
}

// Channel iChannel (0 left, 1 right; the first of files that do not have
// two) of file, decoded by the script.
inline DecodedWav ExpectedChannel(const std::filesystem::path& file, int iChannel)
{
    std::string out;
    const bool ran =
        RunCommand(ScriptCommand("expect", file) + " " + std::to_string(iChannel), out);
    return ParseDecoded(ran, out);
}

// A 16-bit mono file read back by Python's wave module.
inline DecodedWav DecodeMonoWav(const std::filesystem::path& file)
{
    std::string out;
    const bool ran = RunCommand(ScriptCommand("decode", file), out);
    return ParseDecoded(ran, out);
}

// A mono 16-, 24-bit PCM or 32-bit float file read back by the script,
// which also checks its chunk layout (see wav_fixtures.py samples).
struct WavSamples
{
    bool bOk = false;  // the script ran and accepted the file
    std::string kind;  // "pcm" or "float"
    int bits = 0;
    unsigned rate = 0;
    long long frames = 0;       // from the "fact" chunk, -1 without one
    std::vector<double> values; // integers for PCM, the floats' values
    std::string error;          // the script's output when it failed
};

inline WavSamples ReadWavSamples(const std::filesystem::path& file)
{
    WavSamples read;
    std::string out;
    if (!RunCommand(ScriptCommand("samples", file) + " 2>&1", out))
    {
        read.error = out;
        return read;
    }
    std::istringstream in(out);
    if (!(in >> read.kind >> read.bits >> read.rate >> read.frames))
        return read;
    std::string word;
    while (in >> word)
        read.values.push_back(std::strtod(word.c_str(), nullptr));
    read.bOk = true;
    return read;
}

// The samples as sox reads them, as doubles of -1..1 (sox holds samples as
// 32-bit integers: 24-bit values exactly, floats to 2^-31). False when sox
// failed.
inline bool SoxDoubles(const std::filesystem::path& file, std::vector<double>& values)
{
    values.clear();
    const std::string command =
        "sox -V1 '" + file.string() + "' -t raw -e floating-point -b 64 -L - 2>/dev/null";
    std::FILE* p = popen(command.c_str(), "r");
    if (!p)
        return false;
    double v = 0;
    while (std::fread(&v, sizeof v, 1, p) == 1)
        values.push_back(v);
    return pclose(p) == 0;
}

// One field of soxi (flag "-e", "-b", "-r", "-c", "-s"), without its line end.
inline std::string Soxi(const char* flag, const std::filesystem::path& file)
{
    std::string out;
    RunCommand(std::string("soxi ") + flag + " '" + file.string() + "' 2>&1", out);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}
