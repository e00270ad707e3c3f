// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Helpers shared by the block tests: the message a failed assertion prints,
// turned into a death-test pattern.

#include <string>

namespace blocktest
{

// "Assertion failed: <condition>, file <file>" with the regex metacharacters
// of the condition escaped.
inline std::string AssertText(const std::string& condition, const std::string& file = "Block.cpp")
{
    std::string pattern = "Assertion failed: ";
    for (char c : condition)
    {
        if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos)
            pattern += '\\';
        pattern += c;
    }
    pattern += ", file ";
    for (char c : file)
    {
        if (c == '.')
            pattern += '\\';
        pattern += c;
    }
    return pattern;
}

} // namespace blocktest
