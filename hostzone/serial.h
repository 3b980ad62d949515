// The serial of a zone file: read from its SOA record, and raised when the
// records that it includes changed.
#pragma once

#include "record_file.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hostzone {

// A zone file read as a master file as far as its serial needs.
struct Zone {
    struct Include {
        std::string path; // as its $INCLUDE line names it, from the working directory
        std::size_t line;
    };
    std::uint32_t serial = 0;  // of the first SOA record
    std::size_t serial_at = 0; // where its digits are in the text
    std::size_t serial_size = 0;
    std::vector<Include> includes;
};

// Reads text, the zone file at path. False after setting failure to its first
// problem ("PATH:LINE"); zone then holds the includes before it.
bool read_zone(std::string_view path, std::string_view text, Zone& zone, Failure& failure);

struct SerialChange {
    std::uint32_t from;
    std::uint32_t to;
};

// Raises the serial of the zone file at path, setting raised, when a file that
// it includes was modified later than it. Only the serial's digits change, and
// the zone file is replaced whole or not at all. False after adding a failure.
bool raise_serial(std::string_view path, std::optional<SerialChange>& raised,
                  std::vector<Failure>& failures);

} // namespace hostzone
