// SPDX-License-Identifier: GPL-3.0-or-later
#include "Recovery.h"

#include "RegularFile.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include <fcntl.h>
#include <locale.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{

// A recovery folder holds one slot folder of this name, so a write goes through SaveProjectSlot.
// The lock file and temporary folders of that save land beside it, inside the recovery folder, and
// go when that folder is removed.
const char* const StateFolder = "state";  // the slot folder inside a recovery folder
const char* const WindowFile = "window";  // the window's fields and options
const char* const AsidePrefix = "aside-"; // folders set aside
// Indexed by the same kind (0, 1, 2) as WorkingCurve, so both orders must change together. The
// names share a folder with ProjectFileNames and must not clash with them.
const char* const WorkingFiles[3] = {"wa", "wf", "wd"};

constexpr std::int64_t MaxWindowBytes = 1 << 20; // a larger "window" is damaged

Block& WorkingCurve(SoundProject& project, int iKind)
{
    return iKind == 0   ? project.CurrentAmplitude
           : iKind == 1 ? project.CurrentFrequency
                        : project.CurrentDistortion;
}

// The cast is harmless: the other overload only picks a member, and the result is const again.
const Block& WorkingCurve(const SoundProject& project, int iKind)
{
    return WorkingCurve(const_cast<SoundProject&>(project), iKind);
}

// "%.17g" in the C locale: read back, the same double.
std::string ExactNumber(double value)
{
    // With a decimal comma in the locale, 0.5 would be written "0,5", which ReadNumber refuses.
    // uselocale changes the calling thread alone, so other threads keep their locale during the
    // switch.
    locale_t classic = newlocale(LC_ALL_MASK, "C", locale_t(0));
    locale_t previous = classic ? uselocale(classic) : locale_t(0);
    char text[64];
    std::snprintf(text, sizeof text, "%.17g", value);
    if (classic)
    {
        uselocale(previous);
        freelocale(classic);
    }
    return text;
}

bool ReadNumber(const std::string& text, double& value)
{
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    in >> value;
    // eof() demands that the number used up the whole text: "1.5" passes, "1.5x" and "1.5 " are
    // refused.
    return !in.fail() && in.eof() && std::isfinite(value);
}

bool ReadInteger(const std::string& text, std::int64_t& value)
{
    // Eighteen characters hold at most 18 digits, which fit in 64 bits, so strtoll below cannot
    // overflow. A lone "-", a "+" or a space is refused too.
    if (text.empty() || text.size() > 18) return false;
    std::size_t i = text[0] == '-' ? 1 : 0;
    if (i == text.size()) return false;
    for (std::size_t k = i; k < text.size(); ++k)
        if (text[k] < '0' || text[k] > '9') return false;
    value = std::strtoll(text.c_str(), nullptr, 10);
    return true;
}

// Writes one "<key> <rest>" line per item, which ReadWindowFile splits at the first space. An
// option's name is written as it stands, so it must hold no space or line break.
std::string WindowText(const RecoveredWork& work)
{
    const SoundProject& p = work.project;
    std::string text;
    text += "selected " + std::to_string(p.CurrentIndex) + "\n";
    text += "duration " + ExactNumber(p.CurrentDuration) + "\n";
    text += std::string("bass ") + (p.CurrentBass ? "true" : "false") + "\n";
    text += "changed " + std::to_string(work.changedAt) + "\n";
    for (const auto& [name, value] : work.options)
    {
        std::string oneLine = value;
        // A line break inside a value would start a line of its own: "x\nbass true" would come
        // back as a bass setting. Such a value is read back with spaces instead.
        std::replace(oneLine.begin(), oneLine.end(), '\n', ' ');
        std::replace(oneLine.begin(), oneLine.end(), '\r', ' ');
        text += "option " + name + " " + oneLine + "\n";
    }
    return text;
}

// Runs as the extra write step of SaveProjectSlot, before the swap, so a reason returned here
// leaves the previous state in place. Flushing to the disk is left to that save, which knows the
// files from RecoveryFileNames.
std::string WriteWorkingFiles(const RecoveredWork& work, const std::string& folder)
{
    for (int kind = 0; kind < 3; ++kind)
    {
        // Cleared so that a Save that fails without setting errno is not reported with the reason
        // of some earlier call.
        errno = 0;
        if (!WorkingCurve(work.project, kind).Save(folder + "/" + WorkingFiles[kind]))
            return std::string("could not write \"") + WorkingFiles[kind] +
                   "\": " + (errno ? std::strerror(errno) : "cannot be written");
    }
    const std::string text = WindowText(work);
    std::FILE* f = std::fopen((folder + "/" + WindowFile).c_str(), "wb");
    bool ok = f && std::fwrite(text.data(), 1, text.size(), f) == text.size();
    const int error = errno;
    // Buffered bytes may reach the system only on closing, so a full disk can show here after
    // fwrite succeeded.
    if (f && std::fclose(f) != 0) ok = false;
    if (!ok)
        return "could not write \"window\": " + std::string(std::strerror(error ? error : EIO));
    return {};
}

// The lines of "window", read as "<key> <rest>"; false when it cannot be read.
struct WindowLines
{
    // Tells a readable file without usable lines from one that was refused; reason matters only
    // when this is false.
    bool read = false;
    std::string reason;
    // In file order, repeated keys included, since there is one "option" line per option.
    std::vector<std::pair<std::string, std::string>> lines;
};

WindowLines ReadWindowFile(const std::string& path)
{
    WindowLines result;
    std::int64_t size = 0;
    std::FILE* f = OpenRegularFile(path, result.reason, size);
    if (!f) return result;
    // Checked before the text is allocated, so a huge file costs no memory.
    if (size > MaxWindowBytes)
    {
        std::fclose(f);
        result.reason = "damaged (larger than 1 MiB)";
        return result;
    }
    std::string text(static_cast<std::size_t>(size), '\0');
    const std::size_t got = std::fread(text.data(), 1, text.size(), f);
    std::fclose(f);
    // The file may have shrunk since its size was taken; only the bytes read count.
    text.resize(got);
    result.read = true;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
    {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::size_t space = line.find(' ');
        if (space == std::string::npos) continue;
        // "option name some text" becomes the key "option" and the rest "name some text"; a line
        // without a space was skipped above.
        result.lines.emplace_back(line.substr(0, space), line.substr(space + 1));
    }
    return result;
}

// The time of an entry's last change: "changed" of its "window", else the
// time "info" was written.
std::int64_t ChangedAt(const std::string& folder)
{
    const std::string state = folder + "/" + StateFolder;
    // A refused "window" gives no lines, so the loop falls through to the time of "info". With
    // neither, the result is 0 and the entry sorts as the oldest.
    for (const auto& [key, value] : ReadWindowFile(state + "/" + WindowFile).lines)
    {
        std::int64_t at = 0;
        if (key == "changed" && ReadInteger(value, at)) return at;
    }
    struct stat st = {};
    return ::stat((state + "/info").c_str(), &st) == 0 ? st.st_mtime : 0;
}

std::string LocalStamp(std::int64_t at)
{
    const std::time_t t = static_cast<std::time_t>(at);
    std::tm local = {};
    ::localtime_r(&t, &local);
    char text[32];
    // Year first and fixed-width fields, so names made from the stamp sort by local time.
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
    return text;
}

// Makes folder and its missing parents, readable by the user alone (as the
// XDG rules ask of the folders made under the state folder).
bool MakeFolders(const fs::path& folder)
{
    struct stat st = {};
    if (::stat(folder.c_str(), &st) == 0)
    {
        if (S_ISDIR(st.st_mode)) return true;
        // mkdir is not tried on this path, so errno is set by hand for the message SaveRecovery
        // builds from it.
        errno = ENOTDIR;
        return false;
    }
    const fs::path parent = folder.parent_path();
    // The root folder is its own parent; the comparison ends the recursion there. An empty parent
    // means a relative path's first part.
    if (!parent.empty() && parent != folder && !MakeFolders(parent)) return false;
    // Another process may make the folder between the stat and this call, so EEXIST counts as
    // success.
    return ::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

} // namespace

std::string StateHomeFolder(const char* xdgStateHome, const char* home)
{
    // A relative path counts as unset, so the result never depends on the current folder.
    if (xdgStateHome && xdgStateHome[0] == '/') return xdgStateHome;
    if (home && home[0] == '/') return std::string(home) + "/.local/state";
    return {};
}

std::string DefaultRecoveryRoot()
{
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/')
    {
        const passwd* user = ::getpwuid(::getuid());
        home = user && user->pw_dir ? user->pw_dir : nullptr;
    }
    const std::string state = StateHomeFolder(std::getenv("XDG_STATE_HOME"), home);
    return state.empty() ? std::string() : state + "/Corvane/recovery";
}

// A pid is used again after its process ends; together with the start time it names one process.
// False when the process is gone or its entry cannot be parsed.
bool ProcessStartTime(long pid, unsigned long long& start)
{
    if (pid <= 0) return false;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(in, text)) return false;
    // The command name, field 2, is in parentheses and may hold anything;
    // the fields after its last ')' start with field 3.
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) return false;
    std::istringstream fields(text.substr(close + 1));
    std::string field;
    // The first word read is field 3, so twenty reads leave field 22, the start time, in field.
    for (int i = 3; i <= 22; ++i)
        if (!(fields >> field)) return false;
    start = std::strtoull(field.c_str(), nullptr, 10);
    return true;
}

ProcessIdentity CurrentProcess()
{
    ProcessIdentity self;
    self.pid = ::getpid();
    ProcessStartTime(self.pid, self.start);
    return self;
}

bool IsProcessRunning(const ProcessIdentity& process)
{
    unsigned long long start = 0;
    return ProcessStartTime(process.pid, start) && start == process.start;
}

std::string RecoveryFolderName(const ProcessIdentity& process)
{
    return std::to_string(process.pid) + "-" + std::to_string(process.start);
}

// Accepts exactly the names RecoveryFolderName makes. "aside-..." fails on its letters, so folders
// set aside are not taken for orphans. process may be changed even when the result is false.
bool ParseRecoveryFolderName(const std::string& name, ProcessIdentity& process)
{
    const std::size_t dash = name.find('-');
    // At most 10 digits of pid and 20 of start time, the length of the largest 64-bit number.
    if (dash == std::string::npos || dash == 0 || dash + 1 == name.size() || dash > 10 ||
        name.size() - dash - 1 > 20)
        return false;
    const auto digits = [](const std::string& s)
    { return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }); };
    const std::string pid = name.substr(0, dash);
    const std::string start = name.substr(dash + 1);
    if (!digits(pid) || !digits(start)) return false;
    process.pid = std::strtol(pid.c_str(), nullptr, 10);
    process.start = std::strtoull(start.c_str(), nullptr, 10);
    // Building the name again refuses other spellings: "007-5" parses as 7 and 5, which gives
    // "7-5". A start time too large for 64 bits is clamped by strtoull and fails the same way.
    return process.pid > 0 && RecoveryFolderName(process) == name;
}

// SaveRecovery flushes the files named here, so each file WriteWorkingFiles writes must be listed;
// a listed file that was not written fails the save.
std::vector<std::string> RecoveryFileNames()
{
    return {WorkingFiles[0], WorkingFiles[1], WorkingFiles[2], WindowFile};
}

SlotSaveResult SaveRecovery(const RecoveredWork& work, const std::string& folder)
{
    if (!MakeFolders(folder))
        return {"could not create the recovery folder: " + std::string(std::strerror(errno))};
    SlotExtraFiles extras;
    extras.names = RecoveryFileNames();
    // Capturing work by reference is enough, since SaveProjectSlot calls this before it returns.
    extras.write = [&work](const std::string& fresh) { return WriteWorkingFiles(work, fresh); };
    return SaveProjectSlot(work.project, folder + "/" + StateFolder, "Recovery", SlotSwap::Exchange,
                           &extras);
}

ProjectFolderResult LoadRecovery(const std::string& folder, RecoveredWork& work)
{
    const std::string state = folder + "/" + StateFolder;
    EnsureSlotFolder(state); // a write cut short between two renames
    const WindowLines window = ReadWindowFile(state + "/" + WindowFile);
    int iSelected = 0;
    double dDuration = 0.0;
    bool bDuration = false;
    std::string bass;
    work.options.clear();
    for (const auto& [key, value] : window.lines)
    {
        std::int64_t n = 0;
        // A value outside the frames, such as 6 with six frames or -1, matches no branch and
        // leaves frame 0 selected.
        if (key == "selected" && ReadInteger(value, n) && n >= 0 && n < FrameCount)
            iSelected = static_cast<int>(n);
        else if (key == "duration" && ReadNumber(value, dDuration))
            bDuration = true;
        else if (key == "bass" && (value == "true" || value == "false"))
            bass = value;
        else if (key == "changed" && ReadInteger(value, n))
            work.changedAt = n;
        else if (key == "option")
        {
            const std::size_t space = value.find(' ');
            work.options.emplace_back(value.substr(0, space),
                                      space == std::string::npos ? "" : value.substr(space + 1));
        }
    }

    // Must come before the working files are read: loading replaces the working copy by the
    // selected frame and would overwrite them.
    ProjectFolderResult result = LoadProjectFolder(work.project, state, iSelected);
    // The working copy as it was, where its files are whole; otherwise the
    // selected frame as loaded stands for it.
    for (int kind = 0; kind < 3; ++kind)
    {
        std::string reason;
        if (!LoadCurveFile(state + "/" + WorkingFiles[kind], WorkingCurve(work.project, kind),
                           reason))
            result.problems.push_back({WorkingFiles[kind], reason});
    }
    if (!window.read)
        result.problems.push_back({WindowFile, window.reason});
    else
    {
        // A finite number can still be out of range: 12.5 becomes MaxProjectDuration, a negative
        // one 0.0.
        if (bDuration) work.project.CurrentDuration = SanitizeProjectDuration(dDuration);
        if (!bass.empty()) work.project.CurrentBass = bass == "true";
        // Whichever of the two was found has been applied; the other keeps the selected frame's
        // value.
        if (!bDuration || bass.empty()) result.problems.push_back({WindowFile, "damaged"});
    }
    return result;
}

std::vector<RecoveryEntry>
FindOrphanedRecoveries(const std::string& root,
                       const std::function<bool(const ProcessIdentity&)>& running)
{
    std::vector<RecoveryEntry> found;
    std::error_code ec;
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
    {
        ProcessIdentity owner;
        if (!ParseRecoveryFolderName(it->path().filename().string(), owner)) continue;
        // Must precede the steps below: a running window that has saved nothing yet has an empty
        // state, and its folder would be removed.
        if (running ? running(owner) : IsProcessRunning(owner)) continue;
        const std::string folder = it->path().string();
        const std::string state = folder + "/" + StateFolder;
        EnsureSlotFolder(state);
        // A state that cannot be read or is not a folder is kept and listed, since work may still
        // be in it.
        if (CheckSlotFolder(state).state == SlotState::Empty ||
            CheckSlotFolder(state).state == SlotState::Missing)
        {
            RemoveRecoveryFolder(folder); // its window ended before its first change was kept
            continue;
        }
        found.push_back({folder, owner, ChangedAt(folder)});
    }
    std::sort(found.begin(), found.end(),
              [](const RecoveryEntry& a, const RecoveryEntry& b) {
                  // Newest first; the folder name settles equal times, so the order does not
                  // depend on how the directory lists them.
                  return a.changedAt != b.changedAt ? a.changedAt > b.changedAt
                                                    : a.folder > b.folder;
              });
    return found;
}

std::string AsideFolderName(const RecoveryEntry& entry)
{
    // The owner at the end keeps apart two entries changed in the same second.
    return AsidePrefix + LocalStamp(entry.changedAt) + "-" + RecoveryFolderName(entry.owner);
}

std::string SetRecoveryAside(const RecoveryEntry& entry, std::int64_t now)
{
    const fs::path from(entry.folder);
    const fs::path to = from.parent_path() / AsideFolderName(entry);
    if (::rename(from.c_str(), to.c_str()) != 0) return std::strerror(errno);
    // Renaming leaves the folder's own modification time alone. Setting it to now makes
    // RemoveExpiredRecoveries count from the setting aside, not from the last change.
    const struct timespec times[2] = {{static_cast<time_t>(now), 0}, {static_cast<time_t>(now), 0}};
    ::utimensat(AT_FDCWD, to.c_str(), times, 0);
    return {};
}

void RemoveExpiredRecoveries(const std::string& root, std::int64_t now)
{
    std::error_code ec;
    // Collected first and removed after the loop, so the directory does not change while it is
    // being listed.
    std::vector<fs::path> expired;
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
    {
        if (it->path().filename().string().rfind(AsidePrefix, 0) != 0) continue;
        struct stat st = {};
        // lstat passes over symbolic links. A folder exactly RecoveryKeepSeconds old goes; one
        // with a time in the future gives a negative age and stays.
        if (::lstat(it->path().c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
            now - static_cast<std::int64_t>(st.st_mtime) >= RecoveryKeepSeconds)
            expired.push_back(it->path());
    }
    for (const fs::path& folder : expired)
        RemoveRecoveryFolder(folder.string());
}

void RemoveRecoveryFolder(const std::string& folder)
{
    std::error_code ec;
    fs::remove_all(folder, ec);
}

// --- RecoveryWriter ---------------------------------------------------------------------------

RecoveryWriter::RecoveryWriter(std::string folder)
    : m_Folder(std::move(folder)), m_Thread([this] { Run(); })
{
}

RecoveryWriter::~RecoveryWriter()
{
    Stop();
}

// Hands out a work object to fill again, or null when there is none. Unwritten work is taken back
// first, so it is lost unless the caller posts it again.
std::unique_ptr<RecoveredWork> RecoveryWriter::Reuse()
{
    const std::lock_guard<std::mutex> lock(m_Mutex);
    return m_pPending ? std::move(m_pPending) : std::move(m_pSpare);
}

// Only the newest work waits: of three posts during one slow save, the third alone is written
// afterwards.
void RecoveryWriter::Post(std::unique_ptr<RecoveredWork> pWork)
{
    std::unique_ptr<RecoveredWork> replaced; // freed outside the lock
    {
        const std::lock_guard<std::mutex> lock(m_Mutex);
        replaced = std::exchange(m_pPending, std::move(pWork));
    }
    m_Wake.notify_one();
}

// The callback runs on the writer thread without the lock, so it may call Post or Reuse, but not
// StopAndRemove, which would make the thread join itself. A save already under way still uses the
// earlier callback.
void RecoveryWriter::SetWrittenCallback(std::function<void(const SlotSaveResult&)> written)
{
    const std::lock_guard<std::mutex> lock(m_Mutex);
    m_Written = std::move(written);
}

void RecoveryWriter::StopAndRemove()
{
    {
        const std::lock_guard<std::mutex> lock(m_Mutex);
        m_pPending.reset(); // the folder goes: nothing more is written
    }
    // The thread must have ended before the folder is removed, or a save under way could create it
    // again.
    Stop();
    RemoveRecoveryFolder(m_Folder);
}

void RecoveryWriter::Stop()
{
    {
        const std::lock_guard<std::mutex> lock(m_Mutex);
        // Set under the lock, so the change cannot fall between Run's check of its condition and
        // its going to sleep, where the wake-up would be missed.
        m_bStop = true;
    }
    m_Wake.notify_one();
    // A second call, as when the destructor follows StopAndRemove, finds nothing to join.
    if (m_Thread.joinable()) m_Thread.join();
}

void RecoveryWriter::Run()
{
    for (;;)
    {
        std::unique_ptr<RecoveredWork> pWork;
        std::function<void(const SlotSaveResult&)> written;
        {
            std::unique_lock<std::mutex> lock(m_Mutex);
            m_Wake.wait(lock, [this] { return m_bStop || m_pPending; });
            // Tests the work, not the stop flag, so work posted before Stop is still written.
            if (!m_pPending) return; // stopped with nothing left to write
            pWork = std::move(m_pPending);
            written = m_Written;
        }
        // Saved without the lock, so Post and Reuse do not wait for the disk.
        const SlotSaveResult result = SaveRecovery(*pWork, m_Folder);
        if (written) written(result);
        const std::lock_guard<std::mutex> lock(m_Mutex);
        // Kept for Reuse, which saves allocating a new object for the next post; an earlier spare
        // is freed here.
        m_pSpare = std::move(pWork);
    }
}
