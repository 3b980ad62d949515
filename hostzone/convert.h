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

// What the options ask of a run.
struct ZoneOptions {
    std::string_view origin; // the zone's domain, without its final dots; empty: none
    bool loadable = false;   // copied lines become comments
    bool check = false;      // check the records (--check and --loadable)
    bool echo = true;        // echo the table (neither --check nor --quiet)
    // PTR records are made. With networks, that of an address goes to
    // reverse file i of the longest networks[i] that holds it; without, the
    // one reverse file takes every host of the zone.
    bool reverse = false;
    std::span<const Network> networks;
};

// Where a run writes: the records and the reverse records (none with
// --check), and standard error, which takes the echo and the reports.
struct Outputs {
    std::span<Writer> records; // the record file, then the reverse files; empty: none written
    Writer& messages;
    std::string_view hosts_path;
};

// Reads every line of hosts, stopping at the end, at a read error (see
// hosts.error()) or at a write error on an output (see its error()): each
// line's records are written when out has writers, checked when options
// ask, and the line echoed when they ask. A failed echo does not stop the
// run. Output is left in the writers' buffers for the caller to flush.
// Returns the number of problems found.
std::size_t convert(LineReader& hosts, const ZoneOptions& options, const Outputs& out);

} // namespace hostzone
