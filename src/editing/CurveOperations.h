// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Whole-curve operations of the graphs' popup menus that act at once: reversal
// in time, snapping a frequency curve to the notes of the equal-tempered
// scale, and copying a curve into another graph with its value range
// converted. They change the curve in place and nothing else; the caller
// discards the rendering and repaints the graph.

#include "Block.h"
#include "GraphView.h"

// One equal-tempered semitone in base-10 logarithm units: log10(2^(1/12)).
extern const double SemitoneStep;

// Exchanges element i and element n - 1 - i for every i < n / 2.
void ReverseCurve(Block& curve);

// Every value f (log10 of hertz) becomes the nearest note 2^(k/12) Hz, k an
// integer, halves rounded upward: SemitoneStep * floor(f / SemitoneStep + 0.5).
// Not clipped to any range.
void SnapToNotes(Block& curve);

// Copies the source view's curve into the destination view's curve, mapping
// the source's current range linearly onto the destination's (bottom to
// bottom, top to top). Values outside the source range come out outside the
// destination range. The source curve must hold at least as many points.
void CopyCurve(GraphView& destination, const GraphView& source);
