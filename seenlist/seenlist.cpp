#include "seenlist.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <cstring>
#include <ctime>

namespace seenlist {

namespace {

bool is_c_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Compares ignoring the case of ASCII letters only, whatever the locale.
bool equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i]))
            return false;
    return true;
}

bool selected(std::string_view name, std::span<const std::string_view> names) {
    return names.empty() || std::any_of(names.begin(), names.end(), [name](std::string_view n) {
               return equal_ignoring_case(name, n);
           });
}

// A record's text ends before its line end: the line feed is already gone, and
// a carriage return before it (or at the very end of the file) goes too.
std::string_view without_cr(std::string_view line) {
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return line;
}

// How many bytes from text[i] on put_escaped writes escaped: 1 for a control
// byte or a backslash, 2 for a C1 control in UTF-8, 0 for anything else.
std::size_t escaped_length(std::string_view text, std::size_t i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c < 0x20 && c != '\t') || c == 0x7f || c == '\\')
        return 1;
    if (c == 0xc2 && i + 1 < text.size()) {
        const auto next = static_cast<unsigned char>(text[i + 1]);
        if (next >= 0x80 && next <= 0x9f)
            return 2;
    }
    return 0;
}

// Output that is not to a terminal pays one test per name or value for the
// escaping, and no work per byte.
void put_text(Writer& out, std::string_view text, bool escape_controls) {
    if (escape_controls)
        put_escaped(out, text);
    else
        out.put(text);
}

template <typename Int> void put_int(Writer& out, Int v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.put(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
}

// "00" to "99" in turn: a look-up is cheaper than dividing by ten.
constexpr auto digit_pairs = [] {
    std::array<char, 200> pairs{};
    for (std::size_t i = 0; i < 100; ++i) {
        pairs[2 * i] = static_cast<char>('0' + i / 10);
        pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
    return pairs;
}();

// Writes v, 0 to 99, as two digits.
void put_two_digits(char* p, std::size_t v) {
    std::memcpy(p, &digit_pairs[2 * v], 2);
}

// Three letters each, copied by a fixed-size memcpy.
constexpr char day_names[] = "SunMonTueWedThuFriSat";
constexpr char month_names[] = "JanFebMarAprMayJunJulAugSepOctNovDec";

// What a byte of the settings begins; most bytes begin nothing.
enum class Setting : unsigned char {
    none,
    area_prompt,
    netrom_prompt,
    line_mode,
    reply_to,
    xpert,
    link,  // C and the letter of the link
    more,  // M and a number
    value, // a dash, a letter and the value up to the next space
};

constexpr auto settings = [] {
    std::array<Setting, 256> table{};
    table['A'] = Setting::area_prompt;
    table['N'] = Setting::netrom_prompt;
    table['P'] = Setting::line_mode;
    table['R'] = Setting::reply_to;
    table['X'] = Setting::xpert;
    table['C'] = Setting::link;
    table['M'] = Setting::more;
    table['-'] = Setting::value;
    return table;
}();

Setting setting_at(std::string_view flags, std::size_t i) {
    return settings[static_cast<unsigned char>(flags[i])];
}

// A number read from the front of a text, and the index after its digits.
struct Number {
    std::int64_t value;
    std::size_t end;
};

Number scan_number(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && is_c_space(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    // The magnitude is gathered unsigned, so that INT64_MIN needs no special
    // case. Eighteen digits cannot overflow, so they are gathered without a
    // test; only a longer number goes on to the loop that saturates.
    std::uint64_t v = 0;
    for (const std::size_t end = std::min(text.size(), i + 18); i < end; ++i) {
        const unsigned d = static_cast<unsigned char>(text[i]) - unsigned{'0'};
        if (d > 9)
            break;
        v = v * 10 + d;
    }
    const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
    const std::uint64_t cut = limit / 10;
    const std::uint64_t last = limit % 10;
    for (; i < text.size() && is_digit(text[i]); ++i) {
        auto d = static_cast<std::uint64_t>(text[i] - '0');
        v = (v > cut || (v == cut && d > last)) ? limit : v * 10 + d;
    }
    if (!negative)
        return {static_cast<std::int64_t>(v), i};
    return {v == limit ? INT64_MIN : -static_cast<std::int64_t>(v), i};
}

} // namespace

std::int64_t read_number(std::string_view text) {
    return scan_number(text).value;
}

void put_time(Writer& out, std::int64_t t) {
    if (t == 0) {
        out.put("(never/disconnected)");
        return;
    }
    std::time_t tt = t;
    std::tm tm{};
    // Like ctime, which fails when the year does not fit in an int.
    if (localtime_r(&tt, &tm) == nullptr || tm.tm_year > INT_MAX - 1900 || tm.tm_wday < 0 ||
        tm.tm_wday > 6 || tm.tm_mon < 0 || tm.tm_mon > 11) {
        out.put("(invalid time)");
        return;
    }
    // "Www Mmm dd hh:mm:ss " is 20 characters; the year follows, however
    // long, and the whole text goes out in one piece.
    char buf[20 + 11];
    std::memcpy(buf, day_names + 3 * static_cast<std::size_t>(tm.tm_wday), 3);
    buf[3] = ' ';
    std::memcpy(buf + 4, month_names + 3 * static_cast<std::size_t>(tm.tm_mon), 3);
    buf[7] = ' ';
    put_two_digits(buf + 8, static_cast<std::size_t>(tm.tm_mday));
    if (tm.tm_mday < 10)
        buf[8] = ' ';
    buf[10] = ' ';
    put_two_digits(buf + 11, static_cast<std::size_t>(tm.tm_hour));
    buf[13] = ':';
    put_two_digits(buf + 14, static_cast<std::size_t>(tm.tm_min));
    buf[16] = ':';
    put_two_digits(buf + 17, static_cast<std::size_t>(tm.tm_sec));
    buf[19] = ' ';
    const int year = tm.tm_year + 1900;
    if (year >= 1000 && year <= 9999) {
        const auto y = static_cast<unsigned>(year);
        put_two_digits(buf + 20, y / 100);
        put_two_digits(buf + 22, y % 100);
        out.put(std::string_view(buf, 24));
        return;
    }
    const char* end = std::to_chars(buf + 20, buf + sizeof buf, year).ptr;
    out.put(std::string_view(buf, static_cast<std::size_t>(end - buf)));
}

void put_escaped(Writer& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    std::size_t plain = 0; // start of the bytes not yet written
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t n = escaped_length(text, i);
        if (n == 0) {
            ++i;
            continue;
        }
        out.put(text.substr(plain, i - plain));
        for (const std::size_t end = i + n; i < end; ++i) {
            const auto c = static_cast<unsigned char>(text[i]);
            if (c == '\\') {
                out.put("\\\\");
            } else {
                const char escape[] = {'\\', 'x', hex[c >> 4], hex[c & 0xf]};
                out.put(std::string_view(escape, sizeof escape));
            }
        }
        plain = i;
    }
    out.put(text.substr(plain));
}

void put_settings(Writer& out, std::string_view flags, bool escape_controls) {
    const std::size_t n = flags.size();
    std::size_t i = 0;
    for (;;) {
        // Most bytes, the spaces among them, mean nothing and are passed over
        // with one look-up each.
        while (i < n && setting_at(flags, i) == Setting::none)
            ++i;
        if (i >= n)
            return;
        switch (setting_at(flags, i)) {
        case Setting::none: // not reached: the loop above stops at a setting
            ++i;
            break;
        case Setting::area_prompt:
            out.put(" AreaPrompt");
            ++i;
            break;
        case Setting::netrom_prompt:
            out.put(" NetromPrompt");
            ++i;
            break;
        case Setting::line_mode:
            out.put(" LineMode");
            ++i;
            break;
        case Setting::reply_to:
            out.put(" ReplyTo");
            ++i;
            break;
        case Setting::xpert:
            out.put(" Xpert");
            ++i;
            break;
        case Setting::link:
            // The link letter is consumed with the C, whatever it is.
            if (i + 1 >= n)
                return;
            switch (flags[i + 1]) {
            case 'T':
                out.put(" via_Telnet");
                break;
            case 'N':
                out.put(" via_NetRom");
                break;
            case 'A':
                out.put(" via_AX.25");
                break;
            default:
                break;
            }
            i += 2;
            break;
        case Setting::more: {
            std::int64_t v = read_number(flags.substr(i + 1));
            v = v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : v;
            out.put(" More=");
            put_int(out, static_cast<std::int32_t>(v));
            // Only the character after the M is consumed; the rest of the
            // number is then passed over as characters without meaning.
            if (i + 1 >= n)
                return;
            i += 2;
            break;
        }
        case Setting::value: {
            if (i + 1 >= n)
                return;
            const char letter = flags[i + 1];
            const std::size_t end = flags.find(' ', i + 1);
            const std::size_t value_end = end == std::string_view::npos ? n : end;
            std::string_view value;
            if (value_end > i + 2)
                value = flags.substr(i + 2, value_end - (i + 2));
            if (!value.empty()) {
                if (letter == 'h')
                    out.put(" Hbbs=");
                else if (letter == 'e')
                    out.put(" ReplyTo=");
                else if (letter == 'n')
                    out.put(" Name=");
                else
                    value = {};
                put_text(out, value, escape_controls);
            }
            if (end == std::string_view::npos)
                return;
            i = end + 1;
            break;
        }
        }
    }
}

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
        const std::string_view flags = without_cr(line.substr(space + 1));
        put_text(out, name, opts.escape_controls);
        out.put('\t');
        const Number time = scan_number(flags);
        put_time(out, time.value);
        // The white space, plus sign and digits of a time mean nothing among
        // the settings, so for a positive time, which has no minus sign to
        // begin a value, they are not read again.
        if (opts.verbose)
            put_settings(out, flags.substr(time.value > 0 ? time.end : 0), opts.escape_controls);
        out.put('\n');
    }
    result.read_error = in.error();
    result.write_error = out.error();
    return result;
}

} // namespace seenlist
