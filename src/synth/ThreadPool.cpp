#include "ThreadPool.h"

#include <atomic>
#include <condition_variable>
#include <thread>

struct ThreadPool::Slot
{
    std::mutex lock;
    std::condition_variable wake;
    std::function<void()> job;
    bool busy = false; // from Start until its job has ended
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
    for (auto& s : m_slots)
    {
        {
            std::lock_guard<std::mutex> held(s->lock);
            s->stop = true;
        }
        s->wake.notify_one();
        s->thread.join();
    }
}

void ThreadPool::Start(int count, const std::function<void(int)>& job)
{
    std::lock_guard<std::mutex> hold(m_lock);
    for (int i = 1, slot = 0; i <= count; ++i, ++slot)
    {
        while (slot < static_cast<int>(m_slots.size()) && m_slots[slot]->busy)
            ++slot;
        if (slot == static_cast<int>(m_slots.size()))
        {
            m_slots.push_back(std::make_unique<Slot>());
            Slot* s = m_slots.back().get();
            s->thread = std::thread([this, s] { Serve(*s); });
        }
        Slot& s = *m_slots[slot];
        std::lock_guard<std::mutex> held(s.lock);
        s.busy = true;
        s.job = [job, i] { job(i); };
        s.wake.notify_one();
    }
}

void ThreadPool::Run(int count, const std::function<void(int)>& job)
{
    std::atomic<int> running{count - 1};
    Start(count - 1, [&job, &running](int i) {
        job(i);
        running.fetch_sub(1, std::memory_order_release);
    });
    if (count > 0)
        job(0);
    while (running.load(std::memory_order_acquire) > 0)
        std::this_thread::yield();
}

void ThreadPool::Serve(Slot& s)
{
    std::unique_lock<std::mutex> held(s.lock);
    for (;;)
    {
        s.wake.wait(held, [&s] { return s.stop || s.job; });
        if (!s.job)
            return; // stopped
        std::function<void()> job = std::move(s.job);
        s.job = nullptr;
        held.unlock();
        job();
        std::lock_guard<std::mutex> hold(m_lock);
        held.lock();
        s.busy = false;
    }
}
