// The update of a run as a whole: outputs compared by their record lines as
// sets, and the serials of the zone files that include them.
#include "update.h"

#include <algorithm>
#include <iterator>
#include <sys/stat.h>

namespace hostzone {

namespace {

// The lines of lines that other lacks, each as many times as lines has it
// more, in the order of lines; sorted and sorted_other are the two sorted.
std::vector<std::string_view> lacking(std::span<const std::string_view> lines,
                                      const std::vector<std::string_view>& sorted,
                                      const std::vector<std::string_view>& sorted_other) {
    // set_difference counts equal lines: with "a" three times in sorted and once in sorted_other,
    // missing holds "a" twice. Both must be sorted in the same order.
    std::vector<std::string_view> missing;
    std::ranges::set_difference(sorted, sorted_other, std::back_inserter(missing));
    std::vector<std::string_view> in_order;
    if (missing.empty())
        return in_order;
    // The first of equal lines counts those taken from it.
    std::vector<std::size_t> taken(missing.size());
    // The earliest copies in lines are the ones reported: for lines a, b, a with one a missing,
    // the first a is taken, and at the second at + taken[at] is 1, past the end of missing, so it
    // is left out.
    for (const std::string_view line : lines) {
        const auto at =
            static_cast<std::size_t>(std::ranges::lower_bound(missing, line) - missing.begin());
        if (at < missing.size() && missing[at] == line && at + taken[at] < missing.size() &&
            missing[at + taken[at]] == line) {
            ++taken[at];
            in_order.push_back(line);
        }
    }
    return in_order;
}

// Copies the views, not the bytes, and leaves the caller's order for lacking() to walk.
std::vector<std::string_view> sorted(std::span<const std::string_view> lines) {
    std::vector<std::string_view> copy(lines.begin(), lines.end());
    std::ranges::sort(copy);
    return copy;
}

std::string serial_line(const ZoneUpdate& z) {
    return z.path + ": serial " + std::to_string(z.file.zone.serial) + " -> " +
           std::to_string(z.serial);
}

} // namespace

// The lines are views into text, which must stay unchanged for as long as they are used. Only a
// first byte of ; or # makes a comment: with a blank before it, the line counts as a record line.
std::vector<std::string_view> record_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    for (std::size_t at = 0; at < text.size();) {
        // A last line without a newline ends at the text's size: find() gives npos, min() picks
        // the size, and at then passes the end and stops the loop.
        const std::size_t end = std::min(text.find('\n', at), text.size());
        const std::string_view line = text.substr(at, end - at);
        if (!line.empty() && line[0] != ';' && line[0] != '#')
            lines.push_back(line);
        at = end + 1;
    }
    return lines;
}

// removed and added become views into old_bytes and new_bytes, so neither may change afterwards.
// Lines are compared byte for byte: a record written with other spacing counts as one removed and
// one added, while one that only moved counts as neither.
void compare(Change& c) {
    if (c.same)
        return;
    const std::vector<std::string_view> old_lines = record_lines(c.old_bytes);
    std::vector<std::string_view> new_lines = record_lines(c.new_bytes);
    c.old_records = old_lines.size();
    if (!c.exists) {
        c.added = std::move(new_lines);
        return;
    }
    // The lines that both begin or both end with cancel out, and only those
    // between are sorted: a table changed in a few places sorts a few lines.
    std::span<const std::string_view> from(old_lines), to(new_lines);
    const auto [old_at, new_at] = std::ranges::mismatch(from, to);
    from = from.subspan(static_cast<std::size_t>(old_at - from.begin()));
    to = to.subspan(static_cast<std::size_t>(new_at - to.begin()));
    // The back is matched only on what the front left, so no line cancels twice. From old a b c
    // and new a x b c, the front drops a, the back drops b and c, and x alone is left, as added.
    const auto [old_end, new_end] =
        std::mismatch(from.rbegin(), from.rend(), to.rbegin(), to.rend());
    from = from.first(static_cast<std::size_t>(from.rend() - old_end));
    to = to.first(static_cast<std::size_t>(to.rend() - new_end));
    const std::vector<std::string_view> old_sorted = sorted(from), new_sorted = sorted(to);
    c.removed = lacking(from, old_sorted, new_sorted);
    c.added = lacking(to, new_sorted, old_sorted);
}

// False means that an output's old or new contents could not be had, and the work stops there.
// What the guard or a zone file turns up goes to problems with true still returned, so the result
// alone does not say that all is well.
bool Update::prepare(OutputFiles& outputs, std::span<const char* const> zones, bool plan,
                     bool guard, std::vector<Failure>& problems, std::vector<Failure>& warnings,
                     std::vector<Failure>& failures) {
    const bool full = plan || !zones.empty();
    changes_.resize(outputs.size());
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        Change& c = changes_[i];
        Failure failure;
        if (!outputs.old_contents(i, c.same, c.exists, c.old_bytes, failure)) {
            failures.push_back(failure);
            return false;
        }
        // The guard alone needs the lines only of an old file that it may keep.
        if (c.same || (!full && (!c.exists || record_lines(c.old_bytes).size() < 10)))
            continue;
        if (!outputs.new_contents(i, c.new_bytes, failure)) {
            failures.push_back(failure);
            return false;
        }
        compare(c);
        // More than three tenths of at least ten old records: of 10, losing 3 passes (30 > 30 is
        // false) and losing 4 is a problem (40 > 30). A changed record counts as lost, since its
        // old line is gone.
        if (guard && c.old_records >= 10 && c.removed.size() * 10 > c.old_records * 3)
            problems.push_back({outputs.path(i), "would remove " +
                                                     std::to_string(c.removed.size()) + " of " +
                                                     std::to_string(c.old_records) + " records"});
    }
    std::vector<bool> included(outputs.size());
    zones_.resize(zones.size());
    for (std::size_t k = 0; k < zones.size(); ++k) {
        ZoneUpdate& z = zones_[k];
        z.path = zones[k];
        Failure failure;
        // The file's usable stays false here, which all_read sees below. The other zone files are
        // still looked at, so that one run reports the problems of each.
        if (!read_zone_file(z.path, z.file, failure)) {
            problems.push_back(failure);
            continue;
        }
        // An include that this run writes may not be there yet; any other must be.
        std::string fault;
        // read_zone() leaves the includes ahead of its first problem even when it fails, so they
        // are looked at before usable is, and a fault in one of them is reported instead of that
        // problem.
        for (const auto& [name, line] : z.file.zone.includes) {
            const std::size_t i = outputs.find(name);
            if (i < outputs.size()) {
                z.outputs.push_back(i);
                included[i] = true;
            } else if (fault = include_fault(name); !fault.empty()) {
                problems.push_back(
                    {z.path + ":" + std::to_string(line), "$INCLUDE " + name + (": " + fault)});
                break;
            }
        }
        if (!fault.empty())
            continue;
        if (!z.file.usable) {
            problems.push_back(z.file.fault);
            continue;
        }
        if (z.outputs.empty())
            warnings.push_back({z.path, "warning: includes no file that this run writes"});
        z.raised =
            std::ranges::any_of(z.outputs, [this](std::size_t i) { return changes_[i].records(); });
        // next_serial() reads the clock, so its result is kept: the plan, the text written and the
        // report agree even when midnight passes between them.
        z.serial = next_serial(z.file.zone.serial);
        if (z.raised && !S_ISREG(z.file.st.st_mode))
            problems.push_back({z.path, "not a regular file named by its path: not replaced"});
    }
    // Where a zone file was not read to its end, its includes are not all known.
    const bool all_read =
        std::ranges::all_of(zones_, [](const ZoneUpdate& z) { return z.file.usable; });
    for (std::size_t i = 0; i < outputs.size() && !zones.empty() && all_read; ++i)
        if (!included[i])
            warnings.push_back({outputs.path(i), "warning: in no zone file"});
    return true;
}

// Returns how many files would change, zone files with a raised serial among them; 0 when there
// are none.
std::size_t Update::plan(const OutputFiles& outputs, Writer& out) const {
    std::size_t files = 0;
    for (std::size_t i = 0; i < changes_.size(); ++i) {
        const Change& c = changes_[i];
        if (!c.bytes())
            continue;
        ++files;
        out.put_escaped(outputs.path(i));
        out.end_line(c.records() ? ":" : ": comments only");
        for (const auto& [mark, lines] : {std::pair("- ", &c.removed), std::pair("+ ", &c.added)})
            for (const std::string_view line : *lines) {
                out.put(mark);
                out.end_line_escaped(line);
            }
    }
    for (const ZoneUpdate& z : zones_)
        if (z.raised) {
            ++files;
            out.end_line_escaped(serial_line(z));
        }
    return files;
}

bool Update::put_in_place(OutputFiles& outputs, std::span<const Input> inputs,
                          std::vector<Failure>& failures) {
    // paths and raised grow together, so that raised[k], way(k) and writers()[k] concern the same
    // file. Both point into zones_, which must not be resized meanwhile.
    std::vector<std::string_view> paths;
    std::vector<ZoneUpdate*> raised;
    for (ZoneUpdate& z : zones_)
        if (z.raised) {
            paths.push_back(z.path);
            raised.push_back(&z);
        }
    if (raised.empty())
        return outputs.put_in_place(failures);
    if (!zone_files_.open(paths, inputs, failures))
        return false;
    for (std::size_t k = 0; k < raised.size(); ++k) {
        ZoneUpdate& z = *raised[k];
        // A direct way would send the text to the file at once, ahead of the outputs, so it is
        // turned down before a byte of it is put.
        if (zone_files_.way(k) == Way::direct) {
            failures.push_back({z.path, "not a regular file named by its path: not replaced"});
            return false;
        }
        std::string& text = z.file.text;
        // serial_at and serial_size fit the text only as it was read, so this may run once: 99
        // becomes 100, and a second pass would replace just its first two digits and leave 1000.
        text.replace(z.file.zone.serial_at, z.file.zone.serial_size, std::to_string(z.serial));
        for (std::size_t at = 0; at < text.size(); at += 65536)
            zone_files_.writers()[k].put(std::string_view(text).substr(at, 65536));
    }
    if (!zone_files_.flush(failures))
        return false;
    // Last before they are replaced, so that an edit made since one was read stays.
    const auto changed = std::ranges::find_if(
        raised, [](const ZoneUpdate* z) { return changed_since(z->path, z->file.st); });
    if (changed != raised.end()) {
        failures.push_back({(*changed)->path, "changed while it was read: not replaced"});
        return false;
    }
    // The outputs are handed over in the same call as the zone files, so each return of false
    // above comes before any of them is replaced.
    return zone_files_.put_in_place(failures, &outputs);
}

// The old serial still comes from zone.serial, which put_in_place() leaves alone when it edits the
// text, so these lines match the plan's.
void Update::report_serials(Writer& out) const {
    for (const ZoneUpdate& z : zones_)
        if (z.raised)
            out.end_line_escaped(serial_line(z));
}

} // namespace hostzone
