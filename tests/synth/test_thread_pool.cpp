#include "ThreadPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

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
