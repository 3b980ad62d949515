// The listing: a record is a line of the user file, the user name up to the
// first space, then the time last seen in seconds since the epoch, then the
// settings. Each record listed becomes a line: the name, a tab, the time as
// local time, with -v the settings in words. With --sort the lines are kept
// until the end of the input and then written most recent first.
#include "seenlist.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <iterator>
#include <new>
#include <unistd.h>
#include <vector>

namespace seenlist {

bool LineReader::next(std::string_view& line) {
    for (;;) {
        const char* start = buf_.get() + begin_;
        const std::size_t held = end_ - begin_;
        // A long line is searched once, however many reads it takes.
        const auto* nl =
            static_cast<const char*>(std::memchr(start + scanned_, '\n', held - scanned_));
        // The last line may have no line feed of its own.
        if (nl != nullptr || (eof_ && held > 0)) {
            line = std::string_view(start,
                                    nl != nullptr ? static_cast<std::size_t>(nl - start) : held);
            begin_ = std::min(begin_ + line.size() + 1, end_);
            scanned_ = 0;
            return true;
        }
        scanned_ = held;
        if (eof_ || !fill())
            return false;
    }
}

// Reads more bytes after those held, moved to the start of the buffer, which
// doubles when they fill it. False on a read error, or with ENOMEM when a
// line outgrows the memory; the end of the input only sets eof_.
bool LineReader::fill() {
    std::memmove(buf_.get(), buf_.get() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
    if (end_ == size_) {
        std::unique_ptr<char[]> buf(new (std::nothrow) char[2 * size_]);
        if (!buf) {
            error_ = ENOMEM;
            return false;
        }
        std::memcpy(buf.get(), buf_.get(), end_);
        buf_ = std::move(buf);
        size_ *= 2;
    }
    ssize_t n = 0;
    while ((n = ::read(fd_, buf_.get() + end_, size_ - end_)) < 0 && errno == EINTR) {
    }
    if (n < 0) {
        error_ = errno;
        return false;
    }
    end_ += static_cast<std::size_t>(n);
    eof_ = n == 0;
    return true;
}

// Writes all that is held, unless a write has failed before.
bool Writer::flush() {
    std::string_view unwritten = held_;
    while (error_ == 0 && !unwritten.empty()) {
        const ssize_t n = ::write(fd_, unwritten.data(), unwritten.size());
        if (n >= 0)
            unwritten.remove_prefix(static_cast<std::size_t>(n));
        else if (errno != EINTR)
            error_ = errno;
    }
    held_.clear();
    return error_ == 0;
}

namespace {

// Whether name is one of names, ignoring the case of ASCII letters only,
// whatever the locale; any name is when there are none.
bool selected(std::string_view name, std::span<const std::string_view> names) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; };
    return names.empty() || std::any_of(names.begin(), names.end(), [&](std::string_view n) {
               return std::equal(name.begin(), name.end(), n.begin(), n.end(),
                                 [&](char x, char y) { return lower(x) == lower(y); });
           });
}

// Reads a decimal number as strtoll does (leading white space, a sign,
// digits), saturating at the limits of int64_t; 0 when there are no digits.
std::int64_t read_number(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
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

// Appends text from the user file as for a terminal: each control character
// (0x00-0x1F but tab, 0x7F, and each byte of the UTF-8 forms of U+0080-U+009F)
// as \xHH in lower-case hex, a backslash as two, other bytes as they are.
void put_escaped(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    const auto put_hex = [&out](unsigned char c) {
        out.append("\\x").append(1, hex[c >> 4]).append(1, hex[c & 0xf]);
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const bool c1 = c == 0xc2 && i + 1 < text.size() &&
                        (static_cast<unsigned char>(text[i + 1]) & 0xe0) == 0x80;
        if (c == '\\') {
            out += "\\\\";
        } else if (c1) {
            put_hex(c);
            put_hex(static_cast<unsigned char>(text[++i]));
        } else if ((c < 0x20 && c != '\t') || c == 0x7f) {
            put_hex(c);
        } else {
            out += text[i];
        }
    }
}

// Apart from put_escaped, so that this is inlined: a call for every name and
// value would slow the listing.
void put_text(std::string& out, std::string_view text, bool escape_controls) {
    if (escape_controls)
        put_escaped(out, text);
    else
        out += text;
}

// Writes v, 0 to 99, as two digits.
void put_two_digits(char* p, int v) {
    p[0] = static_cast<char>('0' + v / 10);
    p[1] = static_cast<char>('0' + v % 10);
}

// Appends tm as ctime does, without its line feed: "Thu Jan  1 00:00:00 1970".
// The time forms are made by hand: strftime costs more than the local time
// itself, and the listing of a large user file is to stay as fast as it was.
void put_ctime_form(std::string& out, const std::tm& tm) {
    static constexpr char days[][4] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr char months[][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char buf[20 + 11] = "Www Mmm dd hh:mm:ss ";
    std::copy_n(days[tm.tm_wday], 3, buf);
    std::copy_n(months[tm.tm_mon], 3, buf + 4);
    put_two_digits(buf + 8, tm.tm_mday);
    if (tm.tm_mday < 10)
        buf[8] = ' ';
    put_two_digits(buf + 11, tm.tm_hour);
    put_two_digits(buf + 14, tm.tm_min);
    put_two_digits(buf + 17, tm.tm_sec);
    out.append(buf, std::to_chars(buf + 20, std::end(buf), tm.tm_year + 1900).ptr);
}

// Appends the moment t, whose local time is local, in ISO 8601 with the
// offset from UTC: "2023-11-15T01:13:20+01:00". An offset with seconds, as
// local mean time had before time zones, is cut to whole minutes and the
// time shown is the moment t at that offset. False, with nothing appended,
// when the year at that offset lies outside 0000-9999, which the form holds.
bool put_iso_form(std::string& out, std::int64_t t, std::tm local) {
    const long offset = local.tm_gmtoff / 60 * 60;
    if (offset != local.tm_gmtoff) {
        const std::time_t shown = t + offset;
        gmtime_r(&shown, &local);
    }
    const long year = local.tm_year + 1900L;
    if (year < 0 || year > 9999)
        return false;
    char buf[] = "yyyy-mm-ddThh:mm:ss+hh:mm";
    put_two_digits(buf, static_cast<int>(year / 100));
    put_two_digits(buf + 2, static_cast<int>(year % 100));
    put_two_digits(buf + 5, local.tm_mon + 1);
    put_two_digits(buf + 8, local.tm_mday);
    put_two_digits(buf + 11, local.tm_hour);
    put_two_digits(buf + 14, local.tm_min);
    put_two_digits(buf + 17, local.tm_sec);
    buf[19] = offset < 0 ? '-' : '+';
    put_two_digits(buf + 20, static_cast<int>(std::abs(offset) / 3600));
    put_two_digits(buf + 23, static_cast<int>(std::abs(offset) / 60 % 60));
    out.append(buf, sizeof buf - 1);
    return true;
}

// The words of the settings by the byte that stands for each: a flag alone,
// a link after a C, a value after a dash. Every character of the settings
// is looked up; a search for each would keep -v on a large user file from
// staying as fast as it has been.
using Words = std::array<std::string_view, 256>;
constexpr Words by_byte(std::string_view codes, std::initializer_list<std::string_view> words) {
    Words table{};
    for (std::size_t k = 0; const std::string_view word : words)
        table[static_cast<unsigned char>(codes[k++])] = word;
    return table;
}
constexpr Words flag_words =
    by_byte("ANPRX", {" AreaPrompt", " NetromPrompt", " LineMode", " ReplyTo", " Xpert"});
constexpr Words link_words = by_byte("TNA", {" via_Telnet", " via_NetRom", " via_AX.25"});
constexpr Words value_words = by_byte("hen", {" Hbbs=", " ReplyTo=", " Name="});

// Appends the settings in words for the text after a record's first space,
// the time included (the minus sign of a negative time begins a value): a
// flag is one letter; a C and the letter after it a link; an M and the
// character after it a number, read from there on; a dash, a letter and the
// text up to the next space a value. Other characters stand for nothing.
void put_settings(std::string& out, std::string_view text, bool escape_controls) {
    const auto word_of = [](const Words& words, char c) {
        return words[static_cast<unsigned char>(c)];
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool last = i + 1 == text.size();
        if (c == 'C' && !last) {
            out += word_of(link_words, text[++i]);
        } else if (c == 'M') {
            const std::int64_t more =
                std::clamp<std::int64_t>(read_number(text.substr(i + 1)), INT32_MIN, INT32_MAX);
            char digits[12];
            out += " More=";
            out.append(digits, std::to_chars(digits, std::end(digits), more).ptr);
            i += last ? 0 : 1;
        } else if (c == '-' && !last) {
            const std::size_t end = std::min(text.find(' ', i + 1), text.size());
            const std::string_view value = text.substr(i + 2, end - std::min(end, i + 2));
            const std::string_view word = word_of(value_words, text[i + 1]);
            if (!word.empty() && !value.empty()) {
                out += word;
                put_text(out, value, escape_controls);
            }
            i = end;
        } else if (const std::string_view flag = word_of(flag_words, c); !flag.empty()) {
            out += flag;
        }
    }
}

// A record: its user name, the text after its first space, and its time.
struct Record {
    std::string_view name, rest;
    std::int64_t time = 0;
    bool timed = false; // a time other than 0 with a local time, which is then in local
    std::tm local{};
};

// Appends the output line of a record: the name, a tab, the time text, with
// -v the settings in words, and a line feed.
void put_record(std::string& out, const Record& r, const ListOptions& opts) {
    put_text(out, r.name, opts.escape_controls);
    out += '\t';
    if (!r.timed)
        out += r.time == 0 ? "(never/disconnected)" : "(invalid time)";
    else if (!opts.iso)
        put_ctime_form(out, r.local);
    else if (!put_iso_form(out, r.time, r.local))
        out += "(invalid time)";
    if (opts.verbose)
        put_settings(out, r.rest, opts.escape_controls);
    out += '\n';
}

// The lines of a sorted listing, kept until the input ends.
class SortedLines {
  public:
    void add(const Record& r, const ListOptions& opts) {
        const std::size_t begin = text_.size();
        put_record(text_, r, opts);
        (r.timed ? timed_ : untimed_).push_back({r.time, begin, text_.size() - begin});
    }

    // Writes the lines with a time most recent first, those of equal times
    // in the order of the file, and then those without a time in that order.
    void write(Writer& out) {
        std::stable_sort(timed_.begin(), timed_.end(),
                         [](const Line& a, const Line& b) { return a.time > b.time; });
        write(out, timed_);
        write(out, untimed_);
    }

  private:
    struct Line {
        std::int64_t time;
        std::size_t begin; // where the line is in text_
        std::size_t size;
    };

    void write(Writer& out, const std::vector<Line>& lines) const {
        for (const Line& line : lines) {
            out.text().append(text_, line.begin, line.size);
            out.written();
        }
    }

    std::string text_; // the lines one after another, in the order of the file
    std::vector<Line> timed_, untimed_;
};

} // namespace

ListResult list_users(LineReader& in, Writer& out, const ListOptions& opts, std::int64_t now) {
    // The period, from since to before: the moment days before now, or
    // INT64_MIN when that lies before any time. No time with a local time is
    // as late as INT64_MAX, so that without --before every time is in it.
    // Whether a record is in it is a matter of its time alone, whatever form
    // shows the time.
    const auto days_before = [now](std::int64_t days) {
        std::int64_t moment = 0;
        return __builtin_sub_overflow(now, days * seconds_per_day, &moment) ? INT64_MIN : moment;
    };
    const std::int64_t since = opts.since_days ? days_before(*opts.since_days) : INT64_MIN;
    const std::int64_t before = opts.before_days ? days_before(*opts.before_days) : INT64_MAX;
    ListResult result;
    SortedLines sorted;
    std::string_view line;
    while (out.error() == 0 && in.next(line)) {
        // A carriage return before the line feed, or at the very end of the
        // file, is no part of the record.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        const std::size_t space = line.find(' ');
        if (space == std::string_view::npos)
            continue;
        Record r;
        r.name = line.substr(0, space);
        if (!selected(r.name, opts.names))
            continue;
        r.rest = line.substr(space + 1);
        r.time = read_number(r.rest);
        // A time has no local time when localtime_r fails or its year does
        // not fit in an int, as ctime needs.
        const std::time_t t = r.time;
        r.timed = r.time != 0 && localtime_r(&t, &r.local) != nullptr &&
                  r.local.tm_year <= INT_MAX - 1900;
        if (r.timed ? r.time < since || r.time >= before : opts.since_days.has_value())
            continue;
        if (!opts.sort) {
            put_record(out.text(), r, opts);
            out.written();
        } else {
            try {
                sorted.add(r, opts);
            } catch (const std::bad_alloc&) {
                // Records that do not fit in memory are a failure to read the
                // file like a line that does not.
                result.read_error = ENOMEM;
                break;
            }
        }
        ++result.selected;
    }
    if (result.read_error == 0)
        result.read_error = in.error();
    // The records kept so far would look like the whole answer.
    if (opts.sort && result.read_error == 0)
        sorted.write(out);
    return result;
}

} // namespace seenlist
