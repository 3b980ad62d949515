// The serial of a zone file, raised when the records that it includes changed.
#pragma once

#include "paths.h"

#include <cstdint>
#include <vector>

namespace hostzone {

// What raise_serial() did: raised the serial from `from` to `to`, left the
// zone file alone (from == to), or failed (a failure's path "ZONEFILE:LINE"
// or "ZONEFILE") and left it as it was.
struct SerialChange {
    std::uint32_t from = 0;
    std::uint32_t to = 0;
    std::vector<Failure> failures;
};

// Raises the serial of the zone file's SOA record when a file that one of its
// $INCLUDE lines names (from the working directory) was modified later than
// the zone file. Only the serial's digits change, and the zone file is
// replaced whole or not at all.
SerialChange raise_serial(const char* zone_file);

} // namespace hostzone
