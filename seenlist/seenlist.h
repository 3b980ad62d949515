// Listing of the user file: one line per user with the time last recorded.
#pragma once

#include "io.h"

#include <cstdint>
#include <span>
#include <string_view>

namespace seenlist {

struct ListOptions {
    bool verbose = false;                    // append each record's settings in words
    std::span<const std::string_view> names; // print only these users; all if empty
    bool escape_controls = false;            // write names and values as for a terminal
};

struct ListResult {
    long printed = 0;    // records printed
    int read_error = 0;  // error number of a failed read, else 0
    int write_error = 0; // error number of a failed write, else 0
};

// Lists the user records read from in onto out, one line each, and stops at
// the end of the input or at the first read or write error. Output is left in
// out's buffer for the caller to flush.
ListResult list_users(LineReader& in, Writer& out, const ListOptions& opts);

// Reads a decimal number the way strtol does (leading white space, a sign,
// digits), saturating at the limits of int64_t; 0 when there are no digits.
std::int64_t read_number(std::string_view text);

// Writes the local time of t in the form "Thu Jan  1 00:00:00 1970", or
// "(never/disconnected)" for 0, or "(invalid time)" when t has no local time.
void put_time(Writer& out, std::int64_t t);

// Writes text from the user file for a terminal: each control character (the
// bytes 0x00-0x1F but tab, 0x7F, and each byte of the UTF-8 forms of
// U+0080-U+009F) as \xHH with lower-case hex digits, a backslash as two, and
// every other byte as it is.
void put_escaped(Writer& out, std::string_view text);

// Writes the settings in words for the flags text of a record: the text after
// the record's first space, without the line end. With escape_controls, the
// values are written by put_escaped.
void put_settings(Writer& out, std::string_view flags, bool escape_controls);

} // namespace seenlist
