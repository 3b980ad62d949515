#include "hostzone.h"
#include "network.h"
#include "table.h"

#include <algorithm>
#include <string>

namespace hostzone {

namespace {

// Writes the address's name under in-addr.arpa or ip6.arpa, with its final
// dot.
void put_reverse_name(Writer& out, const Address& address) {
    if (!address.v6) {
        for (std::size_t i = 4; i-- > 0;) {
            out.put_decimal(address.bytes[i]);
            out.put(".");
        }
        out.put("in-addr.arpa.");
        return;
    }
    constexpr char hex[] = "0123456789abcdef";
    char name[4 * 16]; // two nibbles and two dots for each byte
    char* p = name;
    for (std::size_t i = address.bytes.size(); i-- > 0;) {
        const unsigned char b = address.bytes[i];
        *p++ = hex[b & 0xf];
        *p++ = '.';
        *p++ = hex[b >> 4];
        *p++ = '.';
    }
    out.put({std::string_view(name, sizeof name), "ip6.arpa."});
}

class Converter {
  public:
    Converter(const ZoneOptions& options, const Outputs& out)
        : options_(options), out_(out), dotted_origin_(std::string(".").append(options.origin)) {}

    // Writes what a line turns into and then echoes it, or for a host line
    // the part of it before its comment.
    void convert_line(std::string_view line) {
        ++line_number_;
        const HostLine h = take_apart(line);
        if (!h.is_host) {
            // A line that gives no record is copied through.
            out_.records.put({comment_mark(), line, "\n"});
            out_.messages.end_line(line);
            return;
        }
        if (h.comment != std::string_view::npos)
            out_.records.put({options_.loadable ? std::string_view(";") : std::string_view("#"),
                              line.substr(h.comment), "\n"});
        const std::string_view canonical = h.canonical();
        const std::string_view alias = h.alias();
        const bool canonical_in_zone = in_zone(canonical);
        if (canonical_in_zone)
            put_address_record(canonical, h.address);
        // A reverse zone is the network's, whatever the forward zone: with
        // networks, every host in one gets its record.
        if (canonical_in_zone || !options_.networks.empty())
            put_reverse_record(canonical, h.address, canonical_in_zone);
        // With an origin, "gw" is often the alias of "gw.DOMAIN": an alias
        // record that points a name at itself would make the zone fail.
        const bool alias_of_itself =
            has_origin() && same_after_completion(alias, canonical, options_.origin);
        if (!alias.empty() && !alias_of_itself && in_zone(alias))
            put_alias_record(alias, canonical);
        out_.messages.end_line(line.substr(0, h.comment));
    }

  private:
    bool has_origin() const { return !options_.origin.empty(); }

    // What comes before a line copied to the record file.
    std::string_view comment_mark() const {
        return options_.loadable ? std::string_view(";") : std::string_view();
    }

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
        out_.messages.put({subject, ": ", what});
        out_.messages.end_line(more);
    }

    // A name is written as an absolute domain name: without its final dots,
    // completed in the origin when it has no dot, and followed by one final
    // dot, which the caller writes with what comes after the name (a name
    // that ends in dots has one, and more would be an empty label).
    std::string_view origin_suffix(std::string_view name) const {
        return gets_origin(name, options_.origin) ? std::string_view(dotted_origin_)
                                                  : std::string_view();
    }

    void put_address_record(std::string_view name, std::string_view address) {
        const std::string_view type = address.find(':') != std::string_view::npos
                                          ? std::string_view(".\tIN\tAAAA\t")
                                          : std::string_view(".\tIN\tA\t");
        out_.records.put({without_final_dots(name), origin_suffix(name), type, address, "\n"});
    }

    // Writes the PTR record to the reverse file of the longest network that
    // holds the address, or to the one file without networks; a host of the
    // zone whose address is in no network is reported.
    void put_reverse_record(std::string_view name, std::string_view address, bool in_zone) {
        if (out_.reverse.empty())
            return;
        Address a;
        if (!read_address(address, a)) {
            report(address, "not an address");
            return;
        }
        std::size_t file = 0;
        if (!options_.networks.empty()) {
            file = longest_holding(options_.networks, a);
            if (file == std::string_view::npos) {
                if (in_zone)
                    report(address, "in no reverse network");
                return;
            }
        }
        Writer& reverse = out_.reverse[file];
        put_reverse_name(reverse, a);
        reverse.put({"\tIN\tPTR\t", without_final_dots(name), origin_suffix(name), ".\n"});
    }

    void put_alias_record(std::string_view alias, std::string_view canonical) {
        out_.records.put({without_final_dots(alias), origin_suffix(alias), ".\tIN\tCNAME\t",
                          without_final_dots(canonical), origin_suffix(canonical), ".\n"});
    }

    const ZoneOptions& options_;
    const Outputs& out_;
    const std::string dotted_origin_; // "." and the origin
    std::size_t line_number_ = 0;
};

} // namespace

void start_report(Writer& messages, std::string_view hosts_path, std::size_t line) {
    messages.put({hosts_path, ":"});
    messages.put_decimal(line);
    messages.put(": ");
}

void convert(LineReader& hosts, const ZoneOptions& options, const Outputs& out) {
    if (options.loadable && options.networks.empty() && !out.reverse.empty())
        out.reverse[0].put({"; Address to name records of the hosts in ", out.hosts_path, "\n"});
    if (options.loadable) {
        for (std::size_t i = 0; i < options.networks.size(); ++i)
            out.reverse[i].put({"; ", zone_name(options.networks[i]), ": the PTR records of ",
                                out.hosts_path, " in ", network_text(options.networks[i]), "\n"});
    }
    Converter converter(options, out);
    const auto written = [](const Writer& w) { return w.error() == 0; };
    std::string_view line;
    while (out.records.error() == 0 &&
           std::all_of(out.reverse.begin(), out.reverse.end(), written) && hosts.next(line))
        converter.convert_line(line);
}

} // namespace hostzone
