// The conversion of a host table into domain name records, with the reports
// on the table and, where asked, its check.
#pragma once

#include "lines.h"
#include "network.h"
#include "writer.h"

#include <cstddef>
#include <span>
#include <string_view>

namespace hostzone {
using hostutils::LineReader;
using hostutils::Writer;

struct ZoneOptions {
    std::string_view origin; // the zone's domain, without its final dots; empty: none
    bool loadable = false;   // copied lines become comments
    bool check = false;      // check the records (--check and --loadable)
    bool strict = false;     // every warning is a problem; a final dot marks a name outside
    bool echo = true;        // echo the table (neither --check nor --quiet)
    // PTR records are made: with networks, an address's to reverse file i of the
    // longest networks[i] holding it; without, those of the zone's hosts to the one file.
    bool reverse = false;
    std::span<const Network> networks;
};

struct Outputs {
    std::span<Writer> records; // the record file, then the reverse files; none with --check
    Writer& messages;          // the echo and the reports
    std::string_view hosts_path;
};

// Converts hosts up to its end, a read error (hosts.error()) or a record writer's
// error, leaving the output in the writers' buffers. Returns the problems found.
std::size_t convert(LineReader& hosts, const ZoneOptions& options, const Outputs& out);

} // namespace hostzone
