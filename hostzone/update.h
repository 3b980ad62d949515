// The update of a run as a whole: how each output's record lines change, the
// zone files whose serials follow them, the guard against a table that lost
// its lines, and the plan that shows it all.
#pragma once

#include "output.h"
#include "serial.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace hostzone {

// The record lines of text, in its order: a line that is neither empty nor
// a comment (beginning with ";" or "#").
std::vector<std::string_view> record_lines(std::string_view text);

// How an output changes: its bytes as they are and as written, and the
// record lines removed and added, each in the order of its file.
struct Change {
    bool same = false;   // the file holds the bytes already: neither is read
    bool exists = false; // an old file to compare with
    std::string old_bytes, new_bytes;
    std::size_t old_records = 0;
    std::vector<std::string_view> removed, added;

    bool records() const { return !same && (!exists || !removed.empty() || !added.empty()); }
    bool bytes() const { return !same; }
};

// Fills in the record lines that change, once the bytes are there.
void compare(Change& change);

// A zone file named by --zone: what it holds, the outputs that it includes,
// and its serial raised when one of theirs changes its records.
struct ZoneUpdate {
    std::string path;
    ZoneFile file;
    std::vector<std::size_t> outputs;
    bool raised = false;
    std::uint32_t serial = 0; // the new one, when raised
};

// The outputs of a run compared, and the zone files that it names: read,
// their serials worked out, then put in place before the outputs.
class Update {
  public:
    // With the outputs flushed: compares each (with neither zones nor plan,
    // only as far as the guard needs), reads each zone file, and with guard
    // refuses an output that would lose more than 30% of at least 10
    // records. Adds problems and warnings; false after adding a failure.
    bool prepare(OutputFiles& outputs, std::span<const char* const> zones, bool plan, bool guard,
                 std::vector<Failure>& problems, std::vector<Failure>& warnings,
                 std::vector<Failure>& failures);
    // Writes what the run would change to out; returns the number of files.
    std::size_t plan(const OutputFiles& outputs, Writer& out) const;
    // Puts the raised zone files in place, then the outputs: a failure part
    // way leaves a serial raised over old records, never new records under
    // an old serial.
    bool put_in_place(OutputFiles& outputs, std::span<const Input> inputs,
                      std::vector<Failure>& failures);
    // The serials raised: "ZONEFILE: serial OLD -> NEW".
    void report_serials(Writer& out) const;
    std::span<const Failure> warnings() const { return zone_files_.warnings(); }

  private:
    std::vector<Change> changes_;
    std::vector<ZoneUpdate> zones_;
    OutputFiles zone_files_;
};

} // namespace hostzone
