// What both fuzz targets need to state their properties, and the files in
// memory through which they run the programs' code.
#pragma once

#include <cstdlib>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <unistd.h>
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

// A file in memory holding bytes, read from its start.
inline int memory_file(std::string_view bytes) {
    const int fd = memfd_create("fuzz", MFD_CLOEXEC);
    check(fd >= 0);
    check(write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()));
    check(lseek(fd, 0, SEEK_SET) == 0);
    return fd;
}

// What a file in memory holds, from its start.
inline std::string contents(int fd) {
    check(lseek(fd, 0, SEEK_SET) == 0);
    std::string bytes;
    char buf[65536];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        bytes.append(buf, static_cast<std::size_t>(n));
    check(n == 0);
    return bytes;
}

} // namespace fuzz
