// What both fuzz targets need to state their properties.
#pragma once

#include <cstdlib>
#include <string_view>
#include <vector>

namespace fuzz {

// A property that fails ends the run, so that libFuzzer keeps the input.
inline void check(bool ok) {
    if (!ok)
        std::abort();
}

// The lines of s without their line feeds; a last line needs none.
inline std::vector<std::string_view> split_lines(std::string_view s) {
    std::vector<std::string_view> lines;
    while (!s.empty()) {
        const std::size_t nl = s.find('\n');
        lines.push_back(s.substr(0, nl));
        if (nl == std::string_view::npos)
            break;
        s.remove_prefix(nl + 1);
    }
    return lines;
}

} // namespace fuzz
