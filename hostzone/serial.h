// The serial of a zone file: read from its SOA record, its includes looked
// at, and raised.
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

// A zone file read whole, and what read_zone() found in it.
struct ZoneFile {
    struct stat st {};
    std::string text;
    Zone zone;
    bool usable = false;
    Failure fault; // read_zone()'s, when not usable
};

// Reads the zone file at path; false after setting failure ("PATH: reason").
bool read_zone_file(const std::string& path, ZoneFile& file, Failure& failure);

// Why the file that an $INCLUDE line names cannot be read; empty when it can.
std::string include_fault(const std::string& name);

// The serial after serial, modulo 2^32: a date YYYYMMDDnn no later than today
// becomes the larger of itself plus one and today followed by 00.
std::uint32_t next_serial(std::uint32_t serial);

// Whether the file at path is not the one read, as st found it, or was
// changed since.
bool changed_since(const std::string& path, const struct stat& st);

// Raises the serial of the zone file at path, saying so on out: only the
// serial's digits change, and the file is replaced whole or not at all.
// False after adding a failure.
bool raise_serial(const std::string& path, hostutils::Writer& out, std::vector<Failure>& failures);

} // namespace hostzone
