// SPDX-License-Identifier: GPL-3.0-or-later
#include "KernelText.h"

#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

// Takes text from a file or the caller and cuts it into pieces, words or numbers. The splitters
// copy no characters: their views point into the text passed in, which must outlive them. A read
// that fails part-way ends the loop, and what came before is still returned.
std::string ReadText(const std::string& path)
{
    std::string text;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buffer[4096];
    while (text.size() < 65536)
    {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        // A signal arrived before any data did; stopping here would cut the text short.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
    return text;
}

std::vector<std::string_view> Pieces(std::string_view text, char separator)
{
    std::vector<std::string_view> pieces;
    while (!text.empty())
    {
        const std::size_t end = text.find(separator);
        // "a,,b," gives "a", "" and "b": dropping the last comma empties text, which ends the
        // loop.
        pieces.push_back(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return pieces;
}

std::vector<std::string_view> Words(std::string_view text)
{
    std::vector<std::string_view> words;
    constexpr std::string_view Blanks = " \t\n\r\v\f";
    for (std::size_t at = text.find_first_not_of(Blanks); at != std::string_view::npos;)
    {
        const std::size_t end = text.find_first_of(Blanks, at);
        // For a last word with no blank after it, npos as the count takes the rest.
        words.push_back(text.substr(at, end == std::string_view::npos ? end : end - at));
        at = end == std::string_view::npos ? end : text.find_first_not_of(Blanks, end);
    }
    return words;
}

bool LeadingNumber(std::string_view word, double& value)
{
    const std::string copy(word); // strtod needs the end of the text
    char* end = nullptr;
    const double v = std::strtod(copy.c_str(), &end);
    // Nothing converted, as for "max": value keeps what the caller had. "12kB" gives 12.
    if (end == copy.c_str()) return false;
    value = v;
    return true;
}
