// The conversion of a host table into domain name records, line by line:
// what records a line gives, how they are written, and the reports on them.
#include "hostzone.h"
#include "network.h"
#include "table.h"

#include <algorithm>
#include <optional>
#include <string>

namespace hostzone {

namespace {

// Text with "\" before each byte that needs an escape and is printable, and
// "\DDD", its value in three decimal digits, for the others, kept in held.
std::string_view escaped(std::string_view text, std::string& held) {
    held.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (!has_master_file_meaning(text[i]) && !(i == 0 && (c == '$' || c == '@'))) {
            held += static_cast<char>(c);
        } else if (c > ' ' && c < 0x7f) {
            held += '\\';
            held += static_cast<char>(c);
        } else {
            held += '\\';
            held += static_cast<char>('0' + c / 100);
            held += static_cast<char>('0' + c / 10 % 10);
            held += static_cast<char>('0' + c % 10);
        }
    }
    return held;
}

// The form of text in a master file comment, which ends at a line feed and
// for some readers at a carriage return: text with each line feed, and each
// carriage return but one that ends it, as "\DDD". Such a form is kept in
// held, which must outlive its use.
std::string_view comment_form(std::string_view text, std::string& held) {
    const std::string_view body = text.substr(0, text.size() - (text.ends_with('\r') ? 1 : 0));
    if (body.find_first_of("\r\n") == std::string_view::npos)
        return text;
    held.clear();
    for (const char c : body)
        held += c == '\n' ? "\\010" : c == '\r' ? "\\013" : std::string_view(&c, 1);
    held += text.substr(body.size());
    return held;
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
    // With an origin, "gw" is often the alias of "gw.DOMAIN": an alias
    // record that points a name at itself would make the zone fail.
    const bool alias_of_itself =
        !options.origin.empty() && same_after_completion(r.alias, r.canonical, options.origin);
    if (!r.alias.empty() && !alias_of_itself) {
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
    return r;
}

class Converter {
  public:
    Converter(const ZoneOptions& options, const Outputs& out, Reports& reports)
        : options_(options), out_(out), reports_(reports),
          dotted_origin_(std::string(".").append(options.origin)) {
        if (options.check)
            checker_.emplace(options.origin, options.table_size, reports);
    }

    // Reports on a line, echoes it (a host line up to its comment) and
    // writes its records.
    void convert_line(std::string_view line) {
        ++line_number_;
        const HostLine h = take_apart(line);
        const LineRecords records = h.is_host ? decide(h, options_) : LineRecords{};
        if (checker_)
            checker_->check_line(line_number_, line, h, records);
        if (h.is_host)
            report_left_out(h, records);
        if (options_.echo)
            out_.messages.end_line_escaped(h.is_host ? line.substr(0, h.comment) : line);
        if (out_.records.empty())
            return;
        if (!h.is_host) {
            // A line that gives no record is copied through.
            out_.records[0].put({options_.loadable ? ";" : "", comment_text(line), "\n"});
            return;
        }
        if (h.comment != std::string_view::npos)
            out_.records[0].put(
                {options_.loadable ? ";" : "#", comment_text(line.substr(h.comment)), "\n"});
        write_records(h, records);
    }

    void finish() {
        if (checker_)
            checker_->report_conflicts();
    }

  private:
    // Notes what the records of a line leave out, which does not change the
    // status: a name outside DOMAIN, a host of the zone in no reverse
    // network, and an address that no PTR record can name, unless the check
    // reports it as the address of an address record, a problem.
    void report_left_out(const HostLine& h, const LineRecords& r) {
        if (!r.address_record)
            reports_.report(Weight::warning, line_number_,
                            {r.canonical, ": not in ", options_.origin});
        if (r.reverse_wanted && !r.is_address && !(options_.check && r.address_record))
            reports_.report(Weight::warning, line_number_, {h.address, ": not an address"});
        if (r.reverse_wanted && r.is_address && r.reverse_file == std::string_view::npos &&
            r.address_record)
            reports_.report(Weight::warning, line_number_, {h.address, ": in no reverse network"});
        if (r.alias_outside)
            reports_.report(Weight::warning, line_number_, {r.alias, ": not in ", options_.origin});
    }

    void write_records(const HostLine& h, const LineRecords& r) {
        const Written canonical = written(r.canonical, h.plain, held_canonical_);
        if (r.address_record) {
            const std::string_view type = h.address.find(':') != std::string_view::npos
                                              ? std::string_view(".\tIN\tAAAA\t")
                                              : std::string_view(".\tIN\tA\t");
            out_.records[0].put({canonical.form, canonical.suffix, type,
                                 h.plain ? h.address : escaped(h.address, held_address_), "\n"});
        }
        if (r.reverse_file != std::string_view::npos) {
            Writer& reverse = out_.records[1 + r.reverse_file];
            put_reverse_name(reverse, r.address);
            reverse.put({"\tIN\tPTR\t", canonical.form, canonical.suffix, ".\n"});
        }
        if (r.alias_record) {
            const Written alias = written(r.alias, h.plain, held_alias_);
            out_.records[0].put({alias.form, alias.suffix, ".\tIN\tCNAME\t", canonical.form,
                                 canonical.suffix, ".\n"});
        }
    }

    // A line, or its comment, as copied to the record file: with --loadable,
    // in a form that cannot end the comment it is in.
    std::string_view comment_text(std::string_view text) {
        return options_.loadable ? comment_form(text, held_comment_) : text;
    }

    // A name is written as an absolute domain name: without its final dots,
    // completed in the origin when it has no dot, and followed by one final
    // dot, which the caller writes with what comes after the name. On a line
    // whose fields are all plain, as every host name and address is, a field
    // is its own master file form; otherwise that is its escaped form, kept
    // in held until its next use.
    struct Written {
        std::string_view form;   // the name without its final dots, in master file form
        std::string_view suffix; // "." and the origin where it completes the name
    };
    Written written(std::string_view name, bool plain, std::string& held) const {
        const std::string_view stem = without_final_dots(name);
        return {plain ? stem : escaped(stem, held), gets_origin(name, options_.origin)
                                                        ? std::string_view(dotted_origin_)
                                                        : std::string_view()};
    }

    const ZoneOptions& options_;
    const Outputs& out_;
    Reports& reports_;
    std::optional<Checker> checker_;
    const std::string dotted_origin_; // "." and the origin
    std::size_t line_number_ = 0;
    // The escaped forms of a line's names and address, and of a comment.
    std::string held_canonical_;
    std::string held_alias_;
    std::string held_address_;
    std::string held_comment_;
};

} // namespace

// Each piece is written escaped, so that no name or address of the table can
// move the cursor through the report.
void Reports::report(Weight weight, std::size_t line,
                     std::initializer_list<std::string_view> pieces) {
    messages_.put_escaped(hosts_path_);
    messages_.put(":");
    messages_.put_decimal(line);
    messages_.put(weight == Weight::warning ? ": warning: " : ": ");
    if (weight == Weight::problem)
        ++problems_;
    for (const std::string_view piece : pieces)
        messages_.put_escaped(piece);
    messages_.end_line();
}

std::size_t convert(LineReader& hosts, const ZoneOptions& options, const Outputs& out) {
    // A loadable reverse file begins with a comment that names the table.
    if (options.loadable && !out.records.empty()) {
        std::string held;
        const std::string_view table = comment_form(out.hosts_path, held);
        if (options.networks.empty() && out.records.size() > 1)
            out.records[1].put({"; Address to name records of the hosts in ", table, "\n"});
        for (std::size_t i = 0; i < options.networks.size(); ++i)
            out.records[1 + i].put({"; ", zone_name(options.networks[i]), ": the PTR records of ",
                                    table, " in ", network_text(options.networks[i]), "\n"});
    }
    Reports reports(out.messages, out.hosts_path);
    Converter converter(options, out, reports);
    const auto unfailed = [](const Writer& w) { return w.error() == 0; };
    std::string_view line;
    while (std::all_of(out.records.begin(), out.records.end(), unfailed) && hosts.next(line))
        converter.convert_line(line);
    converter.finish();
    return reports.problems();
}

} // namespace hostzone
