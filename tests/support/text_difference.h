// SPDX-License-Identifier: MIT
// Pinned texts read whole, and the first line where two texts differ, for
// failure messages.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

// The file's bytes as they are; empty if it cannot be read.
inline std::string read_text_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::string first_line_difference(const std::string &got, const std::string &want)
{
    std::istringstream g(got);
    std::istringstream w(want);
    std::string gl;
    std::string wl;
    for (int line = 1;; ++line) {
        const bool more_g = static_cast<bool>(std::getline(g, gl));
        const bool more_w = static_cast<bool>(std::getline(w, wl));
        if (!more_g && !more_w) return "no difference";
        if (gl != wl || more_g != more_w)
            return "line " + std::to_string(line) + ": \"" + gl + "\" against \"" + wl + "\"";
    }
}
