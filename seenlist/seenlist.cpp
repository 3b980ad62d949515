// A record is a line of the user file: the user name up to the first space,
// then the time last seen in seconds since the epoch, then the settings. Each
// record listed becomes a line of its own: the name, a tab, the time as local
// time, with -v the settings in words, and a line feed.
#include "seenlist.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdint>
#include <ctime>
#include <string_view>

namespace seenlist {

namespace {

char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Compares ignoring the case of ASCII letters only, whatever the locale.
bool equal_ignoring_case(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

bool selected(std::string_view name, std::span<const std::string_view> names) {
    return names.empty() || std::any_of(names.begin(), names.end(), [name](std::string_view n) {
               return equal_ignoring_case(name, n);
           });
}

bool is_c_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Reads a decimal number as strtoll does (leading white space, a sign,
// digits), saturating at the limits of int64_t; 0 when there are no digits.
std::int64_t read_number(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && is_c_space(text[i]))
        ++i;
    const bool negative = i < text.size() && text[i] == '-';
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        ++i;
    // The magnitude is read unsigned, so that INT64_MIN needs no special case.
    std::uint64_t magnitude = 0;
    if (std::from_chars(text.data() + i, text.data() + text.size(), magnitude).ec ==
        std::errc::result_out_of_range)
        magnitude = UINT64_MAX;
    constexpr auto max = static_cast<std::uint64_t>(INT64_MAX);
    if (negative)
        return magnitude > max ? INT64_MIN : -static_cast<std::int64_t>(magnitude);
    return magnitude > max ? INT64_MAX : static_cast<std::int64_t>(magnitude);
}

// Writes text from the user file for a terminal: each control character (the
// bytes 0x00-0x1F but tab, 0x7F, and each byte of the UTF-8 forms of
// U+0080-U+009F) as \xHH with lower-case hex digits, a backslash as two, and
// every other byte as it is.
void put_escaped(Writer& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    const auto put_hex = [&out](unsigned char c) {
        const char escape[] = {'\\', 'x', hex[c >> 4], hex[c & 0xf]};
        out.put(std::string_view(escape, sizeof escape));
    };
    std::size_t plain = 0; // start of the bytes not yet written
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const bool c1 = c == 0xc2 && i + 1 < text.size() &&
                        (static_cast<unsigned char>(text[i + 1]) & 0xe0) == 0x80;
        if ((c >= 0x20 || c == '\t') && c != 0x7f && c != '\\' && !c1)
            continue;
        out.put(text.substr(plain, i - plain));
        if (c == '\\') {
            out.put("\\\\");
        } else {
            put_hex(c);
            if (c1)
                put_hex(static_cast<unsigned char>(text[++i]));
        }
        plain = i + 1;
    }
    out.put(text.substr(plain));
}

// Output that is not to a terminal pays one test per name or value for the
// escaping, and no work per byte.
void put_text(Writer& out, std::string_view text, bool escape_controls) {
    if (escape_controls)
        put_escaped(out, text);
    else
        out.put(text);
}

void put_two_digits(char* p, int v) {
    p[0] = static_cast<char>('0' + v / 10);
    p[1] = static_cast<char>('0' + v % 10);
}

// Writes the local time of t as ctime does, without its line feed: "Thu Jan
// 1 00:00:00 1970", the day of the month padded with a blank. A time of 0
// is "(never/disconnected)", and one whose year does not fit in an int, so
// that ctime would fail, "(invalid time)".
void put_time(Writer& out, std::int64_t t) {
    if (t == 0) {
        out.put("(never/disconnected)");
        return;
    }
    const std::time_t tt = t;
    std::tm tm{};
    if (localtime_r(&tt, &tm) == nullptr || tm.tm_year > INT_MAX - 1900) {
        out.put("(invalid time)");
        return;
    }
    static constexpr char days[][4] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr char months[][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char buf[] = "Www Mmm dd hh:mm:ss ";
    std::copy_n(days[tm.tm_wday], 3, buf);
    std::copy_n(months[tm.tm_mon], 3, buf + 4);
    put_two_digits(buf + 8, tm.tm_mday);
    if (tm.tm_mday < 10)
        buf[8] = ' ';
    put_two_digits(buf + 11, tm.tm_hour);
    put_two_digits(buf + 14, tm.tm_min);
    put_two_digits(buf + 17, tm.tm_sec);
    out.put(std::string_view(buf, sizeof buf - 1));
    char year[12];
    out.put({year, std::to_chars(year, year + sizeof year, tm.tm_year + 1900).ptr});
}

// Writes the settings in words for the text after a record's first space,
// the time included: its digits mean nothing among the settings, and the
// minus sign of a negative time begins a value. With escape_controls, the
// values are written by put_escaped.
void put_settings(Writer& out, std::string_view text, bool escape_controls) {
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        switch (text[i]) {
        case 'A':
            out.put(" AreaPrompt");
            break;
        case 'N':
            out.put(" NetromPrompt");
            break;
        case 'P':
            out.put(" LineMode");
            break;
        case 'R':
            out.put(" ReplyTo");
            break;
        case 'X':
            out.put(" Xpert");
            break;
        case 'C':
            // The letter of the link is taken with the C, whatever it is.
            if (i + 1 == n)
                return;
            if (text[i + 1] == 'T')
                out.put(" via_Telnet");
            else if (text[i + 1] == 'N')
                out.put(" via_NetRom");
            else if (text[i + 1] == 'A')
                out.put(" via_AX.25");
            ++i;
            break;
        case 'M': {
            const std::int64_t more =
                std::clamp<std::int64_t>(read_number(text.substr(i + 1)), INT32_MIN, INT32_MAX);
            char digits[12];
            out.put(" More=");
            out.put({digits, std::to_chars(digits, digits + sizeof digits, more).ptr});
            // Only the character after the M is taken with it; the rest of
            // the number is then passed over as characters without meaning.
            if (i + 1 == n)
                return;
            ++i;
            break;
        }
        case '-': {
            // A dash, a letter and the value up to the next space.
            if (i + 1 == n)
                return;
            const std::size_t space = text.find(' ', i + 1);
            const std::size_t end = space == std::string_view::npos ? n : space;
            const std::string_view value = text.substr(i + 2, end - std::min(end, i + 2));
            const char letter = text[i + 1];
            const char* word = letter == 'h'   ? " Hbbs="
                               : letter == 'e' ? " ReplyTo="
                               : letter == 'n' ? " Name="
                                               : nullptr;
            if (word != nullptr && !value.empty()) {
                out.put(word);
                put_text(out, value, escape_controls);
            }
            i = end;
            break;
        }
        default:
            break;
        }
        ++i;
    }
}

} // namespace

ListResult list_users(LineReader& in, Writer& out, const ListOptions& opts) {
    ListResult result;
    std::string_view line;
    while (out.error() == 0 && in.next(line)) {
        const std::size_t space = line.find(' ');
        if (space == std::string_view::npos)
            continue;
        const std::string_view name = line.substr(0, space);
        if (!selected(name, opts.names))
            continue;
        ++result.printed;
        // A carriage return before the line feed, or at the very end of the
        // file, is no part of the record.
        std::string_view rest = line.substr(space + 1);
        if (!rest.empty() && rest.back() == '\r')
            rest.remove_suffix(1);
        put_text(out, name, opts.escape_controls);
        out.put("\t");
        put_time(out, read_number(rest));
        if (opts.verbose)
            put_settings(out, rest, opts.escape_controls);
        out.put("\n");
    }
    result.read_error = in.error();
    return result;
}

} // namespace seenlist
