#include "hostzone.h"
#include "table.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <memory_resource>
#include <new>
#include <string>
#include <vector>

namespace hostzone {

namespace {

// The number of no entry: a table has fewer entries.
constexpr std::uint32_t none = std::numeric_limits<std::uint32_t>::max();

// Entries by key, kept for the whole check. The keys are copied into an
// arena, given back whole at the end, and found through an open-addressed
// index of entry numbers and hashes, which takes one or two memory accesses
// a lookup where std::unordered_map takes four.
template <typename Value> class KeyedTable {
  public:
    struct Entry {
        std::string_view key;
        std::size_t hash;
        Value value;
    };

    // The number of the entry for key, added when there is none (then added
    // is true).
    std::uint32_t find_or_add(std::string_view key, bool& added) {
        if (2 * entries_.size() >= slots_.size())
            grow();
        const std::size_t hash = std::hash<std::string_view>{}(key);
        const std::uint64_t tag = hash >> 32;
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
            const std::uint64_t slot = slots_[i];
            if (slot == 0) {
                // An entry number must fit in the lower half of a slot.
                if (entries_.size() == none)
                    throw std::bad_alloc();
                entries_.push_back(Entry{keep(key), hash, Value{}});
                slots_[i] = tag << 32 | entries_.size();
                added = true;
                return static_cast<std::uint32_t>(entries_.size() - 1);
            }
            const auto n = static_cast<std::uint32_t>((slot & 0xffffffff) - 1);
            if (slot >> 32 == tag && entries_[n].key == key) {
                added = false;
                return n;
            }
        }
    }

    // Asks for the memory where key would be found, ahead of find_or_add.
    void prefetch(std::string_view key) const {
        if (!slots_.empty())
            __builtin_prefetch(&slots_[std::hash<std::string_view>{}(key) & (slots_.size() - 1)]);
    }

    // An entry, which stays in its place as entries are added.
    Entry& operator[](std::uint32_t n) { return entries_[n]; }

  private:
    std::string_view keep(std::string_view bytes) {
        char* copy = static_cast<char*>(arena_.allocate(bytes.size(), 1));
        bytes.copy(copy, bytes.size());
        return std::string_view(copy, bytes.size());
    }

    // Doubles the index and places every entry again.
    void grow() {
        slots_.assign(std::max<std::size_t>(1024, 2 * slots_.size()), 0);
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t n = 0; n < entries_.size(); ++n) {
            const std::size_t hash = entries_[n].hash;
            std::size_t i = hash & mask;
            while (slots_[i] != 0)
                i = (i + 1) & mask;
            slots_[i] = (hash >> 32) << 32 | (n + 1);
        }
    }

    std::pmr::monotonic_buffer_resource arena_;
    std::deque<Entry> entries_;
    std::vector<std::uint64_t> slots_; // upper half of the hash, entry number + 1; 0: free
};

// What the table has said of a name so far: the lines where it was first a
// host and first an alias, the host it was an alias of, and its addresses.
// Entries are known by their numbers in their tables.
struct NameUse {
    std::size_t host_line = 0;
    std::size_t alias_line = 0;
    std::uint32_t alias_of = none;
    std::uint32_t address[2] = {none, none}; // its first IPv4 and IPv6 address
};

// Who an address was given to first.
struct AddressUse {
    std::size_t line = 0;
    // cppcheck-suppress unusedStructMember
    std::uint32_t host = none;
};

class Checker {
  public:
    Checker(std::string_view origin, Writer& messages, std::string_view hosts_path)
        : origin_(origin), messages_(messages), hosts_path_(hosts_path) {}

    void check_line(std::string_view line) {
        ++line_number_;
        // The carriage return of a CR LF line is in no field; without it, an
        // empty line of such a table is empty.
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

        const std::uint32_t host = note_host(h.canonical);
        if (is_address)
            note_address(host, address, h.address);
        if (h.alias.empty())
            return;
        if (same_after_completion(h.alias, h.canonical, origin_)) {
            // With an origin, the conversion leaves such an alias out.
            if (origin_.empty())
                report(h.alias, "an alias of itself");
            return;
        }
        note_alias(h.alias, host);
    }

    // Checks the lines 32 at a time: the tables are first asked for the
    // memory of each line's keys, so that the lookups of many lines wait for
    // memory at once (1,000,000 lines in 0.85 s instead of 1.1 s).
    void add_line(std::string_view line) {
        held_.append(line);
        ends_.push_back(held_.size());
        if (ends_.size() == batch)
            check_held();
    }

    void check_held() {
        std::size_t start = 0;
        for (const std::size_t end : ends_) {
            const HostLine h = take_apart(std::string_view(held_).substr(start, end - start));
            start = end;
            if (h.kind != HostLine::host)
                continue;
            names_.prefetch(key_of(h.canonical));
            if (!h.alias.empty())
                names_.prefetch(key_of(h.alias));
            Address address;
            if (read_address(h.address, address))
                addresses_.prefetch(address_key(address));
        }
        start = 0;
        for (const std::size_t end : ends_) {
            check_line(std::string_view(held_).substr(start, end - start));
            start = end;
        }
        held_.clear();
        ends_.clear();
    }

    bool found_problem() const { return found_problem_; }

  private:
    void begin_report(bool warning) {
        start_report(messages_, hosts_path_, line_number_);
        if (warning)
            messages_.put("warning: ");
        else
            found_problem_ = true;
    }

    void report_line(std::string_view what) {
        begin_report(false);
        messages_.put(what);
        messages_.end_line();
    }

    void report(std::string_view subject, std::string_view what, bool warning = false) {
        begin_report(warning);
        messages_.put(subject);
        messages_.put(": ");
        messages_.put(what);
        messages_.end_line();
    }

    // As report(), with the line where the other use was.
    void report_other(std::string_view subject, std::string_view what, std::size_t line,
                      bool warning = false) {
        begin_report(warning);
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

    const std::string& address_key(const Address& address) {
        key_.assign(1, address.v6 ? '6' : '4');
        key_.append(reinterpret_cast<const char*>(address.bytes.data()), address.v6 ? 16 : 4);
        return key_;
    }

    // The name as a key: completed, in lower case, without final dots.
    const std::string& key_of(std::string_view name) {
        key_.assign(without_final_dots(name));
        if (completed(name, origin_))
            key_.append(".").append(origin_);
        std::transform(key_.begin(), key_.end(), key_.begin(), [](char c) {
            return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        });
        return key_;
    }

    // Returns the number of the host's entry.
    std::uint32_t note_host(std::string_view name) {
        bool added = false;
        const std::uint32_t host = names_.find_or_add(key_of(name), added);
        NameUse& use = names_[host].value;
        if (use.alias_line != 0)
            report_other(name, "a host, and an alias at line ", use.alias_line);
        if (use.host_line == 0)
            use.host_line = line_number_;
        return host;
    }

    void note_alias(std::string_view name, std::uint32_t host) {
        bool added = false;
        NameUse& use = names_[names_.find_or_add(key_of(name), added)].value;
        if (use.host_line != 0)
            report_other(name, "an alias, and a host at line ", use.host_line);
        if (use.alias_line == 0) {
            use.alias_line = line_number_;
            use.alias_of = host;
        } else if (use.alias_of != host) {
            report_other(name,
                         "an alias of " + std::string(names_[host].key) + ", and of " +
                             std::string(names_[use.alias_of].key) + " at line ",
                         use.alias_line);
        }
    }

    void note_address(std::uint32_t host, const Address& address, std::string_view text) {
        bool added = false;
        const std::uint32_t entry = addresses_.find_or_add(address_key(address), added);
        AddressUse& first_use = addresses_[entry].value;
        if (added)
            first_use = AddressUse{line_number_, host};
        else if (first_use.host != host)
            report_other(text,
                         "also the address of " + std::string(names_[first_use.host].key) +
                             " at line ",
                         first_use.line, true);
        NameUse& use = names_[host].value;
        std::uint32_t& first = use.address[address.v6 ? 1 : 0];
        if (first == none)
            first = entry;
        else if (first != entry)
            report_other(names_[host].key, "a host with another address at line ", use.host_line,
                         true);
    }

    std::string_view origin_;
    Writer& messages_;
    std::string_view hosts_path_;
    std::size_t line_number_ = 0;
    bool found_problem_ = false;
    static constexpr std::size_t batch = 32;
    std::string held_;              // lines not yet checked, one after the other
    std::vector<std::size_t> ends_; // where each of them ends in held_
    std::string key_;               // the key being made
    KeyedTable<NameUse> names_;
    KeyedTable<AddressUse> addresses_;
};

} // namespace

bool check(LineReader& hosts, std::string_view origin, Writer& messages,
           std::string_view hosts_path) {
    Checker checker(origin, messages, hosts_path);
    std::string_view line;
    while (hosts.next(line))
        checker.add_line(line);
    checker.check_held();
    return checker.found_problem();
}

} // namespace hostzone
