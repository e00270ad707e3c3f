// SPDX-License-Identifier: GPL-3.0-or-later
// A second process for the tests of slots shared by two processes: saves
// one slot again and again, as another window or command would.
// Usage: slot_worker SLOT_FOLDER COUNT SEED_A SEED_B
// Waits for a byte (or the end) on its standard input, then saves COUNT
// times, DistinctProject(SEED_A) and DistinctProject(SEED_B) in turns, named
// "seed <seed>". Prints "first save done" after the first save and, at the
// end, "<n> failed" with the first failure's reason; exits 1 when any failed.

#include "ProjectSlots.h"
#include "SlotTestSupport.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc != 5)
    {
        std::fprintf(stderr, "usage: slot_worker SLOT_FOLDER COUNT SEED_A SEED_B\n");
        return 2;
    }
    const std::string slot = argv[1];
    const int count = std::atoi(argv[2]);
    const std::uint32_t seeds[2] = {static_cast<std::uint32_t>(std::atoi(argv[3])),
                                    static_cast<std::uint32_t>(std::atoi(argv[4]))};
    const SoundProject projects[2] = {slottest::DistinctProject(seeds[0]),
                                      slottest::DistinctProject(seeds[1])};
    char go = 0;
    if (::read(STDIN_FILENO, &go, 1) < 0) return 2;

    int failed = 0;
    std::string firstReason;
    for (int i = 0; i < count; ++i)
    {
        const SlotSaveResult result =
            SaveProjectSlot(projects[i % 2], slot, "seed " + std::to_string(seeds[i % 2]));
        if (!result.Ok() && failed++ == 0) firstReason = result.reason;
        if (i == 0)
        {
            std::printf("first save done\n");
            std::fflush(stdout);
        }
    }
    std::printf("%d failed %s\n", failed, firstReason.c_str());
    return failed == 0 ? 0 : 1;
}
