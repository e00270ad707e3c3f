// SPDX-License-Identifier: GPL-3.0-or-later
// Runs a fuzz harness once over each input file, for builds without
// libFuzzer: arguments are files or folders of files. Options starting with
// '-' (libFuzzer's) are ignored.

#include "FuzzSupport.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace
{

// Returns 1 when the file cannot be opened, for main to add up; a failed FUZZ_CHECK aborts the
// process instead of returning here.
int RunFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
    {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        return 1;
    }
    // The extra parentheses keep this from being parsed as a function declaration.
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    int failures = 0;
    int inputs = 0;
    for (int i = 1; i < argc; ++i)
    {
        if (argv[i][0] == '-')
            continue;
        const fs::path arg(argv[i]);
        std::vector<fs::path> files;
        // A path that does not exist is no directory either, so RunFile gets it and reports it.
        if (fs::is_directory(arg))
        {
            for (const auto& entry : fs::directory_iterator(arg))
                if (entry.is_regular_file())
                    files.push_back(entry.path());
            // directory_iterator gives no fixed order; sorting makes runs repeatable.
            std::sort(files.begin(), files.end());
        }
        else
            files.push_back(arg);
        for (const fs::path& file : files)
        {
            // An unreadable file adds 1 and the loop goes on to the next.
            failures += RunFile(file);
            ++inputs;
        }
    }
    std::printf("%d inputs run\n", inputs);
    return failures == 0 ? 0 : 1;
}
