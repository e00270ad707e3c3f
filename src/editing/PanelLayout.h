// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The layout rule the windows share for their command panel: a column along
// the window's full height with the controls at fixed places and a progress
// bar along its bottom edge.

class QWidget;

// The smallest window height that keeps every direct child of panel in view,
// with a bar of barHeight along the panel's bottom edge clear of the lowest
// one; pBar itself, laid out with the window, is not counted.
int PanelMinimumHeight(const QWidget& panel, const QWidget* pBar, int barHeight);
