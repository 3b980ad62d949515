// Fuzz target for the host table conversion: the input is the host table.
// Besides the sanitizers, it checks that every line is echoed once, in order,
// whole or cut at its first "#"; and that every line of the record file is a
// host table line copied unchanged, a "##" comment, or a record of the form
// name, IN, type, value, separated by tabs, whose names end in one dot.
#include "check.h"
#include "hostzone.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

using fuzz::check;
using fuzz::split_lines;

namespace {

bool absolute_name(std::string_view name) {
    if (name.empty() || name.back() != '.')
        return false;
    return name == "." || name.substr(name.size() - 2) != "..";
}

bool is_record(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab - start));
        if (tab == std::string_view::npos)
            break;
        start = tab + 1;
    }
    if (fields.size() != 4 || !absolute_name(fields[0]) || fields[1] != "IN" || fields[3].empty())
        return false;
    if (fields[2] == "CNAME")
        return absolute_name(fields[3]);
    return fields[2] == "A" || fields[2] == "AAAA";
}

// A file in memory holding bytes, read from its start.
int memory_file(std::string_view bytes) {
    const int fd = memfd_create("hostzone_fuzz", MFD_CLOEXEC);
    check(fd >= 0);
    check(write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()));
    check(lseek(fd, 0, SEEK_SET) == 0);
    return fd;
}

std::string contents(int fd) {
    std::string bytes;
    check(lseek(fd, 0, SEEK_SET) == 0);
    char buf[65536];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
        bytes.append(buf, static_cast<std::size_t>(n));
    close(fd);
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const int hosts_fd = memory_file(input);
    const int records_fd = memory_file({});
    const int echo_fd = memory_file({});
    hostzone::LineReader reader(hosts_fd);
    hostzone::Writer record_writer(records_fd, false);
    hostzone::Writer echo_writer(echo_fd, false);
    hostzone::convert(reader, record_writer, echo_writer);
    check(reader.error() == 0 && record_writer.flush() && echo_writer.flush());
    close(hosts_fd);
    const std::string records = contents(records_fd);
    const std::string echo = contents(echo_fd);

    const std::vector<std::string_view> lines = split_lines(input);
    const std::vector<std::string_view> echoed = split_lines(echo);
    check(echo.empty() || echo.back() == '\n');
    check(echoed.size() == lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i)
        check(echoed[i] == lines[i] || echoed[i] == lines[i].substr(0, lines[i].find('#')));

    check(records.empty() || records.back() == '\n');
    std::size_t next = 0; // copied lines come in the order of the host table
    for (std::string_view r : split_lines(records)) {
        if (r.substr(0, 2) == "##" || is_record(r))
            continue;
        while (next < lines.size() && lines[next] != r)
            ++next;
        check(next < lines.size());
        ++next;
    }
    return 0;
}
