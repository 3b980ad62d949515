// The serial of a zone file: read from its SOA record, and raised when a file
// that it includes is newer.
#pragma once

#include "paths.h"
#include "writer.h"

#include <cstdint>
#include <string>
#include <vector>

namespace hostzone {

// A zone file read as a master file as far as its serial needs.
struct Zone {
    struct Include {
        std::string path; // as its $INCLUDE line names it
        std::size_t line;
    };
    std::uint32_t serial = 0;  // of the first SOA record
    std::size_t serial_at = 0; // where its digits are in the text
    std::size_t serial_size = 0;
    std::vector<Include> includes;
};

// Reads text, the zone file at path. False after setting failure ("PATH:LINE")
// to its first problem; zone then holds the includes before it.
bool read_zone(std::string_view path, std::string_view text, Zone& zone, Failure& failure);

// Raises the serial of the zone file at path when a file that it includes is
// newer, saying so on out: only the serial's digits change, and the file is
// replaced whole or not at all. False after adding a failure.
bool raise_serial(const std::string& path, hostutils::Writer& out, std::vector<Failure>& failures);

} // namespace hostzone
