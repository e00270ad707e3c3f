// SPDX-License-Identifier: GPL-3.0-or-later
#include "ProgressBar.h"

#include <string>

#include <unistd.h>

namespace
{

// Draws a progress line that Step rewrites in place after a carriage return; Step and Finish share
// m_bShown, which tells whether a line has been drawn.
constexpr int BarWidth = 40;
constexpr auto ShowAfter = std::chrono::seconds(1);

} // namespace

ProgressBar::ProgressBar(long long total, bool bTerminal, std::FILE* pStream, Clock clock)
    : m_total(total), m_bEnabled(bTerminal && pStream != nullptr), m_pStream(pStream),
      m_Clock(std::move(clock)), m_start(m_Clock())
{
}

ProgressBar::~ProgressBar()
{
    Finish();
}

bool ProgressBar::StderrIsTerminal()
{
    return isatty(STDERR_FILENO) == 1;
}

void ProgressBar::Step()
{
    // The cap keeps filled within BarWidth; beyond it the count of dashes would turn negative.
    if (m_done < m_total) ++m_done;
    if (!m_bEnabled || m_total <= 0) return;
    if (m_Clock() - m_start <= ShowAfter) return;
    // Integer division rounds down: 3 of 8 steps give 15 of 40 marks and 37 percent.
    const int filled = static_cast<int>(BarWidth * m_done / m_total);
    const int percent = static_cast<int>(100 * m_done / m_total);
    if (m_bShown && percent == m_shownPercent) return; // the line would not change
    m_shownPercent = percent;
    std::string bar(static_cast<std::size_t>(filled), '#');
    bar.append(static_cast<std::size_t>(BarWidth - filled), '-');
    std::fprintf(m_pStream, "\rrendering [%s] %3d%%", bar.c_str(), percent);
    std::fflush(m_pStream);
    m_bShown = true;
}

void ProgressBar::Finish()
{
    if (m_bShown)
    {
        std::fprintf(m_pStream, "\r%*s\r", BarWidth + 16, "");
        std::fflush(m_pStream);
    }
    // Reset so that the destructor prints nothing after an explicit Finish.
    m_bShown = false;
}
