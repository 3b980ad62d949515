#include "hostzone.h"
#include "table.h"

#include <string>
#include <unordered_map>

namespace hostzone {

namespace {

// What the table has said of a name so far: the lines where it was first a
// host and first an alias, the host it was an alias of, and its addresses.
struct NameUse {
    std::size_t host_line = 0;
    std::size_t alias_line = 0;
    const std::string* alias_of = nullptr;
    const std::string* address[2] = {nullptr, nullptr}; // IPv4, IPv6
};

// Who an address was given to first.
struct AddressUse {
    std::size_t line;
    const std::string* host;
};

class Checker {
  public:
    Checker(std::string_view origin, Writer& messages, std::string_view hosts_path)
        : origin_(origin), messages_(messages), hosts_path_(hosts_path) {}

    void check_line(std::string_view line) {
        ++line_number_;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        const HostLine h = take_apart(line);
        if (h.kind != HostLine::host) {
            if (!line.empty() && line.front() != '#')
                report_line("no host name: the line gives no record");
            return;
        }
        Address address;
        const bool is_address = read_address(h.address, address);
        if (!is_address)
            report(h.address, "not an address");
        // The names in the order of the line.
        const bool canonical_first = h.alias.empty() || h.canonical.data() < h.alias.data();
        check_name(canonical_first ? h.canonical : h.alias);
        if (!h.alias.empty())
            check_name(canonical_first ? h.alias : h.canonical);

        const std::string* host = note_host(h.canonical);
        if (is_address)
            note_address(*host, address, h.address);
        if (h.alias.empty())
            return;
        if (same_after_completion(h.alias, h.canonical, origin_)) {
            // With an origin, the conversion leaves such an alias out.
            if (origin_.empty())
                report(h.alias, "an alias of itself");
            return;
        }
        note_alias(h.alias, *host);
    }

    bool found_problem() const { return found_problem_; }

  private:
    void start(bool warning) {
        start_report(messages_, hosts_path_, line_number_);
        if (warning)
            messages_.put("warning: ");
        else
            found_problem_ = true;
    }

    void report_line(std::string_view what) {
        start(false);
        messages_.put(what);
        messages_.end_line();
    }

    void report(std::string_view subject, std::string_view what, bool warning = false) {
        start(warning);
        messages_.put(subject);
        messages_.put(": ");
        messages_.put(what);
        messages_.end_line();
    }

    // As report(), with the line where the other use was.
    void report_other(std::string_view subject, std::string_view what, std::size_t line,
                      bool warning = false) {
        start(warning);
        messages_.put(subject);
        messages_.put(": ");
        messages_.put(what);
        messages_.put(std::to_string(line));
        messages_.end_line();
    }

    void check_name(std::string_view name) {
        if (const char* fault = host_name_fault(name)) {
            report(name, std::string("not a host name: ") + fault);
        } else if (origin_.empty() && name.find('.') == std::string_view::npos) {
            report(name, "becomes a top-level name");
        } else if (!origin_.empty() && !in_domain(name, origin_)) {
            report(name, std::string("not in ") + std::string(origin_));
        } else if (completed(name, origin_) && name.size() + 1 + origin_.size() > 253) {
            report(name, "not a host name: longer than 253 characters in the domain");
        }
    }

    // The name as a key: completed, in lower case, without final dots.
    std::string key_of(std::string_view name) const {
        std::string key(without_final_dots(name));
        if (completed(name, origin_))
            key.append(".").append(origin_);
        for (char& c : key)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        return key;
    }

    const std::string* note_host(std::string_view name) {
        const auto [it, added] = names_.try_emplace(key_of(name));
        NameUse& use = it->second;
        if (use.alias_line != 0)
            report_other(name, "a host, and an alias at line ", use.alias_line);
        if (use.host_line == 0)
            use.host_line = line_number_;
        return &it->first;
    }

    void note_alias(std::string_view name, const std::string& host) {
        const auto [it, added] = names_.try_emplace(key_of(name));
        NameUse& use = it->second;
        if (use.host_line != 0)
            report_other(name, "an alias, and a host at line ", use.host_line);
        if (use.alias_line == 0) {
            use.alias_line = line_number_;
            use.alias_of = &host;
        } else if (*use.alias_of != host) {
            report_other(name, "an alias of " + host + ", and of " + *use.alias_of + " at line ",
                         use.alias_line);
        }
    }

    void note_address(const std::string& host, const Address& address, std::string_view text) {
        std::string key(1, address.v6 ? '6' : '4');
        key.append(reinterpret_cast<const char*>(address.bytes.data()), address.v6 ? 16 : 4);
        const auto [it, added] = addresses_.try_emplace(key, AddressUse{line_number_, &host});
        if (!added && *it->second.host != host)
            report_other(text, "also the address of " + *it->second.host + " at line ",
                         it->second.line, true);
        NameUse& use = names_.find(host)->second;
        const std::string*& first = use.address[address.v6 ? 1 : 0];
        if (first == nullptr) {
            first = &it->first;
        } else if (*first != it->first) {
            report_other(host, "a host with another address at line ", use.host_line, true);
        }
    }

    std::string_view origin_;
    Writer& messages_;
    std::string_view hosts_path_;
    std::size_t line_number_ = 0;
    bool found_problem_ = false;
    std::unordered_map<std::string, NameUse> names_;
    std::unordered_map<std::string, AddressUse> addresses_;
};

} // namespace

bool check(LineReader& hosts, std::string_view origin, Writer& messages,
           std::string_view hosts_path) {
    Checker checker(origin, messages, hosts_path);
    std::string_view line;
    while (hosts.next(line))
        checker.check_line(line);
    return checker.found_problem();
}

} // namespace hostzone
