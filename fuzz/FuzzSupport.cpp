// SPDX-License-Identifier: GPL-3.0-or-later
#include "FuzzSupport.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <unistd.h>

namespace fs = std::filesystem;

namespace
{

std::string MakeFolder()
{
    std::error_code ec;
    // With ec, a failed look at /dev/shm counts as false instead of throwing.
    const fs::path base = fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string pattern = (base / "cvn_fuzz_XXXXXX").string();
    // mkdtemp replaces the X's in place, so pattern then holds the real path.
    if (!mkdtemp(pattern.data()))
    {
        std::perror("mkdtemp");
        std::abort();
    }
    return pattern;
}

struct Folder
{
    std::string path = MakeFolder();
    ~Folder()
    {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

} // namespace

const std::string& FuzzFolder()
{
    // Destroyed at normal exit only: abort() skips destructors, so a failed check leaves the
    // folder and its files behind.
    static const Folder s_folder;
    return s_folder.path;
}

void WriteFuzzFile(const std::string& path, const std::uint8_t* data, std::size_t size)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    // Size 0 skips fwrite, so data may then be null; fclose is checked because buffered bytes may
    // fail only there.
    if (!f || (size > 0 && std::fwrite(data, 1, size, f) != size) || std::fclose(f) != 0)
    {
        std::perror(path.c_str());
        std::abort();
    }
}

void ClearFuzzFolder()
{
    std::error_code ec;
    // remove_all deletes a link itself, not its target.
    for (const auto& entry : fs::directory_iterator(FuzzFolder(), ec))
        fs::remove_all(entry.path(), ec);
}

void FuzzCheckFailed(const char* condition, const char* message, const char* file, int line)
{
    std::fprintf(stderr, "%s:%d: broken promise: %s (%s)\n", file, line, message, condition);
    std::abort();
}
