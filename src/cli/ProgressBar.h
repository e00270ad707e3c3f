// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The progress line of corvane-render: shown on a stream (standard error)
// only when that stream is a terminal and once the rendering has taken more
// than a second, so quick renderings and redirected output stay clean.

#include <chrono>
#include <cstdio>
#include <functional>

class ProgressBar
{
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // total: the steps of the whole rendering. Nothing is shown unless
    // bTerminal; the clock is read at construction and at every step.
    ProgressBar(long long total, bool bTerminal, std::FILE* pStream,
                Clock clock = &std::chrono::steady_clock::now);
    ~ProgressBar(); // Finish
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    // Whether standard error is a terminal.
    static bool StderrIsTerminal();

    // One step done: redraws the line "\rrendering [###---]  50%", when its
    // percentage changed, once more than a second has passed since
    // construction.
    void Step();
    // Clears the line when it was shown.
    void Finish();

private:
    long long m_total;
    long long m_done = 0;
    bool m_bEnabled;
    bool m_bShown = false;
    int m_shownPercent = -1; // the percentage the line shows
    std::FILE* m_pStream;
    Clock m_Clock;
    std::chrono::steady_clock::time_point m_start;
};
