// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// ThreadPool: threads kept for the whole program, so that work split over
// threads does not wait for them to start and end. Each thread takes the
// jobs handed to it one at a time, and watches for the next one for a moment
// (200 us) before it sleeps; a pool grows to the most threads asked for at
// once and ends its threads when the program ends: all of them are told to
// stop at once and then joined, so that ending them costs one wake-up of a
// thread however many there are (on a busy machine each wake-up can wait
// for a processor). Where the system cannot start another thread (too
// little address space for its stack, too many threads), the work goes to
// the threads there are, down to the calling one.

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class ThreadPool
{
public:
    // The program's pool.
    static ThreadPool& Instance();

    ThreadPool();
    // Waits for the jobs handed out to end and ends every thread.
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // Runs job(i) for i = 1 .. started, each on a thread of its own, and
    // returns started at once; the jobs report their ends themselves.
    // started is count unless the system could not start a thread: the
    // jobs after it are not run.
    int Start(int count, const std::function<void(int)>& job);

    // Runs job(i) for i = 0 .. count - 1, job(0) on the calling thread and
    // the others on threads of the pool (those no thread could be started
    // for on the calling thread after job(0)), and returns when all have
    // ended.
    void Run(int count, const std::function<void(int)>& job);

private:
    struct Slot;
    void Serve(Slot& slot);

    std::mutex m_lock; // guards the slots and their busy flags
    std::vector<std::unique_ptr<Slot>> m_slots;
};
