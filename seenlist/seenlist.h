// Listing of the user file: one line per user with the time last recorded.
#pragma once

#include "io.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace seenlist {

constexpr std::int64_t seconds_per_day = 86400;
// The most days that a time can span.
constexpr std::int64_t max_days = INT64_MAX / seconds_per_day;

struct ListOptions {
    bool verbose = false;                    // append each record's settings in words
    bool sort = false;                       // most recent first, the lines kept in memory
    bool iso = false;                        // times in ISO 8601 with the offset from UTC
    bool escape_controls = false;            // write names and values as for a terminal
    std::span<const std::string_view> names; // list only these users; all if empty
    // List only the users whose time is more than this many days before now
    // and those with no time to show; at most max_days.
    std::optional<std::int64_t> before_days;
    // List only the users whose time is at most this many days before now,
    // or after it; at most max_days.
    std::optional<std::int64_t> since_days;
};

struct ListResult {
    long selected = 0;  // records that the names and the days let through
    int read_error = 0; // error number of a failed read, else 0
};

// Lists the user records read from in onto out, one line each, and stops at
// the end of the input, at a read error, or once out has failed; now is the
// time the days are counted back from. A sorted listing is written only when
// the whole input was read. Output is left in out's buffer for the caller to
// flush.
ListResult list_users(LineReader& in, Writer& out, const ListOptions& opts, std::int64_t now);

} // namespace seenlist
