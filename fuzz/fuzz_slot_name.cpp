// SPDX-License-Identifier: GPL-3.0-or-later
// The slot name as the slot dialog reads it: any bytes as the "info" of a
// slot folder, read by ReadSlotName (which the dialog calls for each slot's
// edit), then the name read saved into another slot and read back.
//
// Input: a control byte, then the bytes of "info". Control bit 0 pads
// "info" with 'x' to MaxInfoBytes - 1 + (control >> 1) % 4 bytes, so that
// files on both sides of the size limit are read.
//
// Promises checked, against a reading written here: a file that is empty
// or larger than MaxInfoBytes gives no name; any other gives its first line
// exactly, up to the first line feed (or the end), without one carriage
// return before it. A name saved into a slot reads back as it was, with any carriage
// return in it turned into a space, and the frame lines after it still load;
// a name longer than MaxSlotNameBytes is refused instead.

#include "FuzzSupport.h"
#include "ProjectFolder.h"
#include "SoundProject.h"

#include <algorithm>
#include <string>
#include <sys/stat.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return 0;
    ClearFuzzFolder();
    const std::uint8_t control = data[0];
    std::string info(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (control & 1) info.resize(MaxInfoBytes - 1 + (control >> 1) % 4, 'x');
    const std::string folder = FuzzFolder() + "/read";
    ::mkdir(folder.c_str(), 0700);
    WriteFuzzFile(folder + "/info", reinterpret_cast<const std::uint8_t*>(info.data()),
                  info.size());

    std::string expected = info.substr(0, info.find('\n'));
    if (!expected.empty() && expected.back() == '\r')
        expected.pop_back(); // the line ends in CR LF, or in CR at the end of the file
    const bool bReadable = !info.empty() && static_cast<std::int64_t>(info.size()) <= MaxInfoBytes;

    std::string name = "left as it was";
    const bool bRead = ReadSlotName(folder, name);
    FUZZ_CHECK(bRead == bReadable,
               "a name read from an empty or too large info, or none from another");
    if (!bRead) return 0;
    FUZZ_CHECK(name == expected, "the name read is not the first line of info");

    // What the dialog saves: the name as it was read (the dialog drops the
    // line breaks and NULs the user types, so a name holds none of them).
    if (name.find('\0') != std::string::npos) return 0;
    SoundProject project;
    for (int i = 0; i < FrameCount; ++i)
        project.Frames[i].Duration = 0.5 + i;
    const std::string saved = FuzzFolder() + "/saved";
    ::mkdir(saved.c_str(), 0700);
    const ProjectFolderResult written = SaveProjectFolder(project, saved, name);
    if (static_cast<std::int64_t>(name.size()) > MaxSlotNameBytes)
    {
        FUZZ_CHECK(written.problems.size() == 1 && written.problems[0].file == "info",
                   "a name too long for info was saved");
        return 0;
    }
    FUZZ_CHECK(written.Ok(), "the slot could not be saved");
    std::string back;
    FUZZ_CHECK(ReadSlotName(saved, back), "a saved name could not be read");
    std::string oneLine = name;
    std::replace(oneLine.begin(), oneLine.end(), '\r', ' ');
    FUZZ_CHECK(back == oneLine, "a saved name reads back otherwise");
    SoundProject loaded;
    FUZZ_CHECK(LoadProjectFolder(loaded, saved, 0).Ok(), "a slot with that name does not load");
    for (int i = 0; i < FrameCount; ++i)
        FUZZ_CHECK(loaded.Frames[i].Duration == project.Frames[i].Duration,
                   "the name disturbed the frame lines");
    return 0;
}
