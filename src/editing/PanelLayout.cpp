// SPDX-License-Identifier: GPL-3.0-or-later
#include "PanelLayout.h"

#include <QWidget>

#include <algorithm>

namespace
{
constexpr int BarGap = 6; // between the lowest control and the bar
}

int PanelMinimumHeight(const QWidget& panel, const QWidget* pBar, int barHeight)
{
    int lowest = 0;
    for (const QWidget* pControl : panel.findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (pControl != pBar) lowest = std::max(lowest, pControl->geometry().bottom() + 1);
    return lowest + BarGap + barHeight + 1; // the panel's lower border below the bar
}
