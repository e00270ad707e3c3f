// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The kernel's small text files (/proc, the control groups' files) read and
// taken apart without streams: a fresh process then learns its limits in a
// few tens of microseconds instead of the half millisecond the first stream
// of a program costs. Internal to MemoryLimits.cpp and CpuLimits.cpp.

#include <string>
#include <string_view>
#include <vector>

// The start of a small text file (at most 64 KiB); empty when it cannot be read.
std::string ReadText(const std::string& path);

// The pieces of text between separators, as std::getline takes them one
// after the other: empty pieces inside kept, none after a final separator.
std::vector<std::string_view> Pieces(std::string_view text, char separator);

// The words of text, split at spaces, tabs and line ends.
std::vector<std::string_view> Words(std::string_view text);

// The number a word starts with (strtod's reading); false when it starts with none.
bool LeadingNumber(std::string_view word, double& value);
