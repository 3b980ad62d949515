// The listing of the user file: one line per user with the time last
// recorded, read whole from a LineReader and written to a Writer.
#pragma once

#include "lines.h"
#include "writer.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace seenlist {

// The most days that a time can span.
constexpr std::int64_t max_days = INT64_MAX / 86400;

struct ListOptions {
    bool verbose = false;                    // append each record's settings in words
    bool sort = false;                       // most recent first, the lines kept in memory
    bool iso = false;                        // times in ISO 8601 with the offset from UTC
    std::span<const std::string_view> names; // list only these users; all if empty
    // At most max_days: only the users whose time is more than before_days
    // days before now, or who have none; those at most since_days before, or after.
    std::optional<std::int64_t> before_days;
    std::optional<std::int64_t> since_days;
};

// Lists the records of in onto out, names and values escaped as out escapes,
// and returns how many; days count back from now, at or after 1970. It stops
// at the end, a read error (in.error()) or once out has failed; a sorted
// listing is put only when the whole input was read. out is left to flush.
long list_users(hostutils::LineReader& in, hostutils::Writer& out, const ListOptions& opts,
                std::int64_t now);

} // namespace seenlist
