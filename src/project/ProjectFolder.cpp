// SPDX-License-Identifier: GPL-3.0-or-later
#include "ProjectFolder.h"

#include "RegularFile.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <memory>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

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
const char* const ModulationFile = "m";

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

// "info" as opened (f, null when it could not be, with the reason), kept
// for reading only when it is at most MaxInfoBytes; null otherwise, with the
// reason.
std::FILE* CheckInfoSize(std::FILE* f, std::int64_t size, std::string& reason)
{
    if (f && size > MaxInfoBytes)
    {
        std::fclose(f);
        reason = "damaged (larger than 1 MiB)";
        return nullptr;
    }
    return f;
}

// Reads lines of "info" without their line ends (LF or CR LF), never more
// than MaxInfoBytes in all (a file that grows while it is read is cut there).
class InfoLines
{
public:
    explicit InfoLines(std::FILE* f) : m_file(f) {}

    // The next line, of at most iMaxLength characters: the rest of a longer
    // line is skipped. False at the end when nothing was read.
    bool Next(std::string& line, std::size_t iMaxLength)
    {
        line.clear();
        int c;
        bool any = false;
        while (m_read < MaxInfoBytes && (c = std::fgetc(m_file)) != EOF)
        {
            ++m_read;
            any = true;
            if (c == '\n')
                break;
            if (line.size() < iMaxLength)
                line.push_back(static_cast<char>(c));
        }
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        return any;
    }

private:
    std::FILE* m_file;
    std::int64_t m_read = 0;
};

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

// A step count as a "steps" line holds it: decimal digits, 0 to
// MaxProjectSteps.
bool ParseStepCount(const std::string& text, int& steps)
{
    if (text.empty() || text.size() > 6 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    steps = std::stoi(text);
    return steps <= MaxProjectSteps;
}

// The settings "info" keeps after the frame lines, one "<name> <value>" line
// each, in this order. A later setting is one more row.
struct SettingLine
{
    const char* name;
    bool (*write)(const SoundProject& project, std::string& value); // false: no line
    bool (*read)(const std::string& value, SoundProject& project);  // false: not a value
    void (*missing)(SoundProject& project);                         // a slot without the line
};

// The line of a project's on-or-off option: "<name> true" while it is on,
// none while it is off (so that a project without it is written as
// before); read as "true" or "false", off when missing.
template <bool SoundProject::*Option> constexpr SettingLine OptionLine(const char* name)
{
    return {name,
            [](const SoundProject& project, std::string& value)
            {
                value = "true";
                return project.*Option;
            },
            [](const std::string& value, SoundProject& project)
            {
                if (value != "true" && value != "false") return false;
                project.*Option = value == "true";
                return true;
            },
            [](SoundProject& project) { project.*Option = false; }};
}

const SettingLine SettingLines[] = {
    {"steps",
     [](const SoundProject& project, std::string& value)
     {
         if (!project.Steps) return false;
         value = std::to_string(*project.Steps);
         return true;
     },
     [](const std::string& value, SoundProject& project)
     {
         int steps = 0;
         if (!ParseStepCount(value, steps)) return false;
         project.Steps = steps;
         return true;
     },
     [](SoundProject& project) { project.Steps.reset(); }},
    OptionLine<&SoundProject::SmoothJoins>("smooth-joins"), // the synthesis options
    OptionLine<&SoundProject::BandLimited>("band-limited"),
};

// Reads the setting lines that follow the frame lines into project; the
// settings without a line of their own take their missing value.
void ReadSettingLines(InfoLines* pLines, SoundProject& project)
{
    constexpr std::size_t Count = std::size(SettingLines);
    bool seen[Count] = {};
    std::string line;
    while (pLines && pLines->Next(line, MaxInfoLineLength))
    {
        const std::size_t nameStart = line.find_first_not_of(" \t");
        if (nameStart == std::string::npos) continue; // blank
        const std::size_t nameEnd = std::min(line.find_first_of(" \t", nameStart), line.size());
        const std::size_t valueStart =
            std::min(line.find_first_not_of(" \t", nameEnd), line.size());
        const std::size_t valueEnd = line.find_last_not_of(" \t") + 1;
        const std::string name = line.substr(nameStart, nameEnd - nameStart);
        const std::string value =
            line.substr(valueStart, std::max(valueEnd, valueStart) - valueStart);
        for (std::size_t i = 0; i < Count; ++i)
            if (name == SettingLines[i].name && SettingLines[i].read(value, project))
                seen[i] = true;
    }
    for (std::size_t i = 0; i < Count; ++i)
        if (!seen[i]) SettingLines[i].missing(project);
}

constexpr std::size_t CurveReadBuffer = 8 * PointsPerCurve + 4096; // a curve file and then some

// Loads a curve file (f as opened, null when it could not be, with the
// reason; size bytes) into curve only when it holds a block of exactly
// PointsPerCurve samples that are all present and all finite numbers;
// otherwise curve is unchanged and reason says why. Closes f.
bool LoadCurveFile(std::FILE* f, std::int64_t size, Block& curve, std::string& reason)
{
    if (!f) return false;
    // Read through the one opening that was found to be a regular file, in
    // one piece (a curve's 64 KiB, where the stream's own buffer would take
    // sixteen reads).
    std::unique_ptr<char[]> buffer(new char[CurveReadBuffer]);
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(f, &std::fclose);
    std::setvbuf(f, buffer.get(), _IOFBF, CurveReadBuffer);
    const BlockFileHeader header = ReadHeader(f);
    if (!header.bValid)
    {
        reason = "not a curve file";
        return false;
    }
    const std::int64_t needed =
        static_cast<std::int64_t>(header.iHeaderSize) + 8 * static_cast<std::int64_t>(PointsPerCurve);
    if (header.iCount != PointsPerCurve || header.iHeaderSize < BlockFileHeaderSize || size < needed)
    {
        reason = "not a curve of " + std::to_string(PointsPerCurve) + " points";
        return false;
    }
    Block loaded;
    if (!loaded.Load(f, 0, -1) || loaded.GetSize() != PointsPerCurve)
    {
        reason = "unreadable";
        return false;
    }
    // A point that is not a finite number would silence or garble the sound.
    const double* first = std::find_if(loaded.m_pData, loaded.m_pData + PointsPerCurve,
                                       [](double v) { return !std::isfinite(v); });
    if (first != loaded.m_pData + PointsPerCurve)
    {
        reason = "a point that is not a finite number at index " + std::to_string(first - loaded.m_pData);
        return false;
    }
    curve = loaded; // copies the values; the file's metadata follows
    curve.m_dStart = loaded.m_dStart;
    curve.m_dStep = loaded.m_dStep;
    curve.m_eDomain = loaded.m_eDomain;
    curve.m_bTag = loaded.m_bTag;
    return true;
}

// The files of a slot folder, all opened from one opening of the folder:
// while a save swaps a new slot into place, they are either all the old
// slot's or all the new one's. Once open, a file keeps what it held (a save
// never rewrites a slot's files, it replaces the folder).
class SlotFiles
{
public:
    // Opens folder, then every name inside it. When a save replaced the
    // folder meanwhile (its path names another folder now, or nothing),
    // the files may be of a slot whose files the save was already
    // removing: they are all opened again, up to MaxOpenAttempts times.
    SlotFiles(const std::string& folder, const std::vector<std::string>& names)
    {
        for (int attempt = 1;; ++attempt)
        {
            OpenAll(folder, names);
            if (!Replaced(folder) || attempt == MaxOpenAttempts) break;
        }
    }
    ~SlotFiles() { CloseAll(); }
    SlotFiles(const SlotFiles&) = delete;
    SlotFiles& operator=(const SlotFiles&) = delete;

    // The opened file of name, which the caller closes; null when it could
    // not be opened, with the reason.
    std::FILE* Take(const std::string& name, std::string& reason, std::int64_t& size)
    {
        for (Entry& e : m_entries)
            if (e.name == name)
            {
                reason = e.reason;
                size = e.size;
                return std::exchange(e.file, nullptr);
            }
        reason = "missing";
        return nullptr;
    }

private:
    static constexpr int MaxOpenAttempts = 64; // each takes a few dozen microseconds

    struct Entry
    {
        std::string name;
        std::FILE* file = nullptr;
        std::string reason;
        std::int64_t size = 0;
    };

    void OpenAll(const std::string& folder, const std::vector<std::string>& names)
    {
        CloseAll();
        // A folder that can be searched is enough (O_PATH needs no right to
        // list it).
        m_folderFd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        const int error = errno;
        for (const std::string& name : names)
        {
            Entry e;
            e.name = name;
            if (m_folderFd >= 0)
                e.file = OpenRegularFileAt(m_folderFd, name, e.reason, e.size);
            else
                e.reason = error == ENOENT
                               ? "missing"
                               : std::string("unreadable (") + std::strerror(error) + ")";
            m_entries.push_back(std::move(e));
            if (ProjectFileOpenedHook) ProjectFileOpenedHook(name);
        }
    }

    // Whether folder names another folder than the one opened.
    bool Replaced(const std::string& folder) const
    {
        struct stat opened = {};
        struct stat now = {};
        if (m_folderFd < 0 || ::fstat(m_folderFd, &opened) != 0) return false;
        return ::stat(folder.c_str(), &now) != 0 || now.st_dev != opened.st_dev ||
               now.st_ino != opened.st_ino;
    }

    void CloseAll()
    {
        for (Entry& e : m_entries)
            if (e.file) std::fclose(e.file);
        m_entries.clear();
        if (m_folderFd >= 0) ::close(m_folderFd);
        m_folderFd = -1;
    }

    int m_folderFd = -1;
    std::vector<Entry> m_entries;
};

} // namespace

std::function<void(const std::string& name)> ProjectFileOpenedHook;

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
    names.push_back(ModulationFile);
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
    if (static_cast<std::int64_t>(slotName.size()) > MaxSlotNameBytes)
    {
        result.problems.push_back({"info", "the slot name is longer than " +
                                               std::to_string(MaxSlotNameBytes) + " bytes"});
        return result;
    }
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
    if (!project.Modulation.Save(JoinPath(folder, ModulationFile)))
        result.problems.push_back({ModulationFile, WriteFailure(errno)});
    for (const SettingLine& setting : SettingLines)
    {
        std::string value;
        if (infoOk && setting.write(project, value) &&
            std::fprintf(info, "%s %s\r\n", setting.name, value.c_str()) < 0)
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

bool LoadCurveFile(const std::string& path, Block& curve, std::string& reason)
{
    std::int64_t size = 0;
    std::FILE* f = OpenRegularFile(path, reason, size);
    return LoadCurveFile(f, size, curve, reason);
}

bool ReadSlotName(const std::string& folder, std::string& name)
{
    std::string reason;
    std::int64_t size = 0;
    std::FILE* info = OpenRegularFile(JoinPath(folder, "info"), reason, size);
    info = CheckInfoSize(info, size, reason);
    if (!info)
        return false;
    const bool bRead = InfoLines(info).Next(name, MaxInfoBytes); // a name of any length
    std::fclose(info);
    return bRead;
}

ProjectFolderResult LoadProjectFolder(SoundProject& project, const std::string& folder,
                                      int iSelected)
{
    ProjectFolderResult result;
    SlotFiles files(folder, ProjectFileNames());
    std::string reason;
    std::int64_t infoSize = 0;
    std::FILE* info = files.Take("info", reason, infoSize);
    info = CheckInfoSize(info, infoSize, reason);
    InfoLines lines(info);
    std::string line;
    if (info)
        lines.Next(line, 0); // the slot name is not used
    else
        result.problems.push_back({"info", reason});

    for (int i = 0; i < FrameCount; ++i)
    {
        SoundFrame& frame = project.Frames[i];
        for (int kind = 0; kind < 3; ++kind)
        {
            const std::string name = CurveFileName(kind, i);
            std::string reason;
            std::int64_t size = 0;
            std::FILE* f = files.Take(name, reason, size);
            if (!LoadCurveFile(f, size, FrameCurve(frame, kind), reason))
                result.problems.push_back({name, reason});
        }
        if (!info)
            continue;
        // The next line that is not blank is frame i's; when it cannot be
        // read as a word and a number, the flag and duration stay.
        bool haveLine = false;
        while ((haveLine = lines.Next(line, MaxInfoLineLength)) && IsBlank(line))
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
    ReadSettingLines(info ? &lines : nullptr, project);
    if (info)
        std::fclose(info);

    // Slots saved before the modulation curve was kept have no "m".
    std::string modulationReason;
    std::int64_t modulationSize = 0;
    std::FILE* modulation = files.Take(ModulationFile, modulationReason, modulationSize);
    if (!LoadCurveFile(modulation, modulationSize, project.Modulation, modulationReason) &&
        modulationReason != "missing")
        result.problems.push_back({ModulationFile, modulationReason});

    // The working copy is replaced by the selected frame as loaded, without
    // being stored anywhere first.
    project.CurrentIndex = -1;
    project.SelectFrame(iSelected >= 0 && iSelected < FrameCount ? iSelected : 0);
    return result;
}
