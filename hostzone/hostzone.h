// Conversion of a host table into domain name records, and its check.
#pragma once

#include "lines.h"
#include "writer.h"
#include "network.h"
#include "table.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory_resource>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace hostzone {
using hostutils::LineReader;
using hostutils::Writer;

// What the options ask of a run.
struct ZoneOptions {
    std::string_view origin; // the zone's domain, without its final dot; empty: none
    bool loadable = false;   // copied lines become comments
    bool check = false;      // check the records (--check and --loadable)
    bool echo = true;        // echo the table (neither --check nor --quiet)
    // PTR records are made. With networks, that of an address goes to
    // reverse file i of the longest networks[i] that holds it; without, the
    // one reverse file takes every host of the zone.
    bool reverse = false;
    std::span<const Network> networks;
    std::size_t table_size = 0; // in bytes, for the check to set memory aside; 0: unknown
};

// The records that one host line gives, as decide() in hostzone.cpp makes
// them, for the writing and the check.
struct LineRecords {
    std::string_view canonical;  // the name of the address record
    std::string_view alias;      // empty when the line has one name
    bool address_record = false; // canonical IN A/AAAA address; false: not in DOMAIN
    bool alias_record = false;   // alias IN CNAME canonical
    bool alias_outside = false;  // the alias is left out, not in DOMAIN
    bool reverse_wanted = false; // a PTR record is made when the address reads
    // Whether the address field reads, into address; looked at only where
    // the check or a PTR record needs it.
    bool is_address = false;
    Address address;
    std::size_t reverse_file = std::string_view::npos; // the PTR record's; npos: none
};

// How a report counts: a problem makes the run fail; a warning, such as a
// note of what the conversion leaves out, does not.
enum class Weight { problem, warning };

// Writes the reports on the table to messages, each as "HOSTS:LINE: " and
// its pieces, escaped as the table's text is, and counts the problems.
class Reports {
  public:
    Reports(Writer& messages, std::string_view hosts_path)
        : messages_(messages), hosts_path_(hosts_path) {}

    void report(Weight weight, std::size_t line, std::initializer_list<std::string_view> pieces);
    std::size_t problems() const { return problems_; }

  private:
    Writer& messages_;
    std::string_view hosts_path_;
    std::size_t problems_ = 0;
};

// The check of a host table's records, given each line with what decide()
// made of it: what a name server would refuse or misread, reported at once,
// and the names and addresses that the table gives more than once, reported
// at the end in the order of the lines. What it keeps grows with the table.
class Checker {
  public:
    Checker(std::string_view origin, std::size_t table_size, Reports& reports);
    ~Checker();

    void check_line(std::size_t line_number, std::string_view line, const HostLine& h,
                    const LineRecords& records);
    void report_conflicts();

  private:
    struct NameUse;
    struct HeldReport;
    void hold(std::uint32_t line, int order, Weight weight,
              std::initializer_list<std::string_view> pieces, std::uint32_t other_line);
    void hold_address_conflicts();
    void hold_name_conflicts();

    std::string_view origin_;
    Reports& reports_;
    std::array<std::uint64_t, 2> hash_key_{}; // drawn at each run
    std::string key_;                         // the last key made
    // The texts of the names and addresses of the uses.
    std::pmr::monotonic_buffer_resource texts_;
    std::vector<NameUse> names_;
    std::vector<HeldReport> held_;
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
// line's records are written when out has writers, checked when options ask,
// and the line echoed when they ask. A failed echo does not stop the run. Output is left in the writers'
// buffers for the caller to flush. Returns the number of problems found.
std::size_t convert(LineReader& hosts, const ZoneOptions& options, const Outputs& out);

} // namespace hostzone
