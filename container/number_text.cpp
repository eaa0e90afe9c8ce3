// SPDX-License-Identifier: MIT
// Numbers as text in the C locale's form, whatever locale the caller has set.
#include <charconv>

#include "container_internal.h"

namespace container_detail {

FixedText fixed_text(double value, int decimals)
{
    FixedText t = {};
    // std::to_chars writes exactly what printf's "%.*f" writes in the C
    // locale: the point is always '.', and no locale or thread state is read.
    std::to_chars_result r = std::to_chars(t.text, t.text + sizeof t.text - 1, value,
                                           std::chars_format::fixed, decimals);
    if (r.ec == std::errc()) t.length = static_cast<size_t>(r.ptr - t.text);
    t.text[t.length] = '\0';
    return t;
}

}  // namespace container_detail
