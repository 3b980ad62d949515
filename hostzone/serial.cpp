// A zone file read as a master file as far as its serial needs: the serial of
// its SOA record and the files that its $INCLUDE lines name.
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
#include <string_view>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace hostzone {

namespace {

// Calls on_entry(fields) for each entry of a master file in turn: its fields
// as written, split at white space outside quotes, a backslash escaping the
// byte after it, parentheses joining lines and ";" beginning a comment.
template <typename OnEntry> void for_each_entry(std::string_view text, OnEntry on_entry) {
    constexpr std::string_view separators = " \t\r\n();";
    std::vector<std::string_view> fields;
    int depth = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        const char c = i < text.size() ? text[i] : '\n'; // the end ends the last entry
        if (c == '\n' && (depth == 0 || i == text.size()) && !fields.empty()) {
            on_entry(fields);
            fields.clear();
        }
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
        fields.push_back(text.substr(start, i - start));
        --i; // the byte after the field is looked at next
    }
}

// Opens a file that is no directory as a run opens what it reads, describes
// it and reads it into text unless that is null. False after setting error.
bool read_file(std::string_view path, struct stat& st, std::string* text, std::string& error) {
    int fd = -1;
    Failure failure;
    if (!open_input(path, fd, st, failure, text == nullptr ? O_NONBLOCK : 0)) {
        error = failure.reason;
        return false;
    }
    int error_number = S_ISDIR(st.st_mode) ? EISDIR : 0;
    for (ssize_t n = 1; text != nullptr && error_number == 0 && n != 0;) {
        const std::size_t held = text->size();
        text->resize(held + 64 * 1024);
        n = read(fd, text->data() + held, 64 * 1024);
        if (n < 0 && errno != EINTR)
            error_number = errno;
        text->resize(held + (n > 0 ? static_cast<std::size_t>(n) : 0));
    }
    close(fd);
    error = error_number != 0 ? std::strerror(error_number) : error;
    return error_number == 0;
}

// The serial after `serial`: a date YYYYMMDDnn no later than today becomes
// the larger of itself plus one and today followed by 00.
std::uint32_t raised(std::uint32_t serial) {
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
    return serial + 1; // by serial arithmetic, modulo 2^32
}

} // namespace

SerialChange raise_serial(const char* zone_file) {
    const std::string path = zone_file;
    std::string text;
    struct stat zone_st {};
    std::string error;
    if (!read_file(path, zone_st, &text, error))
        return {.failures = {{path, error}}};
    std::vector<Failure> failures; // the first problem, at the line of its field
    const auto report = [&](std::string_view field, const std::string& reason) {
        if (failures.empty())
            failures.push_back(
                {path + ":" + std::to_string(std::count(text.c_str(), field.data(), '\n') + 1),
                 reason});
    };
    bool newer = false;
    std::string_view serial;
    SerialChange change;
    for_each_entry(text, [&](const std::vector<std::string_view>& fields) {
        // Whether the entry begins with an owner or a directive, not white space.
        const bool owned = fields[0].data() == text.data() || fields[0].data()[-1] == '\n';
        if (owned && equal_ignoring_case(fields[0], "$INCLUDE")) {
            std::string name(fields.size() > 1 ? fields[1] : "");
            std::erase(name, '"');
            struct stat st {};
            if (!read_file(name, st, nullptr, error))
                return report(fields[0], "$INCLUDE " + name + ": " + error);
            newer = newer || std::tie(st.st_mtim.tv_sec, st.st_mtim.tv_nsec) >
                                 std::tie(zone_st.st_mtim.tv_sec, zone_st.st_mtim.tv_nsec);
        }
        // After the owner (or directive), a TTL (which begins with a digit, as
        // no type does) and a class, in either order.
        std::size_t type = owned ? 1 : 0;
        while (type < fields.size() &&
               ((fields[type][0] >= '0' && fields[type][0] <= '9') ||
                equal_ignoring_case(fields[type], "IN") ||
                equal_ignoring_case(fields[type], "CH") || equal_ignoring_case(fields[type], "HS")))
            ++type;
        if ((owned && fields[0].starts_with('$')) || !serial.empty() || type == fields.size() ||
            !equal_ignoring_case(fields[type], "SOA"))
            return;
        if (type + 3 >= fields.size())
            return report(fields[type], "SOA record without a serial");
        serial = fields[type + 3];
        const auto read = std::from_chars(serial.begin(), serial.end(), change.from);
        if (read.ec != std::errc() || read.ptr != serial.end())
            report(serial, std::string(serial) + ": serial is not a number from 0 to 4294967295");
    });
    if (serial.empty())
        report(std::string_view(text).substr(text.empty() ? 0 : text.size() - 1), "no SOA record");
    if (!failures.empty() || !newer)
        return {.failures = failures};
    change.to = raised(change.from);
    text.replace(static_cast<std::size_t>(serial.data() - text.data()), serial.size(),
                 std::to_string(change.to));
    OutputFiles file;
    const std::string_view paths[] = {path};
    if (file.open(paths, {}, failures)) {
        file.writers()[0].put(text);
        if (file.flush(failures) && file.put_in_place(failures))
            return change;
    }
    return {.failures = failures};
}

} // namespace hostzone
