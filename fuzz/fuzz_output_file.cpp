// SPDX-License-Identifier: GPL-3.0-or-later
// Where OutputFile puts a written file, over small trees of files, folders
// and links: the names the command line and the Save button accept (any
// length the system allows, links followed, "." and ".." in the path, open
// descriptors named by /dev/fd/N) written through an anonymous file or a
// hidden name, committed or abandoned; and NameTheSameFile, which refuses
// one output named twice, against what the writes did.
//
// Input: six entries e0..e5 of the fuzz folder, each a kind byte (% 7:
// none, a file, a folder, a relative link to another entry, an absolute
// link to one, a link to /dev/null, a link to a name that does not exist)
// and a name byte (below 200 the short name "e<i>", else a name of byte
// bytes, up to 255); then the written name's
// choice (a byte % 6: an entry, a new name, "./" + an entry, "e2/../" + an
// entry, /dev/fd/N of a descriptor on an entry opened for appending or
// not, /dev/fd/N of a pipe), the entry it takes (a byte), the second name
// (the same choices, two bytes), whether anonymous files are used, whether
// the file is committed (a byte each), then the bytes written.
//
// Promises checked: a write that fails or is abandoned leaves the tree as
// it was; a committed write leaves the file reached by the name holding the
// bytes written (appended for a descriptor opened for appending, in the
// pipe for a pipe) with the permissions of the file it replaced, every
// other file and link as it was, and no hidden file; names that
// NameTheSameFile calls the same both read the new bytes, and names it
// calls different never both do (descriptors aside, which stay on the file
// they were opened on); it is symmetric.

#include "FuzzSupport.h"
#include "OutputFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{

constexpr int EntryCount = 6;

// A regular file's bytes (following links); empty for anything else.
std::string ReadAll(const std::string& path)
{
    std::string bytes;
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st
    {
    };
    if (fd < 0) return bytes;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
    {
        char buffer[8192];
        for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
            bytes.append(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
    return bytes;
}

// What an entry of the tree is: its kind, then its contents (a file), its
// text (a link) or nothing (a folder), and a file's permissions.
struct Entry
{
    char kind; // 'f', 'd', 'l'
    std::string text;
    mode_t mode = 0;
    bool operator==(const Entry&) const = default;
};

std::map<std::string, Entry> Tree()
{
    std::map<std::string, Entry> tree;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(FuzzFolder(), ec);
         it != fs::recursive_directory_iterator(); it.increment(ec))
    {
        const std::string path = it->path().string();
        struct stat st
        {
        };
        if (lstat(path.c_str(), &st) != 0) continue;
        Entry e{'f', {}, st.st_mode & 07777};
        if (S_ISLNK(st.st_mode))
            e = {'l', fs::read_symlink(path, ec).string(), 0};
        else if (S_ISDIR(st.st_mode))
            e = {'d', {}, 0};
        else
            e.text = ReadAll(path);
        tree[path.substr(FuzzFolder().size())] = e;
    }
    return tree;
}

struct Names
{
    std::string entries[EntryCount];
    int descriptors[3] = {-1, -1, -1}; // on e0 for appending, on e1 not, a pipe's write end
    int pipeRead = -1;
};

std::string DescriptorPath(int fd)
{
    std::string path = "/dev/fd/";
    path += std::to_string(fd);
    return path;
}

std::string ChosenName(const Names& names, int choice, int entry, std::string& pipeOf)
{
    const std::string folder = FuzzFolder() + "/";
    const std::string& e = names.entries[entry % EntryCount];
    switch (choice % 6)
    {
    case 0:
        return folder + e;
    case 1:
        return folder + "new" + std::string(static_cast<std::size_t>(entry) % 253, 'w');
    case 2:
        return folder + "./" + e;
    case 3:
        return folder + names.entries[2] + "/../" + e;
    case 4:
    {
        const int fd = names.descriptors[entry % 2];
        return fd >= 0 ? DescriptorPath(fd) : folder + e;
    }
    default:
        pipeOf = "pipe";
        return DescriptorPath(names.descriptors[2]);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    ClearFuzzFolder();
    FuzzInput in(data, size);
    const std::string folder = FuzzFolder() + "/";
    Names names;
    int kinds[EntryCount];
    for (int i = 0; i < EntryCount; ++i)
    {
        kinds[i] = in.Byte() % 7;
        const int n = in.Byte();
        if (n < 200)
            names.entries[i] = {'e', static_cast<char>('0' + i)};
        else
            names.entries[i] = std::string(static_cast<std::size_t>(n), static_cast<char>('a' + i));
    }
    for (int i = 0; i < EntryCount; ++i)
    {
        const std::string path = folder + names.entries[i];
        const std::string other = names.entries[(i + 1) % EntryCount];
        std::error_code ec;
        switch (kinds[i])
        {
        case 1:
        {
            const std::string text = "old " + std::to_string(i);
            WriteFuzzFile(path, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
            chmod(path.c_str(), i % 2 == 0 ? 0600 : 0640);
            break;
        }
        case 2:
            fs::create_directory(path, ec);
            break;
        case 3:
            fs::create_symlink(other, path, ec);
            break;
        case 4:
            fs::create_symlink(folder + other, path, ec);
            break;
        case 5:
            fs::create_symlink("/dev/null", path, ec);
            break;
        case 6:
            fs::create_symlink("missing" + std::to_string(i), path, ec);
            break;
        default:
            break;
        }
    }
    // Descriptors: e0 opened for appending, e1 for writing, and a pipe.
    names.descriptors[0] =
        open((folder + names.entries[0]).c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    names.descriptors[1] = open((folder + names.entries[1]).c_str(), O_WRONLY | O_CLOEXEC);
    int ends[2];
    FUZZ_CHECK(pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0, "no pipe");
    names.pipeRead = ends[0];
    names.descriptors[2] = ends[1];

    std::string pipeFirst, pipeSecond;
    const int choice = in.Byte();
    const int entry = in.Byte();
    const std::string name = ChosenName(names, choice, entry, pipeFirst);
    const int choice2 = in.Byte();
    const int entry2 = in.Byte();
    const std::string second = ChosenName(names, choice2, entry2, pipeSecond);
    const bool anonymous = (in.Byte() & 1) != 0;
    const bool commit = (in.Byte() & 1) != 0;
    std::string bytes = in.Rest().substr(0, 4096); // within the pipe's room
    if (bytes.empty()) bytes = "x";

    const std::map<std::string, Entry> before = Tree();
    struct stat reached
    {
    };
    const bool existed = stat(name.c_str(), &reached) == 0;
    const bool same = NameTheSameFile(name, second);
    FUZZ_CHECK(same == NameTheSameFile(second, name), "NameTheSameFile is not symmetric");
    FUZZ_CHECK(NameTheSameFile(name, name), "a name that is not the same file as itself");
    const bool byDescriptor = choice % 6 == 4 && names.descriptors[entry % 2] >= 0;
    const bool appends = byDescriptor && entry % 2 == 0;
    const std::string appendedTo = appends ? ReadAll(name) : std::string();
    // The file a descriptor was opened on (closed before the checks).
    const std::string readBack = byDescriptor ? folder + names.entries[entry % 2] : name;
    const bool secondByDescriptor = choice2 % 6 >= 4; // a pipe would block a reader here
    const std::string secondBefore = secondByDescriptor ? std::string() : ReadAll(second);

    OutputFile::UseAnonymousFiles(anonymous);
    OutputFile file;
    std::string error;
    bool written = false;
    if (file.Open(name, false, error))
    {
        FUZZ_CHECK(std::fwrite(bytes.data(), 1, bytes.size(), file.Stream()) == bytes.size() ||
                       !file.InPlace(),
                   "a write in place that failed");
        if (commit)
            written = file.Commit(error);
        else
            file.Abandon();
    }
    OutputFile::UseAnonymousFiles(true);
    const std::map<std::string, Entry> after = Tree();
    std::string piped;
    char buffer[8192];
    for (ssize_t n; (n = read(names.pipeRead, buffer, sizeof buffer)) > 0;)
        piped.append(buffer, static_cast<std::size_t>(n));
    for (const int fd : names.descriptors)
        if (fd >= 0) close(fd);
    close(names.pipeRead);

    if (!written)
    {
        // Only what is written in place (the pipe, /dev/null, an appended file) has it.
        FUZZ_CHECK(before == after || (appends && file.InPlace()),
                   "a failed or abandoned write changed the tree");
        return 0;
    }
    for (const auto& [path, e] : after)
        FUZZ_CHECK(fs::path(path).filename().string().front() != '.', "a hidden file left behind");
    if (!pipeFirst.empty())
    {
        FUZZ_CHECK(piped == bytes, "the pipe did not receive the bytes");
        FUZZ_CHECK(before == after, "a write into a pipe changed the tree");
        return 0;
    }
    struct stat target
    {
    };
    if (stat(readBack.c_str(), &target) != 0 || !S_ISREG(target.st_mode))
    {
        // A device: written in place, the tree as it was.
        FUZZ_CHECK(before == after, "a write to a device changed the tree");
        return 0;
    }
    const std::string got = ReadAll(readBack);
    if (appends)
        FUZZ_CHECK(got == appendedTo + bytes, "an append that did not append");
    else
        FUZZ_CHECK(got == bytes, "the file reached does not hold the bytes written");
    // Every entry but the one replaced (or made) is as it was.
    int changed = 0;
    for (const auto& [path, e] : after)
    {
        const auto old = before.find(path);
        if (old != before.end() && old->second == e) continue;
        ++changed;
        FUZZ_CHECK(e.kind == 'f' && (e.text == bytes || appends),
                   "an entry changed that was not written");
        if (old != before.end() && existed)
            FUZZ_CHECK(old->second.mode == e.mode, "a replaced file that lost its permissions");
    }
    FUZZ_CHECK(changed <= 1 && after.size() <= before.size() + 1, "more than one entry written");
    if (same && !secondBefore.empty() && !secondByDescriptor)
        FUZZ_CHECK(ReadAll(second) == got, "names called the same file that read differently");
    if (!same && !secondByDescriptor && !byDescriptor && ReadAll(second) == bytes &&
        secondBefore != bytes)
        FUZZ_CHECK(false, "names called different files that both hold the new bytes");
    return 0;
}
