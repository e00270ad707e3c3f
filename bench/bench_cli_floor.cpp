// SPDX-License-Identifier: GPL-3.0-or-later
// The floor bench_cli measures corvane-render against: a program that does
// only what writing a rendering costs at least, the synthesis left out. It
// writes N doubles into a block (huge pages asked for, as the engine asks)
// on T threads, each gathering the extremes of its share as it writes;
// takes the peak from them; then each thread converts its share to 16 bits
// in pieces and writes them at their place in a temporary file beside OUT
// (given its whole length on the disk first) after the 44-byte header,
// starting each piece's write to the disk at once;
// the file is flushed to the disk (as a file that replaces another must be
// before it takes its name), renamed to OUT, and the program ends without
// freeing the block.
//
// Usage: bench_cli_floor N THREADS OUT

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace
{

constexpr std::int64_t Piece = 64 * 32678; // values converted and written at once

void Put(unsigned char* p, std::uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4)
    {
        std::fprintf(stderr, "usage: bench_cli_floor N THREADS OUT\n");
        return 2;
    }
    const std::int64_t n = std::atoll(argv[1]);
    const int threads = std::max(1, std::atoi(argv[2]));
    const std::string out = argv[3];

    double* block = new double[static_cast<std::size_t>(std::max<std::int64_t>(n, 1))];
    constexpr std::uintptr_t Huge = std::uintptr_t{1} << 21;
    const auto begin = (reinterpret_cast<std::uintptr_t>(block) + Huge - 1) & ~(Huge - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(block + n)) & ~(Huge - 1);
    if (end > begin)
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);

    auto share = [&](int t, std::int64_t& first, std::int64_t& last) {
        first = n * t / threads;
        last = n * (t + 1) / threads;
    };
    auto onThreads = [&](auto&& fn) {
        std::vector<std::thread> others;
        for (int t = 1; t < threads; ++t)
            others.emplace_back(fn, t);
        fn(0);
        for (std::thread& t : others)
            t.join();
    };

    // The doubles, with their extremes.
    std::vector<double> hi(threads, -HUGE_VAL), lo(threads, HUGE_VAL);
    onThreads(
        [&](int t)
        {
            std::int64_t first, last;
            share(t, first, last);
            double top = -HUGE_VAL, bottom = HUGE_VAL;
            for (std::int64_t i = first; i < last; ++i)
            {
                const double v =
                    static_cast<double>((static_cast<std::uint32_t>(i) * 2654435761u) >> 16) /
                        32768.0 -
                    1.0;
                block[i] = v;
                top = std::max(top, v);
                bottom = std::min(bottom, v);
            }
            hi[t] = top;
            lo[t] = bottom;
        });
    const double peak =
        std::max(*std::max_element(hi.begin(), hi.end()), -*std::min_element(lo.begin(), lo.end()));
    const double scale = peak > 0.0 ? 32767.0 / peak : 0.0;

    // The file: the header, then every thread's share at its place.
    std::string temp = out + ".XXXXXX";
    const int fd = mkstemp(temp.data());
    if (fd < 0)
        return 1;
    unsigned char header[44] = {};
    std::memcpy(header, "RIFF", 4);
    Put(header + 4, static_cast<std::uint32_t>(2 * n + 36), 4);
    std::memcpy(header + 8, "WAVEfmt ", 8);
    Put(header + 16, 16, 4);
    Put(header + 20, 1, 2);
    Put(header + 22, 1, 2);
    Put(header + 24, 44100, 4);
    Put(header + 28, 88200, 4);
    Put(header + 32, 2, 2);
    Put(header + 34, 16, 2);
    std::memcpy(header + 36, "data", 4);
    Put(header + 40, static_cast<std::uint32_t>(2 * n), 4);
    fallocate(fd, 0, 0,
              static_cast<off_t>(44 + 2 * n)); // its blocks allocated at once, as the command does
    bool ok = pwrite(fd, header, sizeof header, 0) == sizeof header;
    std::vector<char> failed(threads, 0);
    onThreads(
        [&](int t)
        {
            std::int64_t first, last;
            share(t, first, last);
            std::vector<std::int16_t> piece(
                static_cast<std::size_t>(std::min(Piece, std::max<std::int64_t>(last - first, 1))));
            for (std::int64_t at = first; at < last; at += Piece)
            {
                const std::int64_t count = std::min(Piece, last - at);
                for (std::int64_t i = 0; i < count; ++i)
                    piece[i] = static_cast<std::int16_t>(block[at + i] * scale);
                const std::size_t bytes = static_cast<std::size_t>(2 * count);
                if (pwrite(fd, piece.data(), bytes, 44 + 2 * at) != static_cast<ssize_t>(bytes))
                    failed[t] = 1;
                sync_file_range(fd, 44 + 2 * at, static_cast<off_t>(bytes), SYNC_FILE_RANGE_WRITE);
            }
        });
    ok = ok && std::count(failed.begin(), failed.end(), 1) == 0;
    ok = ok && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    ok = ok && std::rename(temp.c_str(), out.c_str()) == 0;
    std::fflush(nullptr);
    std::_Exit(ok ? 0 : 1);
}
