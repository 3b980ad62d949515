// The conversion of a host table into domain name records, line by line:
// what records a line gives, the reports on it, and how they are written.
#include "convert.h"
#include "check.h"

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <string>

namespace hostzone {

namespace {

constexpr std::size_t none = std::string_view::npos;
using Pieces = std::initializer_list<std::string_view>;

// Text as a master file comment keeps it whole: a comment ends at a line
// feed, for some readers at a carriage return, so each line feed, and each
// carriage return but one that ends the text, is "\DDD".
std::string comment_form(std::string_view text) {
    std::string form;
    for (std::size_t i = 0; i < text.size(); ++i)
        form += text[i] == '\n'                           ? "\\010"
                : text[i] == '\r' && i + 1 != text.size() ? "\\013"
                                                          : std::string_view(&text[i], 1);
    return form;
}

// Writes a field in master file form: on a plain line the field itself, or
// else each byte that needs an escape as "\" and itself when printable,
// "\DDD" (its value) when not.
void put_field(Writer& out, std::string_view text, bool plain) {
    std::string form;
    for (std::size_t i = 0; i < text.size() && !plain; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (!has_master_file_meaning(text[i]) && !(i == 0 && (c == '$' || c == '@')))
            form += text[i];
        else if (c > ' ' && c < 0x7f)
            form.append({'\\', text[i]});
        else
            form.append({'\\', static_cast<char>('0' + c / 100),
                         static_cast<char>('0' + c / 10 % 10), static_cast<char>('0' + c % 10)});
    }
    out.put_escaped(plain ? text : form);
}

// The records that a host line gives, as decide() makes them.
struct LineRecords {
    std::string_view canonical, alias; // the alias empty when the line has one name
    bool address_record = false;       // canonical IN A/AAAA address; false: not in DOMAIN
    bool alias_record = false;         // alias IN CNAME canonical
    bool alias_outside = false;        // the alias is left out, not in DOMAIN
    bool alias_of_itself = false;      // the alias is canonical once completed
    bool reverse_wanted = false;       // a PTR record is made if the address reads
    bool is_address = false;           // it reads, into address; read for the check or a PTR
    Address address;
    std::size_t reverse_file = none;   // the PTR record's
    std::optional<Weight> bad_address; // the report of an address that does not read
};

// What records a host line gives: the one place that says it.
LineRecords decide(const HostLine& h, const ZoneOptions& options) {
    const std::string_view origin = options.origin;
    const auto in_zone = [origin](std::string_view name) {
        return origin.empty() || in_domain(name, origin);
    };
    LineRecords r;
    r.canonical = h.first_is_canonical() ? h.first : h.second;
    r.alias = h.first_is_canonical() ? h.second : h.first;
    r.address_record = in_zone(r.canonical);
    // An alias of itself gets no record with an origin, where "gw" is often
    // the alias of "gw.DOMAIN"; without, it is written, and the check
    // reports the loop.
    r.alias_of_itself = !r.alias.empty() && same_name(r.alias, r.canonical, origin);
    const bool alias_kept = !r.alias.empty() && !(r.alias_of_itself && !origin.empty());
    r.alias_record = alias_kept && in_zone(r.alias);
    r.alias_outside = alias_kept && !r.alias_record;
    // A reverse zone is the network's: with networks, every host in one gets its record.
    r.reverse_wanted = options.reverse && (r.address_record || !options.networks.empty());
    if (!r.reverse_wanted && !options.check)
        return r;
    r.is_address = read_address(h.address, r.address);
    if (r.reverse_wanted && r.is_address)
        r.reverse_file =
            options.networks.empty() ? 0 : longest_holding(options.networks, r.address);
    // It is a problem where the check has its record written, a warning
    // where a PTR record alone wants it.
    if (!r.is_address && (r.reverse_wanted || (options.check && r.address_record)))
        r.bad_address = options.check && r.address_record ? Weight::problem : Weight::warning;
    return r;
}

class Converter {
  public:
    Converter(const ZoneOptions& options, const Outputs& out)
        : options_(options), out_(out), checker_(options.origin) {}

    // Reports on a line, echoes it (a host line up to its comment) and
    // writes its records; a line that gives none is copied.
    void convert_line(std::string_view line) {
        ++line_;
        const HostLine h = take_apart(line);
        const LineRecords r = h.is_host ? decide(h, options_) : LineRecords{};
        report_line(line, h, r);
        if (options_.check && (r.address_record || r.alias_record))
            checker_.add(line_, r.canonical, r.address_record, h.address,
                         r.is_address ? &r.address : nullptr,
                         r.alias_record && !r.alias_of_itself ? r.alias : "");
        if (options_.echo)
            out_.messages.end_line_escaped(h.is_host ? line.substr(0, h.comment) : line);
        if (out_.records.empty())
            return;
        if (!h.is_host || h.comment != none) {
            const std::string_view text = h.is_host ? line.substr(h.comment) : line;
            Writer& out = out_.records[0];
            // With --loadable, after ";", as a comment that it cannot end.
            out.put(options_.loadable ? ";" : h.is_host ? "#" : "");
            if (options_.loadable)
                out.end_line_escaped(comment_form(text));
            else
                out.end_line_escaped(text);
        }
        if (h.is_host)
            write_records(h, r);
    }

    // Reports what the table gives twice; returns the number of problems.
    std::size_t finish() {
        for (const HeldReport& held : checker_.conflicts())
            report(held.weight, {held.text}, held.line);
        return problems_;
    }

  private:
    // Writes "HOSTS:LINE: " (line 0: the line read) and the pieces, escaped as the table's text is,
    // so that no name or address can move the cursor; counts the problems.
    void report(Weight weight, Pieces pieces, std::size_t line = 0) {
        Writer& out = out_.messages;
        out.put_escaped(out_.hosts_path);
        out.put(":");
        out.put_decimal(line == 0 ? line_ : line);
        out.put(weight == Weight::warning ? ": warning: " : ": ");
        problems_ += weight == Weight::problem ? 1 : 0;
        for (const std::string_view piece : pieces)
            out.put_escaped(piece);
        out.end_line();
    }

    // The reports on a line in its order: what the check finds, which a
    // name server would refuse or misread, and what the records leave out.
    void report_line(std::string_view line, const HostLine& h, const LineRecords& r) {
        const bool check = options_.check;
        const std::string_view origin = options_.origin;
        // A table whose lines end in carriage returns alone is one line.
        if (check && line.size() > 2 && line.substr(0, line.size() - 1).find('\r') != none)
            report(Weight::warning, {"a carriage return that is not before a line feed"});
        if (!h.is_host && check && !h.address.empty())
            report(Weight::warning, {"no host name: the line gives no record"});
        if (!h.is_host)
            return;
        if (r.bad_address == Weight::problem)
            report(Weight::problem, {h.address, ": not an address"});
        // Each name where a record has it, the target of a PTR record too.
        const bool canonical_written = r.address_record || r.alias_record || r.reverse_file != none;
        for (const std::string_view name : {h.first, h.second}) {
            if (!check || name.empty() ||
                !(name.data() == r.canonical.data() ? canonical_written : r.alias_record))
                continue;
            if (const char* fault = host_name_fault(name))
                report(Weight::problem, {name, ": not a host name: ", fault});
            else if (origin.empty() && !has_dot(name))
                report(Weight::problem, {name, ": becomes a top-level name"});
            else if (gets_origin(name, origin) && name.size() + 1 + origin.size() > 253)
                report(Weight::problem,
                       {name, ": not a host name: longer than 253 characters in the domain"});
        }
        if (check && r.alias_record && !origin.empty() && !gets_origin(r.alias, origin) &&
            equal_ignoring_case(without_final_dots(r.alias), origin))
            report(Weight::problem, {r.alias, ": an alias that is the domain itself"});
        bool plain = true;
        for (std::string_view rest = h.further, name;
             check && !(name = next_field(rest, plain)).empty();)
            report(Weight::warning, {name, ": ignored: a line gives at most two names"});
        if (check && r.alias_record && r.alias_of_itself)
            report(Weight::problem, {r.alias, ": an alias of itself"});
        if (!r.address_record)
            report(Weight::warning, {r.canonical, ": not in ", origin});
        if (r.bad_address == Weight::warning)
            report(Weight::warning, {h.address, ": not an address"});
        if (r.address_record && r.is_address && r.reverse_wanted && r.reverse_file == none)
            report(Weight::warning, {h.address, ": in no reverse network"});
        if (r.alias_outside)
            report(Weight::warning, {r.alias, ": not in ", origin});
    }

    void write_records(const HostLine& h, const LineRecords& r) {
        Writer& out = out_.records[0];
        if (r.address_record) {
            put_name(out, r.canonical, h.plain,
                     is_v6_form(h.address) ? "\tIN\tAAAA\t" : "\tIN\tA\t");
            put_field(out, h.address, h.plain);
            out.end_line();
        }
        if (r.reverse_file != none) {
            Writer& reverse = out_.records[1 + r.reverse_file];
            const Address& a = r.address;
            static constexpr std::string_view hex = "0123456789abcdef";
            for (std::size_t i = a.v6 ? 16 : 4; i-- > 0;)
                if (a.v6)
                    reverse.put({hex.substr(a.bytes[i] & 0xf, 1), ".",
                                 hex.substr(a.bytes[i] >> 4, 1), "."});
                else
                    reverse.put({std::to_string(a.bytes[i]), "."});
            reverse.put(a.v6 ? "ip6.arpa.\tIN\tPTR\t" : "in-addr.arpa.\tIN\tPTR\t");
            put_name(reverse, r.canonical, h.plain, "\n");
        }
        if (r.alias_record) {
            put_name(out, r.alias, h.plain, "\tIN\tCNAME\t");
            put_name(out, r.canonical, h.plain, "\n");
        }
    }

    // Writes a name as an absolute domain name: without its final dots,
    // completed in the origin when it has no dot, one final dot; then after.
    void put_name(Writer& out, std::string_view name, bool plain, std::string_view after) const {
        put_field(out, without_final_dots(name), plain);
        if (gets_origin(name, options_.origin))
            out.put({".", options_.origin});
        out.put({".", after});
    }

    const ZoneOptions& options_;
    const Outputs& out_;
    Checker checker_; // what the lines give twice, with --check or --loadable
    std::size_t line_ = 0;
    std::size_t problems_ = 0;
};

} // namespace

std::size_t convert(LineReader& hosts, const ZoneOptions& options, const Outputs& out) {
    // A loadable reverse file begins with a comment that names the table.
    for (std::size_t i = 1; options.loadable && i < out.records.size(); ++i) {
        const bool net = !options.networks.empty();
        out.records[i].put(net ? "; " + zone_name(options.networks[i - 1]) + ": the PTR records of "
                               : "; Address to name records of the hosts in ");
        out.records[i].put_escaped(comment_form(out.hosts_path));
        out.records[i].end_line(net ? " in " + network_text(options.networks[i - 1]) : "");
    }
    Converter converter(options, out);
    const auto unfailed = [](const Writer& w) { return w.error() == 0; };
    std::string_view line;
    while (std::all_of(out.records.begin(), out.records.end(), unfailed) && hosts.next(line))
        converter.convert_line(line);
    return converter.finish();
}

} // namespace hostzone
