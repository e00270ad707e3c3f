#include "ProjectFolder.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

#include <locale.h>

namespace
{

// Switches the calling thread to the C locale's number format for its
// lifetime. "info" always holds numbers with a decimal point, whatever
// locale the application (Qt sets the user's at start-up) runs in.
class ClassicNumbers
{
public:
    ClassicNumbers() : m_classic(newlocale(LC_ALL_MASK, "C", locale_t(0)))
    {
        if (m_classic)
            m_previous = uselocale(m_classic);
    }
    ~ClassicNumbers()
    {
        if (m_classic)
        {
            uselocale(m_previous);
            freelocale(m_classic);
        }
    }
    ClassicNumbers(const ClassicNumbers&) = delete;
    ClassicNumbers& operator=(const ClassicNumbers&) = delete;

private:
    locale_t m_classic;
    locale_t m_previous = locale_t(0);
};

const char* const CurvePrefixes[3] = {"a", "f", "d"};

std::string CurveFileName(int iKind, int iFrame)
{
    return std::string(CurvePrefixes[iKind]) + std::to_string(iFrame);
}

std::string JoinPath(const std::string& folder, const std::string& name)
{
    return folder + "/" + name;
}

const Block& FrameCurve(const SoundFrame& frame, int iKind)
{
    return iKind == 0 ? frame.Amplitude : iKind == 1 ? frame.Frequency : frame.Distortion;
}

Block& FrameCurve(SoundFrame& frame, int iKind)
{
    return iKind == 0 ? frame.Amplitude : iKind == 1 ? frame.Frequency : frame.Distortion;
}

// A slot name is one line of "info": line breaks inside it would be read
// back as frame lines, so they become spaces.
std::string OneLine(std::string text)
{
    for (char& c : text)
        if (c == '\r' || c == '\n')
            c = ' ';
    return text;
}

// Reads one line without its line end (LF or CR LF) of any length. False at
// the end of the file when nothing was read.
bool ReadLine(std::FILE* f, std::string& line)
{
    line.clear();
    int c;
    bool any = false;
    while ((c = std::fgetc(f)) != EOF)
    {
        any = true;
        if (c == '\n')
            break;
        line.push_back(static_cast<char>(c));
    }
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return any;
}

// Why a file could not be written, from the error the failing call left.
std::string WriteFailure(int error)
{
    return error != 0 ? std::strerror(error) : "cannot be written";
}

bool IsBlank(const std::string& line)
{
    for (char c : line)
        if (!std::isspace(static_cast<unsigned char>(c)))
            return false;
    return true;
}

// Loads a curve file into curve only when it is a block file of exactly
// PointsPerCurve samples that are all present; otherwise curve is unchanged.
bool LoadCurveFile(const std::string& path, Block& curve, std::string& reason)
{
    const BlockFileHeader header = ReadHeader(path);
    if (!header.bValid)
    {
        std::error_code ec;
        reason = std::filesystem::exists(path, ec) ? "not a curve file" : "missing or unreadable";
        return false;
    }
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    const std::int64_t needed =
        static_cast<std::int64_t>(header.iHeaderSize) + 8 * static_cast<std::int64_t>(PointsPerCurve);
    if (ec || header.iCount != PointsPerCurve || header.iHeaderSize < BlockFileHeaderSize ||
        static_cast<std::int64_t>(size) < needed)
    {
        reason = "not a curve of " + std::to_string(PointsPerCurve) + " points";
        return false;
    }
    Block loaded;
    if (!loaded.Load(path, 0, -1) || loaded.GetSize() != PointsPerCurve)
    {
        reason = "missing or unreadable";
        return false;
    }
    curve = loaded; // copies the values; the file's metadata follows
    curve.m_dStart = loaded.m_dStart;
    curve.m_dStep = loaded.m_dStep;
    curve.m_eDomain = loaded.m_eDomain;
    curve.m_bTag = loaded.m_bTag;
    return true;
}

} // namespace

std::string ProjectFolderResult::Describe(const std::string& separator) const
{
    // Files grouped by reason, in the order the reasons first occur.
    std::vector<std::pair<std::string, std::string>> groups;
    for (const ProjectFileProblem& p : problems)
    {
        auto it = std::find_if(groups.begin(), groups.end(),
                               [&](const auto& g) { return g.first == p.reason; });
        if (it == groups.end())
            groups.push_back({p.reason, p.file});
        else
            it->second += ", " + p.file;
    }
    std::string text;
    for (const auto& [reason, files] : groups)
    {
        if (!text.empty())
            text += separator;
        text += reason + ": " + files;
    }
    return text;
}

std::vector<std::string> ProjectFileNames()
{
    std::vector<std::string> names{"info"};
    for (int kind = 0; kind < 3; ++kind)
        for (int i = 0; i < FrameCount; ++i)
            names.push_back(CurveFileName(kind, i));
    return names;
}

double SanitizeProjectDuration(double dSeconds)
{
    if (!std::isfinite(dSeconds) || dSeconds <= 0.0)
        return 0.0; // also turns -0.0 into 0.0
    if (dSeconds > MaxProjectDuration)
        return MaxProjectDuration;
    return dSeconds;
}

bool ParseInfoFrameLine(const std::string& line, bool& bBass, double& dDuration)
{
    const char* p = line.c_str();
    while (*p && std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    const char* wordStart = p;
    while (*p && !std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    if (p == wordStart)
        return false;
    // Only the first MaxInfoWordLength characters of the word are examined.
    const std::size_t wordLength = std::min<std::size_t>(p - wordStart, MaxInfoWordLength);
    const std::string word(wordStart, wordLength);

    while (*p && std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    if (!*p)
        return false;
    char* end = nullptr;
    errno = 0;
    const ClassicNumbers classic;
    const float fValue = std::strtof(p, &end); // durations are stored at single precision
    if (end == p)
        return false;
    double value = static_cast<double>(fValue);
    if (errno == ERANGE && std::isinf(value))
        value = value > 0 ? MaxProjectDuration : 0.0; // a finite number too large for a float

    bBass = word.find("true") != std::string::npos;
    dDuration = SanitizeProjectDuration(value);
    return true;
}

ProjectFolderResult SaveProjectFolder(const SoundProject& project, const std::string& folder,
                                      const std::string& slotName)
{
    ProjectFolderResult result;
    const ClassicNumbers classic;
    errno = 0;
    std::FILE* info = std::fopen(JoinPath(folder, "info").c_str(), "wb");
    bool infoOk = info != nullptr;
    if (info)
        infoOk = std::fprintf(info, "%s\r\n", OneLine(slotName).c_str()) >= 0;
    int infoError = infoOk ? 0 : errno;

    for (int i = 0; i < FrameCount; ++i)
    {
        const SoundFrame& frame = project.Frames[i];
        for (int kind = 0; kind < 3; ++kind)
        {
            const std::string name = CurveFileName(kind, i);
            errno = 0;
            if (!FrameCurve(frame, kind).Save(JoinPath(folder, name)))
                result.problems.push_back({name, WriteFailure(errno)});
        }
        if (infoOk &&
            std::fprintf(info, "%s %g\r\n", frame.Bass ? "true" : "false", frame.Duration) < 0)
        {
            infoOk = false;
            infoError = errno;
        }
    }

    errno = 0;
    if (info && std::fclose(info) != 0 && infoOk)
    {
        infoOk = false;
        infoError = errno;
    }
    if (!infoOk)
        result.problems.insert(result.problems.begin(), {"info", WriteFailure(infoError)});
    return result;
}

bool ReadSlotName(const std::string& folder, std::string& name)
{
    std::FILE* info = std::fopen(JoinPath(folder, "info").c_str(), "rb");
    if (!info)
        return false;
    const bool bRead = ReadLine(info, name);
    std::fclose(info);
    return bRead;
}

ProjectFolderResult LoadProjectFolder(SoundProject& project, const std::string& folder,
                                      int iSelected)
{
    ProjectFolderResult result;
    std::FILE* info = std::fopen(JoinPath(folder, "info").c_str(), "rb");
    std::string line;
    if (info)
        ReadLine(info, line); // the slot name is not used
    else
        result.problems.push_back({"info", "missing or unreadable"});

    for (int i = 0; i < FrameCount; ++i)
    {
        SoundFrame& frame = project.Frames[i];
        for (int kind = 0; kind < 3; ++kind)
        {
            const std::string name = CurveFileName(kind, i);
            std::string reason;
            if (!LoadCurveFile(JoinPath(folder, name), FrameCurve(frame, kind), reason))
                result.problems.push_back({name, reason});
        }
        if (!info)
            continue;
        // The next line that is not blank is frame i's; when it cannot be
        // read as a word and a number, the flag and duration stay.
        bool haveLine = false;
        while ((haveLine = ReadLine(info, line)) && IsBlank(line))
        {
        }
        bool bBass = false;
        double dDuration = 0.0;
        if (haveLine && ParseInfoFrameLine(line, bBass, dDuration))
        {
            frame.Bass = bBass;
            frame.Duration = dDuration;
        }
    }
    if (info)
        std::fclose(info);

    // The working copy is replaced by the selected frame as loaded, without
    // being stored anywhere first.
    project.CurrentIndex = -1;
    project.SelectFrame(iSelected >= 0 && iSelected < FrameCount ? iSelected : 0);
    return result;
}
