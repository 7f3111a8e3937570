// Small helpers for names and text.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace pbc {

// True when `s` ends with `tail`, letters compared without regard to case (ASCII).
inline bool ends_with_ci(std::string_view s, std::string_view tail) {
    if (s.size() < tail.size()) return false;
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (std::size_t i = 0; i < tail.size(); ++i)
        if (lower(s[s.size() - tail.size() + i]) != lower(tail[i])) return false;
    return true;
}

// `v` as four hexadecimal digits behind "0x", as messages and listings show a link: "0xFFFF".
inline std::string hex4(unsigned v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%04X", v);
    return buf;
}

} // namespace pbc
