#include "hostzone.h"
#include "table.h"

#include <optional>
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
    // With a checker, each line is checked as it is converted, and the
    // checker reports the addresses that are none.
    Converter(const ZoneOptions& options, const Outputs& out, Checker* checker)
        : options_(options), out_(out), checker_(checker),
          dotted_origin_(std::string(".").append(options.origin)) {}

    // Writes what a line turns into and then echoes it, or for a host line
    // the part of it before its comment.
    void convert_line(std::string_view line) {
        ++line_number_;
        const HostLine h = take_apart(line);
        if (checker_ != nullptr)
            checker_->check_line(line, h);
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
        if (in_zone(canonical))
            put_address_records(canonical, h.address);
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

    void put_address_records(std::string_view name, std::string_view address) {
        const std::string_view type = address.find(':') != std::string_view::npos
                                          ? std::string_view(".\tIN\tAAAA\t")
                                          : std::string_view(".\tIN\tA\t");
        out_.records.put({without_final_dots(name), origin_suffix(name), type, address, "\n"});
        if (out_.reverse == nullptr)
            return;
        Address a;
        if (!read_address(address, a)) {
            if (checker_ == nullptr)
                report(address, "not an address");
            return;
        }
        put_reverse_name(*out_.reverse, a);
        out_.reverse->put({"\tIN\tPTR\t", without_final_dots(name), origin_suffix(name), ".\n"});
    }

    void put_alias_record(std::string_view alias, std::string_view canonical) {
        out_.records.put({without_final_dots(alias), origin_suffix(alias), ".\tIN\tCNAME\t",
                          without_final_dots(canonical), origin_suffix(canonical), ".\n"});
    }

    const ZoneOptions& options_;
    const Outputs& out_;
    Checker* checker_;
    const std::string dotted_origin_; // "." and the origin
    std::size_t line_number_ = 0;
};

} // namespace

void start_report(Writer& messages, std::string_view hosts_path, std::size_t line) {
    messages.put({hosts_path, ":"});
    messages.put_decimal(line);
    messages.put(": ");
}

bool convert(LineReader& hosts, const ZoneOptions& options, const Outputs& out) {
    if (out.reverse != nullptr && options.loadable) {
        out.reverse->put("; Address to name records of the hosts in ");
        out.reverse->put(out.hosts_path);
        out.reverse->put("\n");
    }
    // The conversion reports the names that it leaves out itself.
    std::optional<Checker> checker;
    if (options.loadable)
        checker.emplace(options.origin, out.messages, out.hosts_path, false);
    Converter converter(options, out, checker ? &*checker : nullptr);
    std::string_view line;
    while (out.records.error() == 0 && (out.reverse == nullptr || out.reverse->error() == 0) &&
           hosts.next(line))
        converter.convert_line(line);
    return checker && checker->found_problem();
}

} // namespace hostzone
