// SPDX-License-Identifier: GPL-3.0-or-later
#include "ThreadPool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <system_error>
#include <thread>

namespace
{
// How long a thread whose job has ended watches for the next one before it
// sleeps: work handed out in quick succession (a rendering, then its
// matching, then its 16-bit conversion) then starts without waiting for the
// system to wake the threads, some tens of microseconds each.
constexpr auto Watch = std::chrono::microseconds(200);

inline void Pause()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}
} // namespace

struct ThreadPool::Slot
{
    std::mutex lock;
    std::condition_variable wake;
    std::function<void()> job;
    std::atomic<bool> handed{false}; // a job is waiting (read without the lock)
    bool busy = false;               // from Start until its job has ended
    bool stop = false;
    std::thread thread;
};

ThreadPool& ThreadPool::Instance()
{
    static ThreadPool pool;
    return pool;
}

ThreadPool::ThreadPool() = default;

ThreadPool::~ThreadPool()
{
    // Every thread is told first, so that they end side by side: joined one
    // after the other as they are told, each would wait for a processor in
    // turn.
    for (auto& s : m_slots)
    {
        {
            std::lock_guard<std::mutex> held(s->lock);
            s->stop = true;
        }
        s->wake.notify_one();
    }
    for (auto& s : m_slots)
        s->thread.join();
}

int ThreadPool::Start(int count, const std::function<void(int)>& job)
{
    std::lock_guard<std::mutex> hold(m_lock);
    for (int i = 1, slot = 0; i <= count; ++i, ++slot)
    {
        while (slot < static_cast<int>(m_slots.size()) && m_slots[slot]->busy)
            ++slot;
        if (slot == static_cast<int>(m_slots.size()))
        {
            auto fresh = std::make_unique<Slot>();
            Slot* s = fresh.get();
            try
            {
                s->thread = std::thread([this, s] { Serve(*s); });
            }
            catch (const std::system_error&) // no room for another thread
            {
                return i - 1;
            }
            m_slots.push_back(std::move(fresh));
        }
        Slot& s = *m_slots[slot];
        std::lock_guard<std::mutex> held(s.lock);
        s.busy = true;
        s.job = [job, i] { job(i); };
        s.handed.store(true, std::memory_order_release);
        s.wake.notify_one();
    }
    return std::max(count, 0);
}

void ThreadPool::Run(int count, const std::function<void(int)>& job)
{
    std::atomic<int> running{0};
    const int started = Start(count - 1,
                              [&job, &running](int i)
                              {
                                  job(i);
                                  running.fetch_sub(1, std::memory_order_release);
                              });
    running.fetch_add(started, std::memory_order_relaxed);
    for (int i = 0; i < count; i = i == 0 ? started + 1 : i + 1)
        job(i);
    while (running.load(std::memory_order_acquire) > 0)
        std::this_thread::yield();
}

void ThreadPool::Serve(Slot& s)
{
    std::unique_lock<std::mutex> held(s.lock);
    for (;;)
    {
        if (!s.job && !s.stop)
        {
            held.unlock();
            const auto until = std::chrono::steady_clock::now() + Watch;
            for (int n = 1; !s.handed.load(std::memory_order_acquire); ++n)
            {
                Pause();
                if (n % 64 == 0 && std::chrono::steady_clock::now() >= until) break;
            }
            held.lock();
        }
        s.wake.wait(held, [&s] { return s.stop || s.job; });
        s.handed.store(false, std::memory_order_relaxed);
        if (!s.job) return; // stopped
        std::function<void()> job = std::move(s.job);
        s.job = nullptr;
        held.unlock();
        job();
        std::lock_guard<std::mutex> hold(m_lock);
        held.lock();
        s.busy = false;
    }
}
