// A zone file read as a master file as far as its serial needs, and replaced
// with its serial raised.
#include "serial.h"
#include "output.h"
#include "paths.h"
#include "table.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <tuple>
#include <unistd.h>

namespace hostzone {

bool read_zone(std::string_view path, std::string_view text, Zone& zone, Failure& failure) {
    const auto fail = [&](std::size_t at, const std::string& reason) {
        const auto line = std::count(text.begin(), text.begin() + at, '\n') + 1;
        failure = {std::string(path) + ":" + std::to_string(line), reason};
        return false;
    };
    constexpr auto none = std::string_view::npos;
    constexpr std::string_view separators = " \t\r\n();";
    // Of the entry being read: its fields so far; which is its type, past an
    // owner (where the entry begins a line), TTLs (which begin with a digit,
    // as no type does) and classes; where the first SOA record's type is.
    std::size_t fields = 0, type = 0, soa = none;
    bool include = false;
    std::size_t line = 1, depth = 0, opened = 0; // opened: the outer parenthesis
    for (std::size_t i = 0; i <= text.size(); ++i) {
        const char c = i < text.size() ? text[i] : '\n'; // the end ends the last entry
        if (i == text.size() && depth > 0)
            return fail(opened, "parenthesis not closed");
        if (c == '\n' && depth == 0 && soa != none && zone.serial_size == 0)
            return fail(soa, "SOA record without a serial");
        if (c == '\n' && depth == 0)
            fields = 0;
        if (c == '\n')
            ++line;
        if (c == '(' && depth == 0)
            opened = i;
        if (c == '(')
            ++depth;
        if (c == ')' && depth > 0)
            --depth;
        if (c == ';') // a comment, to the line's end
            i = std::min(text.find('\n', i), text.size()) - 1;
        if (separators.find(c) != none)
            continue;
        // A field, to a separator outside quotes; a backslash escapes the byte after it.
        const std::size_t start = i;
        for (bool quoted = false; i < text.size() && (quoted || separators.find(text[i]) == none);
             ++i) {
            if (text[i] == '\\' && i + 1 < text.size())
                ++i;
            else if (text[i] == '"')
                quoted = !quoted;
        }
        const std::string_view field = text.substr(start, i - start);
        const auto is = [field](const char* word) { return equal_ignoring_case(field, word); };
        --i; // the byte after the field is looked at next
        const std::size_t k = fields++;
        if (k == 0) {
            const bool owned = start == 0 || text[start - 1] == '\n';
            include = owned && is("$INCLUDE");
            type = owned ? 1 : 0;
            if (owned && field[0] == '$')
                type = none; // a directive has no type
            if (include)
                zone.includes.push_back({"", line});
        }
        if (include && k == 1)
            std::erase(zone.includes.back().path.assign(field), '"');
        line += static_cast<std::size_t>(std::count(field.begin(), field.end(), '\n'));
        if (k == type && ((field[0] >= '0' && field[0] <= '9') || is("IN") || is("CH") || is("HS")))
            ++type;
        else if (k == type && zone.serial_size == 0 && is("SOA"))
            soa = start;
        if (soa == none || zone.serial_size != 0 || k != type + 3)
            continue;
        zone.serial_at = start;
        zone.serial_size = field.size();
        const auto read = std::from_chars(field.begin(), field.end(), zone.serial);
        if (read.ec != std::errc() || read.ptr != field.end())
            return fail(start,
                        std::string(field) + ": serial is not a number from 0 to 4294967295");
    }
    if (zone.serial_size == 0)
        return fail(text.empty() ? 0 : text.size() - 1, "no SOA record");
    return true;
}

std::uint32_t next_serial(std::uint32_t serial) {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    const auto today = static_cast<std::uint32_t>((tm.tm_year + 1900) * 10000 +
                                                  (tm.tm_mon + 1) * 100 + tm.tm_mday);
    using namespace std::chrono;
    const year_month_day date{year(static_cast<int>(serial / 1000000)), month(serial / 10000 % 100),
                              day(serial / 100 % 100)};
    if (serial >= 1000000000 && date.ok() && serial / 100 <= today)
        return std::max(serial + 1, today * 100);
    return serial + 1;
}

bool read_zone_file(const std::string& path, ZoneFile& file, Failure& failure) {
    int fd = -1;
    if (!open_input(path, fd, file.st, failure))
        return false;
    std::string& text = file.text;
    std::string error;
    // Read whole into room for a regular file's size, so that memory stays near it.
    if (S_ISREG(file.st.st_mode) && std::uint64_t(file.st.st_size) < text.max_size() / 2)
        text.reserve(static_cast<std::size_t>(file.st.st_size) + 4096);
    for (ssize_t n = 1; n != 0 && error.empty();) {
        const std::size_t held = text.size();
        text.resize(std::max(text.capacity(), held + 4096));
        n = read(fd, text.data() + held, text.size() - held);
        text.resize(held + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
        if (n < 0 && errno != EINTR)
            error = std::strerror(errno);
    }
    close(fd);
    if (!error.empty()) {
        failure = {path, error};
        return false;
    }
    file.usable = read_zone(path, text, file.zone, file.fault);
    return true;
}

std::string include_fault(const std::string& name) {
    // Only a regular file is opened, to know that it reads: opening a device can have effects.
    struct stat include {};
    if (stat(name.c_str(), &include) != 0)
        return std::strerror(errno);
    if (S_ISDIR(include.st_mode))
        return std::strerror(EISDIR);
    int opened = -1;
    Failure unread;
    if (!S_ISREG(include.st_mode) || open_input(name, opened, include, unread, O_NONBLOCK)) {
        if (opened >= 0)
            close(opened);
        return {};
    }
    return unread.reason;
}

bool changed_since(const std::string& path, const struct stat& st) {
    const auto marks = [](const struct stat& s) {
        return std::tie(s.st_dev, s.st_ino, s.st_size, s.st_mtim.tv_sec, s.st_mtim.tv_nsec,
                        s.st_ctim.tv_sec, s.st_ctim.tv_nsec);
    };
    struct stat now {};
    return stat(path.c_str(), &now) != 0 || marks(now) != marks(st);
}

bool raise_serial(const std::string& path, Writer& out, std::vector<Failure>& failures) {
    const auto fail = [&](const std::string& where, const std::string& reason) {
        failures.push_back({where, reason});
        return false;
    };
    ZoneFile zone_file;
    Failure unread;
    if (!read_zone_file(path, zone_file, unread))
        return fail(unread.path, unread.reason);
    const struct stat& st = zone_file.st;
    std::string& text = zone_file.text;
    const Zone& zone = zone_file.zone;
    for (const auto& [name, line] : zone.includes)
        if (const std::string error = include_fault(name); !error.empty())
            return fail(path + ":" + std::to_string(line), "$INCLUDE " + name + (": " + error));
    if (!zone_file.usable)
        return fail(zone_file.fault.path, zone_file.fault.reason);
    const std::uint32_t serial = next_serial(zone.serial);
    text.replace(zone.serial_at, zone.serial_size, std::to_string(serial));
    // A FIFO or a device takes the text as it comes, and the file of a
    // descriptor is written over from where it was: neither is replaced whole.
    OutputFiles file;
    const std::string_view paths[] = {path};
    if (S_ISREG(st.st_mode) && !file.open(paths, {}, failures))
        return false;
    if (!S_ISREG(st.st_mode) || file.way(0) == Way::direct)
        return fail(path, "not a regular file named by its path: not replaced");
    // In pieces, of which the writer holds one at a time rather than a copy.
    for (std::size_t at = 0; at < text.size(); at += 65536)
        file.writers()[0].put(std::string_view(text).substr(at, 65536));
    if (!file.flush(failures))
        return false;
    // Last before it is replaced, so that an edit made since it was read stays.
    if (changed_since(path, st))
        return fail(path, "changed while it was read: not replaced");
    if (!file.put_in_place(failures))
        return false;
    out.end_line_escaped(path + ": serial " + std::to_string(zone.serial) + " -> " +
                         std::to_string(serial));
    return true;
}

} // namespace hostzone
