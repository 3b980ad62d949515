// Listing of the user file: one line per user with the time last recorded.
#pragma once

#include "io.h"

#include <span>
#include <string_view>

namespace seenlist {

struct ListOptions {
    bool verbose = false;                    // append each record's settings in words
    bool sort = false;                       // most recent first, the lines kept in memory
    bool iso = false;                        // times in ISO 8601 with the offset from UTC
    bool escape_controls = false;            // write names and values as for a terminal
    std::span<const std::string_view> names; // list only these users; all if empty
};

struct ListResult {
    long selected = 0;  // records that the names let through
    int read_error = 0; // error number of a failed read, else 0
};

// Lists the user records read from in onto out, one line each, and stops at
// the end of the input, at a read error, or once out has failed. Output is
// left in out's buffer for the caller to flush.
ListResult list_users(LineReader& in, Writer& out, const ListOptions& opts);

} // namespace seenlist
