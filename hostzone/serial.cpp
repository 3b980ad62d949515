// A zone file read as a master file as far as its serial needs, and replaced
// with its serial raised.
#include "serial.h"
#include "table.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>

namespace hostzone {

bool read_zone(std::string_view path, std::string_view text, Zone& zone, Failure& failure) {
    const auto fail = [&](const char* at, const std::string& reason) {
        const auto line = std::count(text.data(), at, '\n') + 1;
        failure = {std::string(path) + ":" + std::to_string(line), reason};
        return false;
    };
    // The entry being read: its fields so far; whether it is an $INCLUDE; which
    // field is its type, past an owner or directive (where the entry begins a
    // line), a TTL (which begins with a digit, as no type does) and a class;
    // where that field is; and whether it is the first SOA record.
    std::size_t fields = 0;
    bool include = false;
    std::size_t type = 0;
    const char* type_at = nullptr;
    bool soa = false;
    std::size_t line = 1;
    const auto take = [&](std::string_view field) {
        const std::size_t k = fields++;
        if (k == 0) {
            const bool owned = field.data() == text.data() || field.data()[-1] == '\n';
            include = owned && equal_ignoring_case(field, "$INCLUDE");
            type = !owned            ? 0
                   : field[0] == '$' ? std::string_view::npos
                                     : 1; // a directive has none
            soa = false;
            if (include)
                zone.includes.push_back({"", line});
        }
        if (include && k == 1)
            std::erase(zone.includes.back().path.assign(field), '"');
        if (k == type &&
            ((field[0] >= '0' && field[0] <= '9') || equal_ignoring_case(field, "IN") ||
             equal_ignoring_case(field, "CH") || equal_ignoring_case(field, "HS")))
            ++type;
        else if (k == type)
            std::tie(type_at, soa) =
                std::pair(field.data(), zone.serial_size == 0 && equal_ignoring_case(field, "SOA"));
        if (!soa || k != type + 3)
            return true;
        zone.serial_at = static_cast<std::size_t>(field.data() - text.data());
        zone.serial_size = field.size();
        const auto read = std::from_chars(field.begin(), field.end(), zone.serial);
        return (read.ec == std::errc() && read.ptr == field.end()) ||
               fail(field.data(),
                    std::string(field) + ": serial is not a number from 0 to 4294967295");
    };
    // Fields are split at white space outside quotes, a backslash escaping the
    // byte after it, parentheses joining lines and ";" beginning a comment.
    constexpr std::string_view separators = " \t\r\n();";
    int depth = 0;
    const char* opened = nullptr; // the parenthesis that the depth began at
    for (std::size_t i = 0; i <= text.size(); ++i) {
        const char c = i < text.size() ? text[i] : '\n'; // the end ends the last entry
        if (i == text.size() && depth > 0)
            return fail(opened, "parenthesis not closed");
        if (c == '\n' && depth == 0 && soa && zone.serial_size == 0)
            return fail(type_at, "SOA record without a serial");
        fields = c == '\n' && depth == 0 ? 0 : fields;
        line += c == '\n' ? 1 : 0;
        opened = c == '(' && depth == 0 ? text.data() + i : opened;
        depth += c == '(' ? 1 : c == ')' && depth > 0 ? -1 : 0;
        if (c == ';')
            i = std::min(text.find('\n', i), text.size()) - 1;
        if (separators.find(c) != std::string_view::npos)
            continue;
        const std::size_t start = i;
        for (bool quoted = false;
             i < text.size() && (quoted || separators.find(text[i]) == std::string_view::npos);
             ++i) {
            if (text[i] == '\\' && i + 1 < text.size())
                ++i;
            else if (text[i] == '"')
                quoted = !quoted;
        }
        if (!take(text.substr(start, i - start)))
            return false;
        line += static_cast<std::size_t>(std::count(text.begin() + start, text.begin() + i, '\n'));
        --i; // the byte after the field is looked at next
    }
    return zone.serial_size != 0 ||
           fail(text.data() + (text.empty() ? 0 : text.size() - 1), "no SOA record");
}

namespace {

// Adds failure to failures, and returns false.
bool failed(std::vector<Failure>& failures, Failure failure) {
    failures.push_back(std::move(failure));
    return false;
}

// Reads the file at path whole, opened as a run opens what it reads, in room
// for a regular file's size. False after setting error.
bool read_file(const std::string& path, struct stat& st, std::string& text, std::string& error) {
    const int fd = open_input(path, st, error);
    if (fd >= 0 && S_ISREG(st.st_mode) && std::uint64_t(st.st_size) < text.max_size() / 2)
        text.reserve(static_cast<std::size_t>(st.st_size) + 4096);
    for (ssize_t n = fd < 0 ? 0 : 1; n != 0 && error.empty();) {
        const std::size_t held = text.size();
        text.resize(std::max(text.capacity(), held + 4096));
        n = read(fd, text.data() + held, text.size() - held);
        text.resize(held + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
        error = n < 0 && errno != EINTR ? std::strerror(errno) : "";
    }
    if (fd >= 0)
        close(fd);
    return fd >= 0 && error.empty();
}

// Describes the file that an $INCLUDE names, which is opened only when it is a
// regular file, to know that it can be read. False after setting error.
bool look_at(const std::string& path, struct stat& st, std::string& error) {
    const bool there = fstatat(AT_FDCWD, path.c_str(), &st, 0) == 0;
    error = !there ? std::strerror(errno) : S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : "";
    const int fd =
        error.empty() && S_ISREG(st.st_mode) ? open_input(path, st, error, O_NONBLOCK) : -1;
    if (fd >= 0)
        close(fd);
    if (!error.empty())
        error = "$INCLUDE " + path + ": " + error;
    return error.empty();
}

// The serial after `serial`: a date YYYYMMDDnn no later than today becomes
// the larger of itself plus one and today followed by 00.
std::uint32_t next_serial(std::uint32_t serial) {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    const auto today = static_cast<std::uint32_t>((tm.tm_year + 1900) * 10000 +
                                                  (tm.tm_mon + 1) * 100 + tm.tm_mday);
    using namespace std::chrono;
    const year_month_day date{year(static_cast<int>(serial / 1000000)), month(serial / 10000 % 100),
                              day(serial / 100 % 100)};
    const bool dated = serial >= 1000000000 && date.ok() && serial / 100 <= today;
    return dated ? std::max(serial + 1, today * 100) : serial + 1; // modulo 2^32
}

// What any change to a file's bytes or to the file at its name moves.
auto marks(const struct stat& s) {
    return std::tie(s.st_dev, s.st_ino, s.st_size, s.st_mtim.tv_sec, s.st_mtim.tv_nsec,
                    s.st_ctim.tv_sec, s.st_ctim.tv_nsec);
}

} // namespace

bool raise_serial(std::string_view path, std::optional<SerialChange>& raised,
                  std::vector<Failure>& failures) {
    const std::string zone_path(path);
    struct stat read_st {};
    std::string text;
    std::string error;
    if (!read_file(zone_path, read_st, text, error))
        return failed(failures, {zone_path, error});
    Zone zone;
    Failure fault;
    const bool usable = read_zone(path, text, zone, fault);
    bool newer = false;
    for (const auto& [name, line] : zone.includes) {
        struct stat st {};
        if (!look_at(name, st, error))
            return failed(failures, {zone_path + ":" + std::to_string(line), error});
        newer = newer || std::tie(st.st_mtim.tv_sec, st.st_mtim.tv_nsec) >
                             std::tie(read_st.st_mtim.tv_sec, read_st.st_mtim.tv_nsec);
    }
    if (!usable || !newer)
        return usable || failed(failures, fault);
    const SerialChange change{zone.serial, next_serial(zone.serial)};
    text.replace(zone.serial_at, zone.serial_size, std::to_string(change.to));
    // A FIFO or a device takes the text as it comes, and the file of a
    // descriptor is written over from where it was: neither is replaced whole.
    const Failure not_a_file{zone_path, "not a regular file named by its path: not replaced"};
    if (!S_ISREG(read_st.st_mode))
        return failed(failures, not_a_file);
    OutputFiles file;
    const std::string_view paths[] = {path};
    if (!file.open(paths, {}, failures))
        return false;
    if (file.way(0) == Way::direct)
        return failed(failures, not_a_file);
    // In pieces, of which the writer holds one at a time rather than a copy.
    constexpr std::size_t piece = 65536;
    for (std::size_t at = 0; at < text.size(); at += piece)
        file.writers()[0].put(std::string_view(text).substr(at, piece));
    if (!file.flush(failures))
        return false;
    // Last before it is replaced, so that an edit made since it was read stays.
    struct stat now {};
    if (stat(zone_path.c_str(), &now) != 0 || marks(now) != marks(read_st))
        return failed(failures, {zone_path, "changed while it was read: not replaced"});
    if (!file.put_in_place(failures))
        return false;
    raised = change;
    return true;
}

} // namespace hostzone
