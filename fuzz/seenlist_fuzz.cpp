// Fuzz target for the user file listing. The first byte chooses verbose mode
// (bit 0), how many names follow (bits 1-2), one per line, the sorted listing
// (bit 3), ISO times (bit 4), and a number of days (bit 5, the days chosen by
// bits 6-7); the rest of the input is the user file. Besides the sanitizers,
// it checks that the output has one line per record that passes the name
// filter, in order, each starting with the record's user name and a tab; that
// the listing for a terminal holds no control characters and, unescaped, is
// that output; that the sorted listing holds the same lines; and that the
// listings with --before and with --since of the same days share no line,
// together are the listing with times as ctime writes them, and list as many
// records with ISO times.
#include "check.h"
#include "seenlist.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <strings.h>
#include <unistd.h>
#include <vector>

using fuzz::check;
using fuzz::contents;
using fuzz::memory_file;
using fuzz::split_lines;

namespace {

// Whether s holds a byte a terminal acts on, other than tab and line feed.
bool has_control(std::string_view s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7f)
            return true;
        if (c == 0xc2 && i + 1 < s.size() && (static_cast<unsigned char>(s[i + 1]) & 0xe0) == 0x80)
            return true;
    }
    return false;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Undoes the escapes of the listing for a terminal; a backslash that begins
// no escape fails the check.
std::string unescape(std::string_view s) {
    std::string plain;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\') {
            plain += s[i];
        } else if (i + 1 < s.size() && s[i + 1] == '\\') {
            plain += '\\';
            ++i;
        } else {
            check(i + 3 < s.size() && s[i + 1] == 'x');
            const int high = hex_digit(s[i + 2]);
            const int low = hex_digit(s[i + 3]);
            check(high >= 0 && low >= 0);
            plain += static_cast<char>(high * 16 + low);
            i += 3;
        }
    }
    return plain;
}

// Lists input with the options, through descriptors as the program does, and
// checks that nothing fails.
std::string list(std::string_view input, const seenlist::ListOptions& opts, long& printed,
                 bool escapes = false) {
    const int in = memory_file(input);
    const int out = memory_file("");
    hostutils::LineReader reader(in);
    hostutils::Writer writer(out, false, escapes);
    // A fixed now, so that a failing input fails again.
    constexpr std::int64_t now = 1'700'000'000;
    printed = seenlist::list_users(reader, writer, opts, now);
    check(writer.flush());
    check(reader.error() == 0);
    std::string listed = contents(out);
    close(in);
    close(out);
    return listed;
}

// Whether a user name equals a name from the command line as strcasecmp
// finds in the C locale; an argument holds no NUL, so a name with one equals
// none.
bool same_user(std::string_view name, std::string_view arg) {
    return name.size() == arg.size() && name.find('\0') == std::string_view::npos &&
           strncasecmp(name.data(), arg.data(), arg.size()) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    seenlist::ListOptions opts;
    opts.verbose = (data[0] & 1) != 0;
    opts.iso = (data[0] & 16) != 0;
    std::vector<std::string_view> names;
    for (int n = (data[0] >> 1) & 3; n > 0; --n) {
        const std::size_t nl = input.find('\n');
        std::string_view name = input.substr(0, nl);
        // A command-line argument ends at its first NUL.
        name = name.substr(0, name.find('\0'));
        names.push_back(name);
        input.remove_prefix(nl == std::string_view::npos ? input.size() : nl + 1);
    }
    opts.names = names;

    long printed = 0;
    const std::string out = list(input, opts, printed);
    long shown_printed = 0;
    const std::string shown = list(input, opts, shown_printed, true);
    check(shown_printed == printed);
    check(!has_control(shown));
    check(unescape(shown) == out);

    std::vector<std::string_view> expected;
    for (std::string_view line : split_lines(input)) {
        const std::size_t space = line.find(' ');
        if (space == std::string_view::npos)
            continue;
        const std::string_view name = line.substr(0, space);
        bool wanted = names.empty();
        for (std::string_view n : names)
            wanted = wanted || same_user(name, n);
        if (wanted)
            expected.push_back(name);
    }
    check(printed == static_cast<long>(expected.size()));
    check(out.empty() || out.back() == '\n');
    const std::vector<std::string_view> lines = split_lines(out);
    check(lines.size() == expected.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        check(!lines[i].empty());
        check(lines[i].substr(0, expected[i].size() + 1) == std::string(expected[i]) + '\t');
    }
    if ((data[0] & 8) != 0) {
        opts.sort = true;
        long sorted_printed = 0;
        const std::string sorted = list(input, opts, sorted_printed);
        check(sorted_printed == printed);
        std::vector<std::string_view> sorted_lines = split_lines(sorted);
        std::vector<std::string_view> file_order = lines;
        std::sort(sorted_lines.begin(), sorted_lines.end());
        std::sort(file_order.begin(), file_order.end());
        check(sorted_lines == file_order);
    }
    if ((data[0] & 32) != 0) {
        // Each record is either seen within the days or not: in the form of
        // ctime, lines that are the same have the same time text, and so the
        // same answer (the ISO form shows many times as "(invalid time)").
        constexpr std::int64_t days[] = {0, 1, 365, seenlist::max_days};
        opts = seenlist::ListOptions{.verbose = opts.verbose, .names = names};
        long plain_printed = 0;
        const std::string plain = list(input, opts, plain_printed);
        check(plain_printed == printed);
        opts.before_days = days[data[0] >> 6];
        long before_printed = 0;
        const std::string before = list(input, opts, before_printed);
        opts.before_days.reset();
        opts.since_days = days[data[0] >> 6];
        long since_printed = 0;
        const std::string since = list(input, opts, since_printed);
        check(before_printed + since_printed == printed);
        const std::vector<std::string_view> before_lines = split_lines(before);
        const std::vector<std::string_view> since_lines = split_lines(since);
        std::size_t b = 0;
        std::size_t s = 0;
        for (const std::string_view line : split_lines(plain)) {
            if (b < before_lines.size() && before_lines[b] == line)
                ++b;
            else if (s < since_lines.size() && since_lines[s] == line)
                ++s;
            else
                check(false);
        }
        check(b == before_lines.size() && s == since_lines.size());
        // Which records are in the period is a matter of their times, not of
        // the form that shows them.
        opts.iso = true;
        long iso_since_printed = 0;
        list(input, opts, iso_since_printed);
        opts.since_days.reset();
        opts.before_days = days[data[0] >> 6];
        long iso_before_printed = 0;
        list(input, opts, iso_before_printed);
        check(iso_since_printed == since_printed && iso_before_printed == before_printed);
    }
    return 0;
}
