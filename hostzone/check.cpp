#include "hostzone.h"
#include "table.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <limits>
#include <memory_resource>
#include <new>
#include <string>
#include <vector>

namespace hostzone {

namespace {

// The upper half of the key's hash, which both places the key in an index and
// tells it apart there.
std::uint32_t hash_of(std::string_view key) {
    return static_cast<std::uint32_t>(std::hash<std::string_view>{}(key) >> 32);
}

// The number of no entry: a table has fewer entries.
constexpr std::uint32_t none = std::numeric_limits<std::uint32_t>::max();

// Entries by key, kept for the whole check. The keys are copied into an
// arena, given back whole at the end, and found through an open-addressed
// index of entry numbers and hashes, which takes one or two memory accesses
// a lookup where std::unordered_map takes four: 1,000,000 lines are checked
// in 1.1 s instead of 3.6 s.
template <typename Value> class KeyedTable {
  public:
    // An entry keeps neither its hash nor a view of its key, only where the
    // key is: its size, then its bytes, in the arena. 1,000,000 lines then
    // take a peak of 177,104 KiB instead of 206,604 KiB, and 0.57 s instead
    // of 0.67 s (alternating runs; 0.58 s instead of 0.66 s on two CPUs).
    struct Entry {
        const char* kept;
        Value value;

        std::string_view key() const {
            std::uint32_t size = 0;
            std::memcpy(&size, kept, sizeof size);
            return std::string_view(kept + sizeof size, size);
        }
    };

    // The number of the entry for key, whose hash_of() is hash, added when
    // there is none (then added is true).
    std::uint32_t find_or_add(std::string_view key, std::uint32_t hash, bool& added) {
        if (2 * entries_.size() >= slots_.size())
            grow();
        const std::uint64_t tag = hash;
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
            const std::uint64_t slot = slots_[i];
            if (slot == 0) {
                // An entry number must fit in the lower half of a slot.
                if (entries_.size() == none)
                    throw std::bad_alloc();
                entries_.push_back(Entry{keep(key), Value{}});
                slots_[i] = tag << 32 | entries_.size();
                added = true;
                return static_cast<std::uint32_t>(entries_.size() - 1);
            }
            const auto n = static_cast<std::uint32_t>((slot & 0xffffffff) - 1);
            if (slot >> 32 == tag && entries_[n].key() == key) {
                added = false;
                return n;
            }
        }
    }

    // Asks for the memory where the key of this hash would be found, ahead
    // of find_or_add.
    void prefetch(std::uint32_t hash) const {
        if (!slots_.empty())
            __builtin_prefetch(&slots_[hash & (slots_.size() - 1)]);
    }

    // An entry, which stays in its place as entries are added.
    Entry& operator[](std::uint32_t n) { return entries_[n]; }

  private:
    const char* keep(std::string_view bytes) {
        if (bytes.size() > std::numeric_limits<std::uint32_t>::max())
            throw std::bad_alloc();
        const auto size = static_cast<std::uint32_t>(bytes.size());
        char* copy = static_cast<char*>(arena_.allocate(sizeof size + bytes.size(), 1));
        std::memcpy(copy, &size, sizeof size);
        bytes.copy(copy + sizeof size, bytes.size());
        return copy;
    }

    // Doubles the index and places every entry again by the hash that its
    // slot holds, so the entries need not keep their hashes.
    void grow() {
        std::vector<std::uint64_t> old(std::max<std::size_t>(1024, 2 * slots_.size()), 0);
        old.swap(slots_);
        const std::size_t mask = slots_.size() - 1;
        for (const std::uint64_t slot : old) {
            if (slot == 0)
                continue;
            std::size_t i = (slot >> 32) & mask;
            while (slots_[i] != 0)
                i = (i + 1) & mask;
            slots_[i] = slot;
        }
    }

    std::pmr::monotonic_buffer_resource arena_;
    std::deque<Entry> entries_;
    std::vector<std::uint64_t> slots_; // the hash, entry number + 1; 0: free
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

    // Checks the lines 32 at a time: each line is taken apart and the tables
    // are asked for the memory of its keys first, so that the lookups of many
    // lines wait for memory at once (1,000,000 lines in 0.70 s instead of
    // 0.89 s one at a time, alternating runs).
    void add_line(std::string_view line) {
        held_.append(line);
        ends_.push_back(held_.size());
        if (ends_.size() == batch)
            check_held();
    }

    void check_held() {
        keys_.clear();
        std::size_t start = 0;
        for (std::size_t i = 0; i < ends_.size(); ++i) {
            prepare(std::string_view(held_).substr(start, ends_[i] - start), prepared_[i]);
            start = ends_[i];
        }
        for (std::size_t i = 0; i < ends_.size(); ++i)
            check(prepared_[i]);
        held_.clear();
        ends_.clear();
    }

    bool found_problem() const { return found_problem_; }

  private:
    // Where a key of a line of the batch is in keys_, and its hash.
    struct Key {
        std::size_t begin = 0;
        std::size_t size = 0;
        std::uint32_t hash = 0;
    };

    // A line of the batch taken apart, with the keys of its names and of its
    // address.
    struct Prepared {
        std::string_view line;
        HostLine h;
        Address address;
        bool is_address = false;
        Key canonical;
        Key alias;
        Key address_key;
    };

    void prepare(std::string_view line, Prepared& p) {
        p.line = line;
        p.h = take_apart(line);
        if (!p.h.is_host)
            return;
        p.is_address = read_address(p.h.address, p.address);
        p.canonical = add_name_key(p.h.canonical());
        names_.prefetch(p.canonical.hash);
        if (!p.h.alias().empty()) {
            p.alias = add_name_key(p.h.alias());
            names_.prefetch(p.alias.hash);
        }
        if (p.is_address) {
            p.address_key = add_address_key(p.address);
            addresses_.prefetch(p.address_key.hash);
        }
    }

    void check(const Prepared& p) {
        ++line_number_;
        const HostLine& h = p.h;
        if (!h.is_host) {
            std::string_view text = p.line;
            if (!text.empty() && text.back() == '\r')
                text.remove_suffix(1);
            if (!text.empty() && text.front() != '#')
                report_line("no host name: the line gives no record");
            return;
        }
        if (!p.is_address)
            report(h.address, "not an address");
        check_name(h.first);
        if (!h.second.empty())
            check_name(h.second);

        const std::string_view canonical = h.canonical();
        const std::string_view alias = h.alias();
        const std::uint32_t host = note_host(canonical, p.canonical);
        if (p.is_address)
            note_address(host, p.address, h.address, p.address_key);
        if (alias.empty())
            return;
        if (same_after_completion(alias, canonical, origin_)) {
            // With an origin, the conversion leaves such an alias out.
            if (origin_.empty())
                report(alias, "an alias of itself");
            return;
        }
        note_alias(alias, p.alias, host);
    }

    void begin_report(bool warning) {
        start_report(messages_, hosts_path_, line_number_);
        if (warning)
            messages_.put("warning: ");
        else
            found_problem_ = true;
    }

    void report_line(std::string_view what) {
        begin_report(false);
        messages_.end_line(what);
    }

    void report(std::string_view subject, std::string_view what, bool warning = false) {
        begin_report(warning);
        messages_.put({subject, ": "});
        messages_.end_line(what);
    }

    // As report(), with the line where the other use was.
    void report_other(std::string_view subject, std::string_view what, std::size_t line,
                      bool warning = false) {
        begin_report(warning);
        messages_.put({subject, ": ", what});
        messages_.put_decimal(line);
        messages_.end_line();
    }

    void check_name(std::string_view name) {
        if (const char* fault = host_name_fault(name)) {
            report(name, std::string("not a host name: ") + fault);
        } else if (origin_.empty() && name.find('.') == std::string_view::npos) {
            report(name, "becomes a top-level name");
        } else if (!origin_.empty() && !in_domain(name, origin_)) {
            report(name, std::string("not in ") + std::string(origin_));
        } else if (gets_origin(name, origin_) && name.size() + 1 + origin_.size() > 253) {
            report(name, "not a host name: longer than 253 characters in the domain");
        }
    }

    // Appends the bytes of the address to keys_, after its family.
    Key add_address_key(const Address& address) {
        Key key{keys_.size(), 0, 0};
        keys_ += address.v6 ? '6' : '4';
        keys_.append(reinterpret_cast<const char*>(address.bytes.data()), address.v6 ? 16 : 4);
        return finish_key(key);
    }

    // Appends the name as a key to keys_: completed, in lower case, without
    // final dots.
    Key add_name_key(std::string_view name) {
        Key key{keys_.size(), 0, 0};
        keys_.append(without_final_dots(name));
        if (gets_origin(name, origin_))
            keys_.append(".").append(origin_);
        std::transform(keys_.begin() + static_cast<std::ptrdiff_t>(key.begin), keys_.end(),
                       keys_.begin() + static_cast<std::ptrdiff_t>(key.begin), [](char c) {
                           return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
                       });
        return finish_key(key);
    }

    Key finish_key(Key key) const {
        key.size = keys_.size() - key.begin;
        key.hash = hash_of(view(key));
        return key;
    }

    std::string_view view(const Key& key) const {
        return std::string_view(keys_).substr(key.begin, key.size);
    }

    // Returns the number of the host's entry.
    std::uint32_t note_host(std::string_view name, const Key& key) {
        bool added = false;
        const std::uint32_t host = names_.find_or_add(view(key), key.hash, added);
        NameUse& use = names_[host].value;
        if (use.alias_line != 0)
            report_other(name, "a host, and an alias at line ", use.alias_line);
        if (use.host_line == 0)
            use.host_line = line_number_;
        return host;
    }

    void note_alias(std::string_view name, const Key& key, std::uint32_t host) {
        bool added = false;
        NameUse& use = names_[names_.find_or_add(view(key), key.hash, added)].value;
        if (use.host_line != 0)
            report_other(name, "an alias, and a host at line ", use.host_line);
        if (use.alias_line == 0) {
            use.alias_line = line_number_;
            use.alias_of = host;
        } else if (use.alias_of != host) {
            report_other(name,
                         "an alias of " + std::string(names_[host].key()) + ", and of " +
                             std::string(names_[use.alias_of].key()) + " at line ",
                         use.alias_line);
        }
    }

    void note_address(std::uint32_t host, const Address& address, std::string_view text,
                      const Key& key) {
        bool added = false;
        const std::uint32_t entry = addresses_.find_or_add(view(key), key.hash, added);
        AddressUse& first_use = addresses_[entry].value;
        if (added)
            first_use = AddressUse{line_number_, host};
        else if (first_use.host != host)
            report_other(text,
                         "also the address of " + std::string(names_[first_use.host].key()) +
                             " at line ",
                         first_use.line, true);
        NameUse& use = names_[host].value;
        std::uint32_t& first = use.address[address.v6 ? 1 : 0];
        if (first == none)
            first = entry;
        else if (first != entry)
            report_other(names_[host].key(), "a host with another address at line ", use.host_line,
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
    Prepared prepared_[batch];
    std::string keys_; // the keys of the lines held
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
