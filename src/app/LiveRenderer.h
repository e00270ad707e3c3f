// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// LiveRenderer: renders the edited project again in the background while
// a loop plays, on a thread of its own. Each request carries a copy of the
// project, so the window edits on while it renders; a newer request
// abandons the rendering that runs (it is not finished) and the newest
// one is rendered next. At most one rendering is in preparation.

#include "LivePosition.h"
#include "RenderedSound.h"
#include "SoundProject.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

class SynthesisEngine;

class LiveRenderer
{
public:
    using EngineMaker = std::function<std::unique_ptr<SynthesisEngine>(const SoundProject&)>;
    // Called on the renderer's thread with a finished rendering, its
    // segments and the number of the request it answers.
    using Finished = std::function<void(std::shared_ptr<RenderedSound> sound, SoundLayout layout,
                                        std::uint64_t iRequest)>;

    LiveRenderer(EngineMaker makeEngine, Finished finished);
    ~LiveRenderer(); // abandons what runs and waits for the thread
    LiveRenderer(const LiveRenderer&) = delete;
    LiveRenderer& operator=(const LiveRenderer&) = delete;

    // Renders project (its working copy synchronised into its frame) with
    // this many steps; returns the request's number. A project that cannot
    // be rendered (CheckRenderable) gives no answer.
    std::uint64_t Request(SoundProject project, int steps);
    // Abandons what runs and what waits.
    void Cancel();

private:
    void Run();

    EngineMaker m_MakeEngine;
    Finished m_Finished;
    std::mutex m_Mutex;
    std::condition_variable m_Wake;
    std::optional<SoundProject> m_Waiting; // the newest request not yet started
    int m_iWaitingSteps = 0;
    std::uint64_t m_iWaitingRequest = 0;
    std::atomic<std::uint64_t> m_iNewest{
        0}; // the newest request made; a rendering of an older one stops
    bool m_bQuit = false;
    std::thread m_Thread; // last: starts once the rest is set up
};
