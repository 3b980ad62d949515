// The conversion of a host table into domain name records, and its reports.
#include "convert.h"
#include "check.h"

#include <algorithm>
#include <array>
#include <memory_resource>
#include <string>

namespace hostzone {

namespace {

constexpr std::size_t none = std::string_view::npos;

// What a byte is to a master file (a sigil where it begins a field). From a
// table, for the goal of converting 1,000,000 lines within twice the time of a
// durable copy of their records.
enum Kind : unsigned char { ordinary, space, meaningful, sigil };
constexpr std::array<Kind, 256> kinds = [] {
    std::array<Kind, 256> k{};
    for (std::size_t c = 0; c != k.size(); ++c)
        if (c < ' ' || c >= 0x7f || std::string_view("();\"\\").find(static_cast<char>(c)) != none)
            k[c] = meaningful;
    for (const char c : std::string_view(" \t\n\v\f\r")) // the C locale's
        k[static_cast<unsigned char>(c)] = space;
    k['$'] = k['@'] = sigil;
    return k;
}();
Kind kind(char c) {
    return kinds[static_cast<unsigned char>(c)];
}

std::string_view next_field(std::string_view& rest) {
    const auto start =
        std::find_if(rest.begin(), rest.end(), [](char c) { return kind(c) != space; });
    const auto end = std::find_if(start, rest.end(), [](char c) { return kind(c) == space; });
    rest = std::string_view(end, rest.end());
    return {start, end};
}

// Whether a name, as completed, is in the zone; without an origin every one is.
bool in_zone(std::string_view name, std::string_view origin) {
    const std::string_view stem = without_final_dots(name);
    const std::size_t n = stem.size(), o = origin.size();
    return origin.empty() || !has_dot(name) ||
           (n >= o && equal_ignoring_case(stem.substr(n - o), origin) &&
            (n == o || stem[n - o - 1] == '.'));
}

// Text as a master file comment: one ends at a line feed, for some readers at
// a carriage return, so these are "\DDD" but a carriage return that ends it.
std::string comment_form(std::string_view text) {
    std::string form;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n')
            form += "\\010";
        else if (text[i] == '\r' && i + 1 != text.size())
            form += "\\013";
        else
            form += text[i];
    }
    return form;
}

// Writes a field so that a master file reads it back: each byte with a
// meaning as "\" and itself when printable, "\DDD" (its value) when not.
void put_field(Writer& out, std::string_view text) {
    if (std::none_of(text.begin(), text.end(), [](char c) { return kind(c) >= meaningful; }))
        return out.put_escaped(text);
    std::string form;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (kind(text[i]) == ordinary || (kind(text[i]) == sigil && i > 0))
            form += text[i];
        else if (c > ' ' && c < 0x7f)
            form.append({'\\', text[i]});
        else
            form.append({'\\', static_cast<char>('0' + c / 100),
                         static_cast<char>('0' + c / 10 % 10), static_cast<char>('0' + c % 10)});
    }
    out.put_escaped(form);
}

struct Converter {
    const ZoneOptions& options;
    const Outputs& out;
    // What the records name, for the check; a deque grows without copying
    // what it holds, for the goal of at most 200 bytes a line.
    std::deque<Use> uses{};
    std::pmr::monotonic_buffer_resource texts{};
    std::size_t line = 0;
    std::size_t problems = 0;

    // Reports on a line, echoes it, copies what gives no record, writes the records.
    void convert_line(std::string_view text) {
        ++line;
        const std::string_view origin = options.origin;
        const bool check = options.check;
        // A table whose lines end in carriage returns alone is one line.
        if (check && text.size() > 2 && text.substr(0, text.size() - 1).find('\r') != none)
            report(Weight::warning, {"a carriage return that is not before a line feed"});
        // The fields before the comment; a short line or a comment line has none.
        const std::size_t comment = text.find('#');
        std::string_view rest = text.size() <= 2 ? "" : text.substr(0, comment);
        const std::string_view address = next_field(rest);
        const std::string_view first = next_field(rest);
        const std::string_view second = next_field(rest);
        if (first.empty()) {
            if (check && !address.empty())
                report(Weight::warning, {"no host name: the line gives no record"});
            if (options.echo)
                out.messages.end_line_escaped(text);
            if (!out.records.empty())
                copy(text, "");
            return;
        }
        // The address record is the first name's when it holds a dot or is the
        // only one; the other is its alias.
        const bool first_is_canonical = second.empty() || has_dot(first);
        const std::string_view canonical = first_is_canonical ? first : second;
        const std::string_view alias = first_is_canonical ? second : first;
        const bool address_record = in_zone(canonical, origin);
        // An alias of itself gets no record with an origin, where "gw" is
        // often the alias of "gw.DOMAIN"; without, the check reports the loop.
        const bool alias_of_itself = !alias.empty() && same_name(alias, canonical, origin);
        const bool alias_kept = !alias.empty() && !(alias_of_itself && !origin.empty());
        const bool alias_record = alias_kept && in_zone(alias, origin);
        // With networks, every host in one gets its PTR record.
        const bool reverse = options.reverse && (address_record || !options.networks.empty());
        Address ip;
        const bool is_address = (reverse || check) && read_address(address, ip);
        std::size_t reverse_file = none;
        if (reverse && is_address)
            reverse_file = options.networks.empty() ? 0 : longest_holding(options.networks, ip);
        // A problem where the check has its record, a warning where a PTR record alone wants it.
        const bool bad_address = !is_address && check && address_record;
        if (bad_address)
            report(Weight::problem, {address, ": not an address"});
        const bool canonical_written = address_record || alias_record || reverse_file != none;
        for (const std::string_view name : {first, second}) {
            if (!check || name.empty() ||
                !(name.data() == canonical.data() ? canonical_written : alias_record))
                continue;
            if (const char* fault = host_name_fault(name))
                report(Weight::problem, {name, ": not a host name: ", fault});
            else if (origin.empty() && !has_dot(name))
                report(Weight::problem, {name, ": becomes a top-level name"});
            else if (gets_origin(name, origin) && name.size() + 1 + origin.size() > 253)
                report(Weight::problem,
                       {name, ": not a host name: longer than 253 characters in the domain"});
        }
        if (check && alias_record && !origin.empty() && has_dot(alias) &&
            equal_ignoring_case(without_final_dots(alias), origin))
            report(Weight::problem, {alias, ": an alias that is the domain itself"});
        while (check && !rest.empty())
            if (const std::string_view name = next_field(rest); !name.empty())
                report(Weight::warning, {name, ": ignored: a line gives at most two names"});
        if (check && alias_record && alias_of_itself)
            report(Weight::problem, {alias, ": an alias of itself"});
        // Under --strict a final dot says that a name is meant to be outside the origin.
        const auto reported_outside = [this](std::string_view name) {
            return !(options.strict && name.ends_with('.'));
        };
        if (!address_record && reported_outside(canonical))
            report(Weight::warning, {canonical, ": not in ", origin});
        if (!is_address && reverse && !bad_address)
            report(Weight::warning, {address, ": not an address"});
        if (address_record && is_address && reverse && reverse_file == none)
            report(Weight::warning, {address, ": in no reverse network"});
        if (alias_kept && !alias_record && reported_outside(alias))
            report(Weight::warning, {alias, ": not in ", origin});
        if (check && address_record)
            uses.push_back({keep(canonical), keep(address), line, false, is_address, ip});
        if (check && alias_record && !alias_of_itself)
            uses.push_back({keep(alias), keep(canonical), line, true, false, {}});

        if (options.echo)
            out.messages.end_line_escaped(text.substr(0, comment));
        if (out.records.empty())
            return;
        if (comment != none)
            copy(text.substr(comment), "#");
        Writer& records = out.records[0];
        if (address_record) {
            put_name(records, canonical, is_v6_form(address) ? "\tIN\tAAAA\t" : "\tIN\tA\t");
            put_field(records, address);
            records.end_line();
        }
        if (reverse_file != none) {
            // A classless zone's owners are relative, for whatever name it is delegated as.
            Writer& ptr = out.records[1 + reverse_file];
            if (!options.networks.empty() && classless(options.networks[reverse_file]))
                ptr.put({std::to_string(ip.bytes[3]), "\tIN\tPTR\t"});
            else
                ptr.put({reverse_name(ip), ".\tIN\tPTR\t"});
            put_name(ptr, canonical, "\n");
        }
        if (alias_record) {
            put_name(records, alias, "\tIN\tCNAME\t");
            put_name(records, canonical, "\n");
        }
    }

    std::string_view keep(std::string_view text) {
        auto* kept = static_cast<char*>(texts.allocate(text.size(), 1));
        std::ranges::copy(text, kept);
        return {kept, text.size()};
    }

    // Writes "HOSTS:LINE: " (at = 0: this line) and the pieces, escaped as the
    // table's text is, so that no name or address can move the cursor.
    void report(Weight weight, std::initializer_list<std::string_view> pieces, std::size_t at = 0) {
        out.messages.put_escaped(out.hosts_path);
        out.messages.put(":");
        out.messages.put_decimal(at == 0 ? line : at);
        const bool problem = weight == Weight::problem || options.strict;
        out.messages.put(problem ? ": " : ": warning: ");
        problems += problem ? 1 : 0;
        for (const std::string_view piece : pieces)
            out.messages.put_escaped(piece);
        out.messages.end_line();
    }

    // Copies text after mark, or with --loadable as a comment that it cannot end.
    void copy(std::string_view text, std::string_view mark) {
        out.records[0].put(options.loadable ? ";" : mark);
        if (options.loadable)
            out.records[0].end_line_escaped(comment_form(text));
        else
            out.records[0].end_line_escaped(text);
    }

    // Writes a name as an absolute domain name, then after.
    void put_name(Writer& to, std::string_view name, std::string_view after) const {
        put_field(to, without_final_dots(name));
        if (gets_origin(name, options.origin))
            to.put({".", options.origin});
        to.put({".", after});
    }
};

} // namespace

std::size_t convert(LineReader& hosts, const ZoneOptions& options, const Outputs& out) {
    // A loadable reverse file begins with a comment that names the table, a
    // classless zone's always, since its relative owners need its name.
    for (std::size_t i = 1; i < out.records.size(); ++i) {
        const bool net = !options.networks.empty();
        const bool classless_zone = net && classless(options.networks[i - 1]);
        if (!options.loadable && !classless_zone)
            continue;
        out.records[i].put(
            classless_zone ? "; the zone that the provider's delegation names, usually " : "; ");
        out.records[i].put(net ? zone_name(options.networks[i - 1]) + ": the PTR records of "
                               : "Address to name records of the hosts in ");
        out.records[i].put_escaped(comment_form(out.hosts_path));
        out.records[i].end_line(net ? " in " + network_text(options.networks[i - 1]) : "");
    }
    Converter converter{options, out};
    const auto unfailed = [](const Writer& w) { return w.error() == 0; };
    std::string_view line;
    while (std::all_of(out.records.begin(), out.records.end(), unfailed) && hosts.next(line))
        converter.convert_line(line);
    for (const HeldReport& held : conflicts(converter.uses, options.origin))
        converter.report(held.weight, {held.text}, held.line);
    return converter.problems;
}

} // namespace hostzone
