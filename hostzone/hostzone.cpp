#include "hostzone.h"
#include "table.h"

#include <string>

namespace hostzone {

namespace {

// Writes a name as an absolute domain name, completed in the origin when it
// has no dot, with one final dot: a name that ends in dots already has it
// (more than one would be an empty label).
void put_absolute(Writer& out, std::string_view name, std::string_view origin) {
    out.put(without_final_dots(name));
    if (completed(name, origin)) {
        out.put(".");
        out.put(origin);
    }
    out.put(".");
}

class Converter {
  public:
    Converter(const ZoneOptions& options, const Outputs& out) : options_(options), out_(out) {}

    // Writes what a line turns into and then echoes it, or for a host line
    // the part of it before its comment.
    void convert_line(std::string_view line) {
        ++line_number_;
        const HostLine h = take_apart(line);
        if (h.kind != HostLine::host) {
            // A line that gives no record is copied through.
            if (options_.loadable)
                out_.records.put(";");
            out_.records.put(line);
            out_.records.put("\n");
            out_.messages.put(line);
            out_.messages.end_line();
            return;
        }
        if (h.comment != std::string_view::npos) {
            out_.records.put(options_.loadable ? ";" : "#");
            out_.records.put(line.substr(h.comment));
            out_.records.put("\n");
        }
        if (in_zone(h.canonical))
            put_address_records(h.canonical, h.address);
        // With an origin, "gw" is often the alias of "gw.DOMAIN": an alias
        // record that points a name at itself would make the zone fail.
        const bool alias_of_itself =
            has_origin() && same_after_completion(h.alias, h.canonical, options_.origin);
        if (!h.alias.empty() && !alias_of_itself && in_zone(h.alias))
            put_alias_record(h.alias, h.canonical);
        out_.messages.put(line.substr(0, h.comment));
        out_.messages.end_line();
    }

  private:
    bool has_origin() const { return !options_.origin.empty(); }

    // Whether the record of a name belongs in the zone; a report for the
    // one that does not.
    bool in_zone(std::string_view name) {
        if (!has_origin() || in_domain(name, options_.origin))
            return true;
        report(name, "not in ", options_.origin);
        return false;
    }

    void report(std::string_view subject, std::string_view what, std::string_view more = {}) {
        start_report(out_.messages, out_.hosts_path, line_number_);
        out_.messages.put(subject);
        out_.messages.put(": ");
        out_.messages.put(what);
        out_.messages.put(more);
        out_.messages.end_line();
    }

    void put_address_records(std::string_view name, std::string_view address) {
        Writer& records = out_.records;
        put_absolute(records, name, options_.origin);
        records.put(address.find(':') != std::string_view::npos ? "\tIN\tAAAA\t" : "\tIN\tA\t");
        records.put(address);
        records.put("\n");
        if (out_.reverse == nullptr)
            return;
        Address a;
        if (!read_address(address, a)) {
            report(address, "not an address");
            return;
        }
        reverse_name_.clear();
        append_reverse_name(a, reverse_name_);
        out_.reverse->put(reverse_name_);
        out_.reverse->put("\tIN\tPTR\t");
        put_absolute(*out_.reverse, name, options_.origin);
        out_.reverse->put("\n");
    }

    void put_alias_record(std::string_view alias, std::string_view canonical) {
        put_absolute(out_.records, alias, options_.origin);
        out_.records.put("\tIN\tCNAME\t");
        put_absolute(out_.records, canonical, options_.origin);
        out_.records.put("\n");
    }

    const ZoneOptions& options_;
    const Outputs& out_;
    std::size_t line_number_ = 0;
    std::string reverse_name_;
};

} // namespace

void start_report(Writer& messages, std::string_view hosts_path, std::size_t line) {
    messages.put(hosts_path);
    messages.put(":");
    messages.put(std::to_string(line));
    messages.put(": ");
}

void convert(LineReader& hosts, const ZoneOptions& options, const Outputs& out) {
    if (out.reverse != nullptr && options.loadable) {
        out.reverse->put("; Address to name records of the hosts in ");
        out.reverse->put(out.hosts_path);
        out.reverse->put("\n");
    }
    Converter converter(options, out);
    std::string_view line;
    while (out.records.error() == 0 && (out.reverse == nullptr || out.reverse->error() == 0) &&
           hosts.next(line))
        converter.convert_line(line);
}

} // namespace hostzone
