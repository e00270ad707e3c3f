// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Writing and reading one project slot folder: the text file "info" (the slot
// name, then one "<bass> <duration>" line per frame, then one "<name> <value>"
// line per setting the slot keeps, such as "steps 20" or "smooth-joins
// true") and the curve files
// "a0".."a5", "f0".."f5", "d0".."d5" and "m" (the modulation curve) in the
// block file format. The caller chooses the folder and synchronises the
// working copy before saving; loading replaces the working copy by the
// selected frame as loaded.
//
// The settings and "m" came after the rest: a reader of the frame lines
// alone never reads a setting line, and one that knows no "m" ignores it.
// Reading a slot saved before them, a missing "m" leaves the modulation
// curve as it was, and a missing setting line gives the setting the value
// that says so (Steps: none; SmoothJoins and BandLimited: off). A setting
// line of a name this reader does not know (a later program's) or with a
// value it cannot take is skipped.
//
// A slot folder is distrusted input. Only regular files are read (a FIFO or
// a device is refused without waiting on it). A curve file that is not a
// curve of PointsPerCurve finite points is refused and the curve keeps what
// it had. An "info" larger than MaxInfoBytes is refused; a frame line of it
// is read up to MaxInfoLineLength characters (the rest of a longer line is
// skipped). A duration that is negative or not finite is taken as 0.0, one
// above MaxProjectDuration as MaxProjectDuration.

#include "SoundProject.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

constexpr double MaxProjectDuration = 10.0; // seconds, the longest duration the program sets
constexpr int MaxInfoWordLength = 1023;     // characters of the Bass word that are examined
constexpr int MaxInfoLineLength = 1023;     // characters of a frame line of "info" that are read
constexpr std::int64_t MaxInfoBytes = 1 << 20; // a larger "info" is damaged
constexpr int MaxProjectSteps = 999999;        // the largest step count a slot's "steps" line gives
constexpr std::int64_t MaxSlotNameBytes = MaxInfoBytes - 65536; // a longer name is not saved

// One file of the folder that could not be written, read or was refused.
struct ProjectFileProblem
{
    std::string file;   // name inside the folder: "info", "a0", ...
    std::string reason; // "missing", "not a regular file", "unreadable (Permission denied)", ...
};

// What a save or load did, file by file: the window shows a load's problems
// after loading, the command-line renderer reports them. A check that
// refuses a file adds the file's name and a short reason (lower case, no
// full stop), which is all the user is told about it.
struct ProjectFolderResult
{
    std::vector<ProjectFileProblem> problems; // in the order the files were handled

    bool Ok() const { return problems.empty(); }
    // The files grouped by reason, groups joined by separator:
    // "missing: a3, f3; not a curve of 8192 points: d0".
    std::string Describe(const std::string& separator = "; ") const;
};

// The twenty files of a slot folder: "info", "a0".."a5", "f0".."f5",
// "d0".."d5", "m".
std::vector<std::string> ProjectFileNames();

// Writes "info" with the project's settings, the eighteen curve files of
// the six frames and "m" into folder (which must exist). Line ends are CR
// LF. A file that cannot be written is reported with the system's reason
// ("No space left on device"). A slot name longer than MaxSlotNameBytes,
// which would make "info" too large to be loaded again, is refused and
// nothing is written.
ProjectFolderResult SaveProjectFolder(const SoundProject& project, const std::string& folder,
                                      const std::string& slotName);

// Reads the folder into the frames, the modulation curve and the settings,
// then sets CurrentIndex to -1 and selects iSelected (0..5; anything else
// selects 0). Files that are missing or refused leave their curve, flag or
// duration as it was (a missing "m" is no problem: older slots have none).
// All files are read from one opening of the folder, so that a save
// swapping a new slot into its place meanwhile gives either the old
// project or the new one.
ProjectFolderResult LoadProjectFolder(SoundProject& project, const std::string& folder,
                                      int iSelected);

// Loads the curve file at path into curve, as a load reads a slot's curve
// files: refused (curve unchanged, reason set) unless it holds PointsPerCurve
// finite points.
bool LoadCurveFile(const std::string& path, Block& curve, std::string& reason);

// For tests: when set, called with each file's name right after a load
// opened it (so that a test can make a save land in the middle of a load).
extern std::function<void(const std::string& name)> ProjectFileOpenedHook;

// Reads the slot name, the whole first line of folder's "info", without its
// line end. False when "info" cannot be read (as loading refuses it) or is
// empty.
bool ReadSlotName(const std::string& folder, std::string& name);

// The duration an "info" number stands for: 0.0 for negative or non-finite
// values, MaxProjectDuration for larger ones, otherwise the value itself.
double SanitizeProjectDuration(double dSeconds);

// Parses one frame line of "info" ("<word> <number>", white space around):
// true when both items were read; bBass = the word contains "true", dDuration
// = the number read at single precision, widened, then sanitised.
bool ParseInfoFrameLine(const std::string& line, bool& bBass, double& dDuration);
