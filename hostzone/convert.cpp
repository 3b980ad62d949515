// The conversion of a host table into domain name records, line by line:
// what records a line gives, the reports on it, and how they are written.
#include "convert.h"
#include "check.h"
#include "table.h"

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <string>

namespace hostzone {

namespace {

constexpr std::size_t none = std::string_view::npos;

// Text in a form that a master file comment keeps whole: a comment ends at
// a line feed, and for some readers at a carriage return, so each line feed,
// and each carriage return but one that ends the text, is "\DDD".
std::string comment_form(std::string_view text) {
    std::string form;
    for (std::size_t i = 0; i < text.size(); ++i)
        form += text[i] == '\n'                           ? "\\010"
                : text[i] == '\r' && i + 1 != text.size() ? "\\013"
                                                          : std::string_view(&text[i], 1);
    return form;
}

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
    static constexpr std::string_view hex = "0123456789abcdef";
    for (std::size_t i = address.bytes.size(); i-- > 0;) {
        const unsigned char b = address.bytes[i];
        out.put({hex.substr(b & 0xf, 1), ".", hex.substr(b >> 4, 1), "."});
    }
    out.put("ip6.arpa.");
}

// Writes a field of a line in its master file form. On a line whose fields
// are all plain, as every host name and address is, that is the field
// itself; otherwise each byte that needs an escape is "\" and itself when
// printable, and "\DDD", its value in three decimal digits, when not.
void put_field(Writer& out, std::string_view text, bool plain) {
    if (plain)
        return out.put_escaped(text);
    std::string form;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (!has_master_file_meaning(text[i]) && !(i == 0 && (c == '$' || c == '@')))
            form += static_cast<char>(c);
        else if (c > ' ' && c < 0x7f)
            form.append({'\\', static_cast<char>(c)});
        else
            form.append({'\\', static_cast<char>('0' + c / 100),
                         static_cast<char>('0' + c / 10 % 10), static_cast<char>('0' + c % 10)});
    }
    out.put_escaped(form);
}

// The records that a host line gives, as decide() makes them.
struct LineRecords {
    std::string_view canonical;  // the name of the address record
    std::string_view alias;      // empty when the line has one name
    bool address_record = false; // canonical IN A/AAAA address; false: not in DOMAIN
    bool alias_record = false;   // alias IN CNAME canonical
    bool alias_outside = false;  // the alias is left out, not in DOMAIN
    bool alias_of_itself = false;
    bool reverse_wanted = false; // a PTR record is made when the address reads
    // Whether the address reads, into address; looked at only where the
    // check or a PTR record needs it.
    bool is_address = false;
    Address address;
    std::size_t reverse_file = none;   // the PTR record's
    std::optional<Weight> bad_address; // how an address that does not read is reported
};

// What records a host line gives: the one place that says it.
LineRecords decide(const HostLine& h, const ZoneOptions& options) {
    const auto in_zone = [&options](std::string_view name) {
        return options.origin.empty() || in_domain(name, options.origin);
    };
    LineRecords r;
    const bool first_is_canonical = h.first_is_canonical();
    r.canonical = first_is_canonical ? h.first : h.second;
    r.alias = first_is_canonical ? h.second : h.first;
    r.address_record = in_zone(r.canonical);
    // An alias that is its host's own name once completed gets no record
    // with an origin, where "gw" is often the alias of "gw.DOMAIN"; without
    // one, the record is written as the table asks, and the check reports
    // it, since it loops.
    r.alias_of_itself = !r.alias.empty() && same_name(r.alias, r.canonical, options.origin);
    if (!r.alias.empty() && !(r.alias_of_itself && !options.origin.empty())) {
        r.alias_record = in_zone(r.alias);
        r.alias_outside = !r.alias_record;
    }
    // A reverse zone is the network's, whatever the forward zone: with
    // networks, every host in one gets its record.
    r.reverse_wanted = options.reverse && (r.address_record || !options.networks.empty());
    if (!r.reverse_wanted && !options.check)
        return r;
    r.is_address = read_address(h.address, r.address);
    if (r.reverse_wanted && r.is_address)
        r.reverse_file =
            options.networks.empty() ? 0 : longest_holding(options.networks, r.address);
    // An address that does not read is a problem where the check has its
    // address record written, and a warning where a PTR record alone wants it.
    if (!r.is_address && options.check && r.address_record)
        r.bad_address = Weight::problem;
    else if (!r.is_address && r.reverse_wanted)
        r.bad_address = Weight::warning;
    return r;
}

class Converter {
  public:
    Converter(const ZoneOptions& options, const Outputs& out)
        : options_(options), out_(out), checker_(options.origin) {}

    // Reports on a line, echoes it (a host line up to its comment) and
    // writes its records.
    void convert_line(std::string_view line) {
        ++line_number_;
        const HostLine h = take_apart(line);
        const LineRecords r = h.is_host ? decide(h, options_) : LineRecords{};
        report_line(line, h, r);
        if (options_.check && (r.address_record || r.alias_record))
            checker_.add(line_number_, r.canonical, r.address_record, h.address,
                         r.is_address ? &r.address : nullptr,
                         r.alias_record && !r.alias_of_itself ? r.alias : std::string_view());
        if (options_.echo)
            out_.messages.end_line_escaped(h.is_host ? line.substr(0, h.comment) : line);
        if (out_.records.empty())
            return;
        // A line that gives no record is copied through.
        if (!h.is_host)
            copy("", line);
        else if (h.comment != none)
            copy("#", line.substr(h.comment));
        if (h.is_host)
            write_records(h, r);
    }

    // Reports what the table gives twice; returns the number of problems.
    std::size_t finish() {
        if (options_.check)
            for (const HeldReport& held : checker_.conflicts())
                report_at(held.line, held.weight, {held.text});
        return problems_;
    }

  private:
    // Writes a report on a line as "HOSTS:LINE: " and its pieces, each
    // escaped as the table's text is, so that no name or address of the
    // table can move the cursor through it; counts the problems.
    void report_at(std::size_t line, Weight weight,
                   std::initializer_list<std::string_view> pieces) {
        Writer& out = out_.messages;
        out.put_escaped(out_.hosts_path);
        out.put(":");
        out.put_decimal(line);
        out.put(weight == Weight::warning ? ": warning: " : ": ");
        problems_ += weight == Weight::problem ? 1 : 0;
        for (const std::string_view piece : pieces)
            out.put_escaped(piece);
        out.end_line();
    }

    void report(Weight weight, std::initializer_list<std::string_view> pieces) {
        report_at(line_number_, weight, pieces);
    }

    // The reports on a line, in the order of the line: what the check finds
    // in it and, in a host line, what its records leave out, which does not
    // change the status: a name outside DOMAIN, an address that no PTR
    // record can name, a host of the zone in no reverse network.
    void report_line(std::string_view line, const HostLine& h, const LineRecords& r) {
        const bool check = options_.check;
        // A table whose lines end in carriage returns alone is one line.
        if (check && line.size() > 2 && line.substr(0, line.size() - 1).find('\r') != none)
            report(Weight::warning, {"a carriage return that is not before a line feed"});
        if (!h.is_host) {
            if (check && !h.address.empty())
                report(Weight::warning, {"no host name: the line gives no record"});
            return;
        }
        if (r.bad_address == Weight::problem)
            report(Weight::problem, {h.address, ": not an address"});
        if (check)
            check_names(h, r);
        if (!r.address_record)
            report(Weight::warning, {r.canonical, ": not in ", options_.origin});
        if (r.bad_address == Weight::warning)
            report(Weight::warning, {h.address, ": not an address"});
        if (r.address_record && r.is_address && r.reverse_wanted && r.reverse_file == none)
            report(Weight::warning, {h.address, ": in no reverse network"});
        if (r.alias_outside)
            report(Weight::warning, {r.alias, ": not in ", options_.origin});
    }

    // What a name server would refuse or misread in the names of a line,
    // each where a record has it, in the order of the line.
    void check_names(const HostLine& h, const LineRecords& r) {
        const std::string_view origin = options_.origin;
        const bool canonical_written = r.address_record || r.alias_record || r.reverse_file != none;
        for (const std::string_view name : {h.first, h.second}) {
            const bool written =
                name.data() == r.canonical.data() ? canonical_written : r.alias_record;
            if (name.empty() || !written)
                continue;
            if (const char* fault = host_name_fault(name))
                report(Weight::problem, {name, ": not a host name: ", fault});
            else if (origin.empty() && !has_dot(name))
                report(Weight::problem, {name, ": becomes a top-level name"});
            else if (gets_origin(name, origin) && name.size() + 1 + origin.size() > 253)
                report(Weight::problem,
                       {name, ": not a host name: longer than 253 characters in the domain"});
        }
        if (r.alias_record && !origin.empty() && !gets_origin(r.alias, origin) &&
            equal_ignoring_case(without_final_dots(r.alias), origin))
            report(Weight::problem, {r.alias, ": an alias that is the domain itself"});
        bool plain = true;
        for (std::string_view rest = h.further, name; !(name = next_field(rest, plain)).empty();)
            report(Weight::warning, {name, ": ignored: a line gives at most two names"});
        if (r.alias_record && r.alias_of_itself)
            report(Weight::problem, {r.alias, ": an alias of itself"});
    }

    // Copies text, a line or a host line's comment, to the record file after
    // prefix; with --loadable, after ";" as a comment that it cannot end.
    void copy(std::string_view prefix, std::string_view text) {
        Writer& out = out_.records[0];
        out.put(options_.loadable ? ";" : prefix);
        if (options_.loadable)
            out.end_line_escaped(comment_form(text));
        else
            out.end_line_escaped(text);
    }

    void write_records(const HostLine& h, const LineRecords& r) {
        Writer& out = out_.records[0];
        if (r.address_record) {
            put_name(out, r.canonical, h.plain);
            out.put(is_v6_form(h.address) ? "\tIN\tAAAA\t" : "\tIN\tA\t");
            put_field(out, h.address, h.plain);
            out.end_line();
        }
        if (r.reverse_file != none) {
            Writer& reverse = out_.records[1 + r.reverse_file];
            put_reverse_name(reverse, r.address);
            reverse.put("\tIN\tPTR\t");
            put_name(reverse, r.canonical, h.plain);
            reverse.end_line();
        }
        if (r.alias_record) {
            put_name(out, r.alias, h.plain);
            out.put("\tIN\tCNAME\t");
            put_name(out, r.canonical, h.plain);
            out.end_line();
        }
    }

    // Writes a name as an absolute domain name: without its final dots,
    // completed in the origin when it has no dot, and one final dot.
    void put_name(Writer& out, std::string_view name, bool plain) const {
        put_field(out, without_final_dots(name), plain);
        if (gets_origin(name, options_.origin))
            out.put({".", options_.origin});
        out.put(".");
    }

    const ZoneOptions& options_;
    const Outputs& out_;
    Checker checker_;
    std::size_t line_number_ = 0;
    std::size_t problems_ = 0;
};

} // namespace

std::size_t convert(LineReader& hosts, const ZoneOptions& options, const Outputs& out) {
    // A loadable reverse file begins with a comment that names the table.
    if (options.loadable && !out.records.empty()) {
        const std::string table = comment_form(out.hosts_path);
        for (std::size_t i = 0; i < out.records.size() - 1; ++i) {
            Writer& reverse = out.records[1 + i];
            if (options.networks.empty())
                reverse.put("; Address to name records of the hosts in ");
            else
                reverse.put({"; ", zone_name(options.networks[i]), ": the PTR records of "});
            reverse.put_escaped(table);
            if (!options.networks.empty())
                reverse.put({" in ", network_text(options.networks[i])});
            reverse.end_line();
        }
    }
    Converter converter(options, out);
    const auto unfailed = [](const Writer& w) { return w.error() == 0; };
    std::string_view line;
    while (std::all_of(out.records.begin(), out.records.end(), unfailed) && hosts.next(line))
        converter.convert_line(line);
    return converter.finish();
}

} // namespace hostzone
