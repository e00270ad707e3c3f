// SPDX-License-Identifier: GPL-3.0-or-later
// TimeZoom: the shared stretch of points the graphs show, and its mapping to
// pixel columns.

#include "TimeZoom.h"

#include <algorithm>
#include <cmath>

namespace
{

// Floor division for a positive divisor.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b)
{
    const std::int64_t q = a / b;
    return (a % b != 0 && a < 0) ? q - 1 : q;
}

} // namespace

TimeZoom::TimeZoom(int iPoints)
    : m_iPoints(std::max(2, iPoints)), m_iFirst(0), m_iCount(std::max(2, iPoints))
{
}

std::int64_t TimeZoom::IndexAt(std::int64_t x, int w) const
{
    return m_iFirst + std::int64_t{m_iCount} * x / std::max(1, w);
}

std::int64_t TimeZoom::XOf(std::int64_t k, int w) const
{
    // The ceiling of (k - First)·w / Count.
    return -FloorDiv(-(k - m_iFirst) * std::max(1, w), m_iCount);
}

bool TimeZoom::ZoomAbout(int x, int w, double dFactor)
{
    if (w <= 0 || !(dFactor > 0.0) || !std::isfinite(dFactor)) return false;
    x = std::clamp(x, 0, w - 1);
    const std::int64_t anchor = IndexAt(x, w);
    const std::int64_t fewest = std::min(m_iPoints, std::max(2, w));
    const double wanted = std::round(m_iCount / dFactor);
    const std::int64_t count =
        wanted >= m_iPoints ? m_iPoints
                            : std::max<std::int64_t>(fewest, static_cast<std::int64_t>(wanted));
    // The anchor stays under x: First' + Count'·x/w == anchor.
    return Set(anchor - count * x / w, count);
}

bool TimeZoom::Scroll(std::int64_t iPoints)
{
    return Set(std::int64_t{m_iFirst} + iPoints, m_iCount);
}

bool TimeZoom::Fit()
{
    return Set(0, m_iPoints);
}

bool TimeZoom::Set(std::int64_t iFirst, std::int64_t iCount)
{
    iCount = std::clamp<std::int64_t>(iCount, 2, m_iPoints);
    iFirst = std::clamp<std::int64_t>(iFirst, 0, m_iPoints - iCount);
    if (iFirst == m_iFirst && iCount == m_iCount) return false;
    m_iFirst = static_cast<int>(iFirst);
    m_iCount = static_cast<int>(iCount);
    return true;
}
