// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// TimeZoom: the stretch of a curve's points that the graphs show across their
// width, one stretch shared by every graph of a window so that they stay in
// step. Whole, it is every point (the graphs as they are without zoom);
// zoomed in it goes down to one point per pixel column and scrolls within
// the curve. Plain code: points and pixel columns only.

#include <cstdint>

class TimeZoom
{
public:
    // The whole of a curve of iPoints points (at least 2).
    explicit TimeZoom(int iPoints);

    int Points() const { return m_iPoints; }
    int First() const { return m_iFirst; } // first point shown
    int Count() const { return m_iCount; } // points shown, at least 2
    int Last() const { return m_iFirst + m_iCount - 1; }
    bool IsWhole() const { return m_iCount == m_iPoints; }

    // --- Mapping between columns and points --------------------------------------------
    // The point under pixel column x of a graph w columns wide (w > 0):
    // First + Count·x / w, the division truncated toward zero. Columns left
    // of or beyond the graph give points outside the stretch.
    std::int64_t IndexAt(std::int64_t x, int w) const;
    // The first column whose point is k or later: for points of the
    // stretch, the smallest x >= 0 with IndexAt(x, w) >= k, at most w (the
    // ceiling of (k - First)·w / Count, also for points outside it). While a
    // point or more stands on every column (Count >= w),
    // XOf(IndexAt(x, w), w) == x.
    std::int64_t XOf(std::int64_t k, int w) const;

    // --- Changes; each returns true when the stretch changed ---------------------------------
    // Shows dFactor times fewer points (below 1: more), about column x of a
    // graph w columns wide: the point under x stays under it unless the
    // stretch meets an end of the curve. No fewer points than the graph has
    // columns (one point per pixel), no more than the curve holds.
    bool ZoomAbout(int x, int w, double dFactor);
    // Moves the stretch by iPoints (positive: later), within the curve.
    bool Scroll(std::int64_t iPoints);
    // The whole curve again.
    bool Fit();
    // Shows iCount points from iFirst on, held within the curve.
    bool Show(std::int64_t iFirst, std::int64_t iCount) { return Set(iFirst, iCount); }

private:
    bool Set(std::int64_t iFirst, std::int64_t iCount);

    int m_iPoints;
    int m_iFirst;
    int m_iCount;
};
