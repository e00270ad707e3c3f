// SPDX-License-Identifier: GPL-3.0-or-later
#include "AddressSpace.h"
#include "ThreadPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <pthread.h>

// Every index runs once, index 0 on the calling thread and the others on
// threads of their own, all at the same time; the call returns only when all
// have ended.
TEST(ThreadPool, RunsEveryIndexOnceOnThreadsOfTheirOwn)
{
    for (int count : {1, 2, 5})
    {
        SCOPED_TRACE(count);
        std::vector<std::atomic<int>> runs(count);
        std::mutex lock;
        std::set<std::thread::id> threads;
        std::thread::id first;
        std::atomic<int> inside{0}, most{0};
        ThreadPool::Instance().Run(count, [&](int i) {
            const int now = ++inside;
            for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);)
            {
            }
            ++runs[i];
            {
                std::lock_guard<std::mutex> hold(lock);
                threads.insert(std::this_thread::get_id());
                if (i == 0)
                    first = std::this_thread::get_id();
            }
            // Until all run at once (or a generous while, so that a fault fails
            // instead of hanging).
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (most.load() < count && std::chrono::steady_clock::now() < until)
                std::this_thread::yield();
            --inside;
        });
        for (int i = 0; i < count; ++i)
            EXPECT_EQ(runs[i].load(), 1) << "index " << i;
        EXPECT_EQ(static_cast<int>(threads.size()), count);
        EXPECT_EQ(first, std::this_thread::get_id());
        EXPECT_EQ(most.load(), count) << "all at once";
        EXPECT_EQ(inside.load(), 0);
    }
}

// Work split from two threads at once: neither waits for the other's jobs
// to free the pool's threads.
TEST(ThreadPool, TwoCallersAtOnce)
{
    std::atomic<int> total{0};
    auto caller = [&total] { ThreadPool::Instance().Run(3, [&total](int) { ++total; }); };
    std::thread a(caller), b(caller);
    a.join();
    b.join();
    EXPECT_EQ(total.load(), 6);
}

// Where the system cannot start another thread (here an address-space limit
// leaves no room for a thread's stack), the work goes to the threads there
// are, down to the calling one: every index still runs once, and nothing
// aborts. Run in a process of its own, whose pool has no threads yet.
#if !defined(__SANITIZE_ADDRESS__)
namespace
{
// Limits the address space to what is mapped and room more; runs the pool
// with count jobs and exits 0 when each ran once (and, with bCallerOnly, all
// on the calling thread), else says what went wrong and exits 1. Says how
// many jobs ran on threads of the pool, and how many Start handed out.
[[noreturn]] void RunUnderLimit(std::int64_t room, int count, bool bCallerOnly)
{
    std::vector<std::atomic<int>> runs(count);
    std::vector<std::thread::id> where(count);
    if (addressspace::LimitToMappedPlus(room) < 0) std::_Exit(2);
    ThreadPool::Instance().Run(count,
                               [&](int i)
                               {
                                   ++runs[i];
                                   where[i] = std::this_thread::get_id();
                               });
    int threads = 0;
    for (int i = 0; i < count; ++i)
    {
        if (runs[i].load() != 1)
        {
            std::fprintf(stderr, "index %d ran %d times\n", i, runs[i].load());
            std::_Exit(1);
        }
        threads += where[i] != std::this_thread::get_id();
    }
    if (bCallerOnly && threads > 0)
    {
        std::fprintf(stderr, "%d jobs ran on other threads\n", threads);
        std::_Exit(1);
    }
    // A job handed out on its own still runs where no thread can start.
    std::atomic<int> started{0};
    const int handed = ThreadPool::Instance().Start(count, [&](int) { ++started; });
    while (started.load() < handed)
        std::this_thread::yield();
    std::fprintf(stderr, "%d jobs on other threads, %d of %d started\n", threads, handed, count);
    std::_Exit(bCallerOnly && handed != 0 ? 1 : 0);
}
} // namespace

TEST(ThreadPool, NoRoomForAThreadRunsTheJobsOnTheCaller)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(RunUnderLimit(1 << 20, 8, true), ::testing::ExitedWithCode(0), "");
}

TEST(ThreadPool, RoomForSomeThreadsRunsTheRestOnTheCaller)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    pthread_attr_t attr;
    std::size_t stack = 0;
    ASSERT_EQ(pthread_getattr_default_np(&attr), 0);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    // One to three threads fit, not eleven (Start may find them still
    // finishing their jobs of Run, and none more can start).
    EXPECT_EXIT(RunUnderLimit(3 * static_cast<std::int64_t>(stack) + (1 << 20), 12, false),
                ::testing::ExitedWithCode(0), "[1-3] jobs on other threads, [0-3] of 12 started");
}
#endif
namespace
{

// Sets its flag when the thread it belongs to ends.
struct ThreadEnd
{
    std::atomic<bool>* pEnded = nullptr;
    ~ThreadEnd()
    {
        if (pEnded) pEnded->store(true);
    }
};

} // namespace

// A pool that ends tells all its threads to stop before it waits for any:
// the job still running on one of them waits here for another thread of the
// pool to end, which it only does once told (joined one after the other as
// they were told, the two would wait for each other).
TEST(ThreadPool, EndingTellsEveryThreadBeforeWaitingForOne)
{
    std::atomic<bool> secondEnded{false}, firstStarted{false}, sawIt{false};
    {
        ThreadPool pool;
        pool.Start(2, [&](int i) {
            if (i == 2)
            {
                thread_local ThreadEnd end;
                end.pEnded = &secondEnded;
                return;
            }
            firstStarted.store(true);
            // Only a safety net: a correct pool ends the other thread at once.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!secondEnded.load() && std::chrono::steady_clock::now() < until)
                std::this_thread::yield();
            sawIt.store(secondEnded.load());
        });
        while (!firstStarted.load())
            std::this_thread::yield();
    } // the pool ends here, its first job still running
    EXPECT_TRUE(sawIt.load());
}
