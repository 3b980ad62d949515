// The listing: a record is a line of the user file, the user name up to the
// first space, the time last seen in seconds since the epoch, the settings.
// Each record listed becomes a line: the name, a tab, the local time, with -v
// the settings in words. With --sort the records are kept to the end.
#include "seenlist.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <strings.h>
#include <vector>

namespace seenlist {

namespace {

using hostutils::Writer;

// Whether name is one of names, ignoring the case of ASCII letters only (in
// the C locale, which seenlist keeps); any name is when there are none.
bool selected(std::string_view name, std::span<const std::string_view> names) {
    return names.empty() || std::any_of(names.begin(), names.end(), [name](std::string_view n) {
               return n.size() == name.size() && strncasecmp(n.data(), name.data(), n.size()) == 0;
           });
}

// Reads a decimal number as strtoll does (leading white space, a sign,
// digits), saturating at the limits of int64_t; 0 when there are no digits.
std::int64_t read_number(std::string_view text) {
    // strtoll reads up to a NUL, which text lacks: it reads a copy.
    const auto end = std::find_if_not(text.begin(), text.end(), [](char c) {
        return c == ' ' || (c >= '\t' && c <= '\r') || c == '+' || c == '-' ||
               (c >= '0' && c <= '9');
    });
    return std::strtoll(std::string(text.begin(), end).c_str(), nullptr, 10);
}

struct Record {
    std::string_view name, rest;
    std::int64_t time = 0;
    bool timed = false; // a time other than 0 with a local time, which is then in local
    std::tm local{};
};

// Reads the record of a line, less a carriage return that ends it; false for
// a line without a space, which is none, and for a user not selected.
bool read_record(std::string_view line, const ListOptions& opts, Record& r) {
    if (line.ends_with('\r'))
        line.remove_suffix(1);
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos || !selected(line.substr(0, space), opts.names))
        return false;
    r.name = line.substr(0, space);
    r.rest = line.substr(space + 1);
    r.time = read_number(r.rest);
    // No local time either when its year does not fit in an int.
    const std::time_t t = r.time;
    r.timed =
        r.time != 0 && localtime_r(&t, &r.local) != nullptr && r.local.tm_year <= INT_MAX - 1900;
    return true;
}

// Puts the time as ctime does, without its line feed: "Thu Jan  1 00:00:00
// 1970". Made by hand: with strftime, which takes more than the local time
// itself, seenlist -v on 1,000 lines takes more than 1.4 times its floor.
void put_ctime_form(Writer& out, const std::tm& tm) {
    char text[] = "Www Mmm dd hh:mm:ss -2147481748"; // room for the longest year
    const auto two_digits = [&text](int at, int v) {
        text[at] = static_cast<char>('0' + v / 10);
        text[at + 1] = static_cast<char>('0' + v % 10);
    };
    std::copy_n(&"SunMonTueWedThuFriSat"[std::size_t{3} * tm.tm_wday], 3, text);
    std::copy_n(&"JanFebMarAprMayJunJulAugSepOctNovDec"[std::size_t{3} * tm.tm_mon], 3, text + 4);
    two_digits(8, tm.tm_mday);
    if (tm.tm_mday < 10)
        text[8] = ' ';
    two_digits(11, tm.tm_hour);
    two_digits(14, tm.tm_min);
    two_digits(17, tm.tm_sec);
    out.put(std::string_view(text,
                             std::to_chars(text + 20, text + sizeof text, tm.tm_year + 1900).ptr));
}

// Puts the moment t, whose local time is local, as "2023-11-15T01:13:20+01:00".
// An offset with seconds (local mean time) is cut to whole minutes, and the
// time shown is t at that offset. False, with nothing put, for a year there
// outside 0000-9999, which the form holds.
bool put_iso_form(Writer& out, std::int64_t t, std::tm local) {
    const long offset = local.tm_gmtoff / 60 * 60;
    if (offset != local.tm_gmtoff) {
        const std::time_t shown = t + offset;
        gmtime_r(&shown, &local);
        local.tm_gmtoff = offset;
    }
    if (local.tm_year < -1900 || local.tm_year > 9999 - 1900)
        return false;
    // "%F" pads no year below 1000, and ISO C++ has no flag that would.
    char text[32];
    const auto year =
        static_cast<std::size_t>(std::snprintf(text, sizeof text, "%04d", local.tm_year + 1900));
    const std::size_t n =
        year + std::strftime(text + year, sizeof text - year, "-%m-%dT%T%z", &local);
    out.put({std::string_view(text, n - 2), ":", std::string_view(text + n - 2, 2)});
    return true;
}

// The words of a flag, of a link after a C, and of a value after a dash;
// empty for a character that stands for none.
std::string_view flag_word(char c) {
    switch (c) {
    case 'A':
        return " AreaPrompt";
    case 'N':
        return " NetromPrompt";
    case 'P':
        return " LineMode";
    case 'R':
        return " ReplyTo";
    case 'X':
        return " Xpert";
    default:
        return {};
    }
}

std::string_view link_word(char c) {
    switch (c) {
    case 'T':
        return " via_Telnet";
    case 'N':
        return " via_NetRom";
    case 'A':
        return " via_AX.25";
    default:
        return {};
    }
}

std::string_view value_word(char c) {
    switch (c) {
    case 'h':
        return " Hbbs=";
    case 'e':
        return " ReplyTo=";
    case 'n':
        return " Name=";
    default:
        return {};
    }
}

// Puts the settings in words for the text after a record's first space, the
// time included (a minus sign begins a value): a flag is one letter; a C and
// the letter after it a link; an M and the character after it a number read
// from there; a dash, a letter and the text up to a space a value.
void put_settings(Writer& out, std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool last = i + 1 == text.size();
        if (text[i] == 'C' && !last) {
            out.put(link_word(text[++i]));
        } else if (text[i] == 'M') {
            const std::int64_t more = read_number(text.substr(i + 1));
            out.put(
                {" More=", std::to_string(std::clamp<std::int64_t>(more, INT32_MIN, INT32_MAX))});
            ++i;
        } else if (text[i] == '-' && !last) {
            const std::size_t end = std::min(text.find(' ', i + 1), text.size());
            const std::string_view value = text.substr(i + 2, end - std::min(end, i + 2));
            if (!value_word(text[i + 1]).empty() && !value.empty()) {
                out.put(value_word(text[i + 1]));
                out.put_escaped(value);
            }
            i = end;
        } else if (!flag_word(text[i]).empty()) {
            out.put(flag_word(text[i]));
        }
    }
}

void put_record(Writer& out, const Record& r, const ListOptions& opts) {
    out.put_escaped(r.name);
    out.put("\t");
    if (!r.timed)
        out.put(r.time == 0 ? "(never/disconnected)" : "(invalid time)");
    else if (!opts.iso)
        put_ctime_form(out, r.local);
    else if (!put_iso_form(out, r.time, r.local))
        out.put("(invalid time)");
    if (opts.verbose)
        put_settings(out, r.rest);
    out.end_line();
}

} // namespace

long list_users(hostutils::LineReader& in, Writer& out, const ListOptions& opts, std::int64_t now) {
    // The period, from since to before: no time with a local time is as late
    // as INT64_MAX. A record is in it by its time alone, whatever its form.
    const std::int64_t since = opts.since_days ? now - *opts.since_days * 86400 : INT64_MIN;
    const std::int64_t before = opts.before_days ? now - *opts.before_days * 86400 : INT64_MAX;
    // With --sort, the lines of the records listed, and where each is.
    struct Kept {
        std::int64_t time; // INT64_MIN for none, earlier than any local time
        std::size_t begin, size;
    };
    std::string kept_lines;
    std::vector<Kept> kept;
    long listed = 0;
    Record r;
    std::string_view line;
    while (out.error() == 0 && in.next(line)) {
        if (!read_record(line, opts, r) ||
            (r.timed ? r.time < since || r.time >= before : opts.since_days.has_value()))
            continue;
        if (opts.sort) {
            kept.push_back({r.timed ? r.time : INT64_MIN, kept_lines.size(), line.size()});
            kept_lines += line;
        } else {
            put_record(out, r, opts);
        }
        ++listed;
    }
    // Sorted, the records kept so far would look like the whole answer.
    if (!opts.sort || in.error() != 0)
        return listed;
    // Most recent first, and then those without a time, each in file order.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const Kept& a, const Kept& b) { return a.time > b.time; });
    for (const Kept& k : kept) {
        read_record(std::string_view(kept_lines).substr(k.begin, k.size), opts, r);
        put_record(out, r, opts);
    }
    return listed;
}

} // namespace seenlist
