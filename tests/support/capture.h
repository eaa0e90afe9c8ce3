// SPDX-License-Identifier: MIT
// Text captured from a FILE * seam.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

// Runs write(out) on a memory stream and returns everything written to it.
template <class Write>
std::string capture(Write &&write)
{
    char *buffer = nullptr;
    std::size_t length = 0;
    FILE *out = open_memstream(&buffer, &length);
    if (out == nullptr) return "<open_memstream failed>";
    write(out);
    std::fclose(out);
    std::string text(buffer, length);
    std::free(buffer);
    return text;
}
