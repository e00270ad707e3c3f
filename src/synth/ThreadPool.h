#pragma once
// ThreadPool: threads kept for the whole program, so that work split over
// threads does not wait for them to start and end. Each thread takes the
// jobs handed to it one at a time, and watches for the next one for a moment
// (200 us) before it sleeps; a pool grows to the most threads asked for at
// once and ends its threads when the program ends.

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class ThreadPool
{
public:
    static ThreadPool& Instance();

    // Runs job(i) for i = 1 .. count, each on a thread of its own, and
    // returns at once; the jobs report their ends themselves.
    void Start(int count, const std::function<void(int)>& job);

    // Runs job(i) for i = 0 .. count - 1, job(0) on the calling thread and
    // the others on threads of the pool, and returns when all have ended.
    void Run(int count, const std::function<void(int)>& job);

private:
    struct Slot;
    ThreadPool();
    ~ThreadPool();
    void Serve(Slot& slot);

    std::mutex m_lock; // guards the slots and their busy flags
    std::vector<std::unique_ptr<Slot>> m_slots;
};
