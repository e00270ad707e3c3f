// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Test helper: runs a function in a forked child process, for what a child
// sets or reads on its own (an address-space limit, an affinity mask, a
// count read once per process), and hands back the values it fills in.

#include <array>
#include <cstddef>
#include <optional>
#include <type_traits>

#include <sys/wait.h>
#include <unistd.h>

namespace childprocess
{

// Runs fill(values) in a child: the values it filled, or nothing when the
// child failed (fill returned false, or it did not exit normally).
template <class T, std::size_t N, class Fill>
std::optional<std::array<T, N>> ValuesFromChild(Fill&& fill)
{
    static_assert(std::is_trivially_copyable_v<T>);
    int ends[2];
    if (::pipe(ends) != 0) return std::nullopt;
    const pid_t pid = ::fork();
    if (pid == 0)
    {
        ::close(ends[0]);
        std::array<T, N> values{};
        const bool filled = fill(values);
        _exit(filled && ::write(ends[1], values.data(), sizeof values) ==
                            static_cast<ssize_t>(sizeof values)
                  ? 0
                  : 1);
    }
    ::close(ends[1]);
    std::array<T, N> values{};
    const ssize_t got = pid < 0 ? 0 : ::read(ends[0], values.data(), sizeof values);
    ::close(ends[0]);
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0 || got != static_cast<ssize_t>(sizeof values))
        return std::nullopt;
    return values;
}

} // namespace childprocess
