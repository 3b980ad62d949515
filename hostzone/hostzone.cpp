// The conversion of a host table into domain name records, line by line.
#include "hostzone.h"
#include "network.h"
#include "table.h"

#include <algorithm>
#include <optional>
#include <string>

namespace hostzone {

namespace {

// Whether text, a name or an address, is read back from a master file as it
// is written: no byte of it has a meaning there, and it does not begin with
// "$", which would begin a directive, or with "@", which alone is the origin.
bool plain(std::string_view text) {
    return (text.empty() || (text.front() != '$' && text.front() != '@')) &&
           std::none_of(text.begin(), text.end(), has_master_file_meaning);
}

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
            const char escape[] = {'\\', static_cast<char>('0' + c / 100),
                                   static_cast<char>('0' + c / 10 % 10),
                                   static_cast<char>('0' + c % 10)};
            held.append(escape, sizeof escape);
        }
    }
    return held;
}

// The form of a name or an address in a master file, which reads it back
// byte for byte: text itself where it is plain, as every host name and
// address is; otherwise its escaped form, kept in held until its next use.
std::string_view master_form(std::string_view text, std::string& held) {
    return plain(text) ? text : escaped(text, held);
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
        plain_line_ = h.plain;
        if (checker_ != nullptr)
            checker_->check_line(line, h);
        if (!h.is_host) {
            // A line that gives no record is copied through.
            out_.records.put({options_.loadable ? ";" : "", comment_text(line), "\n"});
            out_.messages.end_line_escaped(line);
            return;
        }
        if (h.comment != std::string_view::npos)
            out_.records.put(
                {options_.loadable ? ";" : "#", comment_text(line.substr(h.comment)), "\n"});
        const std::string_view canonical = h.canonical();
        const std::string_view alias = h.alias();
        const Written written_canonical = written(canonical, held_canonical_);
        const bool canonical_in_zone = in_zone_or_report(canonical);
        if (canonical_in_zone)
            put_address_record(written_canonical, h.address);
        // A reverse zone is the network's, whatever the forward zone: with
        // networks, every host in one gets its record.
        if (canonical_in_zone || !options_.networks.empty())
            put_reverse_record(written_canonical, h.address, canonical_in_zone);
        // With an origin, "gw" is often the alias of "gw.DOMAIN": an alias
        // record that points a name at itself would make the zone fail.
        const bool alias_of_itself =
            has_origin() && same_after_completion(alias, canonical, options_.origin);
        if (!alias.empty() && !alias_of_itself && in_zone_or_report(alias))
            put_alias_record(written(alias, held_alias_), written_canonical);
        out_.messages.end_line_escaped(line.substr(0, h.comment));
    }

  private:
    bool has_origin() const { return !options_.origin.empty(); }

    // A line, or its comment, as copied to the record file: with --loadable,
    // in a form that cannot end the comment it is in.
    std::string_view comment_text(std::string_view text) {
        return options_.loadable ? comment_form(text, held_comment_) : text;
    }

    // Whether the record of a name belongs in the zone; the one that does not
    // is reported as left out.
    bool in_zone_or_report(std::string_view name) {
        if (!has_origin() || in_domain(name, options_.origin))
            return true;
        report_left_out(name, "not in ", options_.origin);
        return false;
    }

    // Reports a record left out: "HOSTS:LINE: SUBJECT: WHAT MORE".
    void report_left_out(std::string_view subject, std::string_view what,
                         std::string_view more = {}) {
        start_report(out_.messages, out_.hosts_path, line_number_);
        out_.messages.put_escaped(subject);
        out_.messages.put({": ", what});
        out_.messages.end_line(more);
    }

    // The master file form of a field, or of a name in it without its final
    // dots: the field itself on a line whose fields are all plain.
    std::string_view form(std::string_view text, std::string& held) const {
        return plain_line_ ? text : master_form(text, held);
    }

    // A name is written as an absolute domain name: without its final dots,
    // completed in the origin when it has no dot, and followed by one final
    // dot, which the caller writes with what comes after the name (a name
    // that ends in dots has one, and more would be an empty label).
    struct Written {
        std::string_view form;   // the name without its final dots, in master file form
        std::string_view suffix; // "." and the origin where it completes the name
    };
    Written written(std::string_view name, std::string& held) const {
        const bool completes = gets_origin(name, options_.origin);
        return {form(without_final_dots(name), held),
                completes ? std::string_view(dotted_origin_) : std::string_view()};
    }

    void put_address_record(const Written& name, std::string_view address) {
        const std::string_view type = address.find(':') != std::string_view::npos
                                          ? std::string_view(".\tIN\tAAAA\t")
                                          : std::string_view(".\tIN\tA\t");
        out_.records.put({name.form, name.suffix, type, form(address, held_address_), "\n"});
    }

    // Writes the PTR record to the reverse file of the longest network that
    // holds the address, or to the one file without networks; a host of the
    // zone whose address is in no network is reported.
    void put_reverse_record(const Written& name, std::string_view address, bool in_zone) {
        if (out_.reverse.empty())
            return;
        Address a;
        if (!read_address(address, a)) {
            if (checker_ == nullptr)
                report_left_out(address, "not an address");
            return;
        }
        std::size_t file = 0;
        if (!options_.networks.empty()) {
            file = longest_holding(options_.networks, a);
            if (file == std::string_view::npos) {
                if (in_zone)
                    report_left_out(address, "in no reverse network");
                return;
            }
        }
        Writer& reverse = out_.reverse[file];
        put_reverse_name(reverse, a);
        reverse.put({"\tIN\tPTR\t", name.form, name.suffix, ".\n"});
    }

    void put_alias_record(const Written& alias, const Written& canonical) {
        out_.records.put(
            {alias.form, alias.suffix, ".\tIN\tCNAME\t", canonical.form, canonical.suffix, ".\n"});
    }

    const ZoneOptions& options_;
    const Outputs& out_;
    Checker* checker_;
    const std::string dotted_origin_; // "." and the origin
    std::size_t line_number_ = 0;
    bool plain_line_ = true;
    // The escaped forms of a line's names and address, and of a comment.
    std::string held_canonical_;
    std::string held_alias_;
    std::string held_address_;
    std::string held_comment_;
};

} // namespace

void start_report(Writer& messages, std::string_view hosts_path, std::size_t line) {
    messages.put({hosts_path, ":"});
    messages.put_decimal(line);
    messages.put(": ");
}

bool convert(LineReader& hosts, const ZoneOptions& options, const Outputs& out) {
    // A loadable reverse file begins with a comment that names the table;
    // the conversion reports the names that it leaves out itself.
    std::optional<Checker> checker;
    if (options.loadable) {
        std::string held;
        const std::string_view table = comment_form(out.hosts_path, held);
        if (options.networks.empty() && !out.reverse.empty())
            out.reverse[0].put({"; Address to name records of the hosts in ", table, "\n"});
        for (std::size_t i = 0; i < options.networks.size(); ++i)
            out.reverse[i].put({"; ", zone_name(options.networks[i]), ": the PTR records of ",
                                table, " in ", network_text(options.networks[i]), "\n"});
        checker.emplace(options.origin, out.messages, out.hosts_path, false);
    }
    Converter converter(options, out, checker ? &*checker : nullptr);
    const auto unfailed = [](const Writer& w) { return w.error() == 0; };
    std::string_view line;
    while (out.records.error() == 0 &&
           std::all_of(out.reverse.begin(), out.reverse.end(), unfailed) && hosts.next(line))
        converter.convert_line(line);
    return checker && checker->found_problem();
}

} // namespace hostzone
