// Conversion of a host table into domain name records, and its check.
#pragma once

#include "io.h"
#include "network.h"

#include <memory>
#include <span>
#include <string_view>

namespace hostzone {

// What the options ask of a conversion.
struct ZoneOptions {
    std::string_view origin; // the zone's domain, without its final dot; empty: none
    bool loadable = false;   // copied lines become comments
    // The networks of the reverse files: the PTR record of an address goes
    // to the reverse file of the longest network that holds it, the
    // records file i takes being those of networks[i]. Empty: the one
    // reverse file takes every host of the zone.
    std::span<const Network> networks;
};

// Where a conversion writes: the records, the reverse records (empty: none)
// and standard error, which takes the echo and the reports of records left
// out, each report naming the host table by hosts_path.
struct Outputs {
    Writer& records;
    std::span<Writer> reverse;
    Writer& messages;
    std::string_view hosts_path;
};

// Converts every line of hosts, stopping at the end, at a read error (see
// hosts.error()) or at a write error on the records or the reverse records
// (see their error()). A failed echo does not stop the conversion. Output is
// left in the writers' buffers for the caller to flush. With loadable, the
// table is checked in the same pass; returns whether that check found a
// problem (warnings aside), when the records must not be put in place.
bool convert(LineReader& hosts, const ZoneOptions& options, const Outputs& out);

struct HostLine;

// The check of a host table, given its lines one after the other, each with
// what take_apart() made of it. It reports each problem on messages as
// "HOSTS:LINE: NAME: problem", and each warning and each name that the
// conversion leaves out for being outside origin (reports_outside: the
// conversion does not run and report them itself) without changing the
// outcome. What it keeps of each name and address grows with the table.
class Checker {
  public:
    Checker(std::string_view origin, Writer& messages, std::string_view hosts_path,
            bool reports_outside);
    Checker(const Checker&) = delete;
    Checker& operator=(const Checker&) = delete;
    ~Checker();

    void check_line(std::string_view line, const HostLine& h);
    bool found_problem() const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// Reads the whole host table and checks it, reporting the names outside
// origin too. Returns whether there was a problem (warnings aside).
bool check(LineReader& hosts, std::string_view origin, Writer& messages,
           std::string_view hosts_path);

// Writes "HOSTS:LINE: " to messages, which the report then follows.
void start_report(Writer& messages, std::string_view hosts_path, std::size_t line);

} // namespace hostzone
