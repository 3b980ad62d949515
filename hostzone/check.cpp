// The check of a host table: what a name server would refuse or misread in
// the records that the conversion writes, and the names and addresses that
// the lines give more than once.
#include "hostzone.h"
#include "table.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <memory_resource>
#include <new>
#include <optional>
#include <string>
#include <sys/random.h>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace hostzone {

namespace {

// SipHash-1-3 with a key drawn at each run, so that no table can be made
// whose names share a hash: names chosen to collide under a hash that is
// known would take the check quadratic time.
class KeyedHash {
  public:
    KeyedHash() {
        std::uint64_t key[2] = {};
        if (getrandom(key, sizeof key, 0) != static_cast<ssize_t>(sizeof key)) {
            // Without the kernel's randomness (an old kernel, a seccomp
            // filter), the key is at least one the table cannot know.
            key[0] = static_cast<std::uint64_t>(std::time(nullptr)) ^
                     reinterpret_cast<std::uintptr_t>(&key);
            key[1] = static_cast<std::uint64_t>(getpid()) * 0x9e3779b97f4a7c15U;
        }
        k0_ = key[0];
        k1_ = key[1];
    }

    std::size_t operator()(std::string_view s) const {
        std::uint64_t v0 = 0x736f6d6570736575U ^ k0_;
        std::uint64_t v1 = 0x646f72616e646f6dU ^ k1_;
        std::uint64_t v2 = 0x6c7967656e657261U ^ k0_;
        std::uint64_t v3 = 0x7465646279746573U ^ k1_;
        const auto round = [&] {
            v0 += v1;
            v1 = rotl(v1, 13) ^ v0;
            v0 = rotl(v0, 32);
            v2 += v3;
            v3 = rotl(v3, 16) ^ v2;
            v0 += v3;
            v3 = rotl(v3, 21) ^ v0;
            v2 += v1;
            v1 = rotl(v1, 17) ^ v2;
            v2 = rotl(v2, 32);
        };
        const char* p = s.data();
        const char* const whole_words_end = p + (s.size() & ~std::size_t{7});
        for (; p != whole_words_end; p += 8) {
            std::uint64_t m = 0;
            std::memcpy(&m, p, sizeof m);
            v3 ^= m;
            round();
            v0 ^= m;
        }
        std::uint64_t last = static_cast<std::uint64_t>(s.size()) << 56;
        for (std::size_t i = 0; i < (s.size() & 7); ++i)
            last |= static_cast<std::uint64_t>(static_cast<unsigned char>(p[i])) << (8 * i);
        v3 ^= last;
        round();
        v0 ^= last;
        v2 ^= 0xff;
        round();
        round();
        round();
        return v0 ^ v1 ^ v2 ^ v3;
    }

  private:
    static std::uint64_t rotl(std::uint64_t x, int bits) {
        return (x << bits) | (x >> (64 - bits));
    }

    std::uint64_t k0_ = 0;
    std::uint64_t k1_ = 0;
};

// A name as a record has it: a host (the name of an address record) or an
// alias (of a CNAME record), and the line that gives it.
struct NameUse {
    std::uint64_t hash; // of the name's key
    std::string_view name;
    // A host's address as the line writes it; an alias's host.
    std::string_view other;
    std::uint32_t line;
    bool is_alias;
    // A host's address, kept beside the name so that the uses sorted by name
    // are gone through without a look at the texts.
    bool has_address;
    Address address;
};

// An address of an address record, and its host, by its place among the
// name uses.
struct AddressUse {
    Address address;
    std::uint32_t line;
    std::uint32_t host;
};

// A report on what the table gives twice, held until the table is read.
struct HeldReport {
    std::uint32_t line;
    int order; // its place among the reports of its line
    Weight weight;
    std::vector<std::string> pieces;
    std::uint32_t other_line;
};

// White space as take_apart() knows it, for the names past the second.
constexpr std::string_view white_space = " \t\n\v\f\r";

} // namespace

// The names and addresses of the records, kept until the end of the table,
// when sorting them brings the uses of each together. The names are kept
// beside their hashes, so that equal hashes are told apart by the names.
struct Checker::Uses {
    KeyedHash hash;
    std::pmr::monotonic_buffer_resource texts;
    std::vector<NameUse> names;
    std::vector<AddressUse> addresses;
    std::string key; // the last key made
    std::vector<HeldReport> held;

    void hold_address_conflicts(std::string_view origin);
    void hold_name_conflicts(std::string_view origin);

    std::string_view keep(std::string_view text) {
        if (text.empty())
            return {};
        void* copy = texts.allocate(text.size(), 1);
        std::memcpy(copy, text.data(), text.size());
        return {static_cast<const char*>(copy), text.size()};
    }
};

// The uses are set aside for a table of lines of about 32 bytes, each with
// a host and an alias, so that for such a table no vector grows, which would
// hold the old uses and the new at once: the check's memory goal is 200 bytes
// a line. Memory set aside and not used is not touched.
Checker::Checker(std::string_view origin, std::size_t table_size, Reports& reports)
    : origin_(origin), reports_(reports), uses_(std::make_unique<Uses>()) {
    uses_->names.reserve(table_size / 16);
    uses_->addresses.reserve(table_size / 32);
}

Checker::~Checker() = default;

namespace {

// The key of a name, which every way of writing it shares: completed, in
// lower case, without final dots.
void make_key(std::string_view name, std::string_view origin, std::string& key) {
    key.assign(without_final_dots(name));
    if (gets_origin(name, origin))
        key.append(".").append(origin);
    std::transform(key.begin(), key.end(), key.begin(), lower);
}

std::string key_of(std::string_view name, std::string_view origin) {
    std::string key;
    make_key(name, origin, key);
    return key;
}

} // namespace

void Checker::check_line(std::size_t line_number, std::string_view line, const HostLine& h,
                         const LineRecords& r) {
    const auto report = [&](Weight weight, std::initializer_list<std::string_view> pieces) {
        reports_.report(weight, line_number, pieces);
    };
    // A table whose lines end in carriage returns alone is one line.
    if (line.size() > 2 && line.substr(0, line.size() - 1).find('\r') != std::string_view::npos)
        report(Weight::warning, {"a carriage return that is not before a line feed"});
    if (!h.is_host) {
        if (!h.address.empty())
            report(Weight::warning, {"no host name: the line gives no record"});
        return;
    }
    if (r.address_record && !r.is_address)
        report(Weight::problem, {h.address, ": not an address"});
    // The names in the order of the line, each where a record has it.
    for (const std::string_view name : {h.first, h.second}) {
        const bool written =
            name.data() == r.canonical.data() ? r.canonical_written() : r.alias_record;
        if (name.empty() || !written)
            continue;
        if (const char* fault = host_name_fault(name))
            report(Weight::problem, {name, ": not a host name: ", fault});
        else if (origin_.empty() && !has_dot(name))
            report(Weight::problem, {name, ": becomes a top-level name"});
        else if (gets_origin(name, origin_) && name.size() + 1 + origin_.size() > 253)
            report(Weight::problem,
                   {name, ": not a host name: longer than 253 characters in the domain"});
    }
    if (r.alias_record && !origin_.empty() &&
        equal_ignoring_case(without_final_dots(r.alias), origin_))
        report(Weight::problem, {r.alias, ": an alias that is the domain itself"});
    for (std::string_view rest = h.further; !rest.empty();) {
        const std::size_t end = std::min(rest.find_first_of(white_space), rest.size());
        report(Weight::warning, {rest.substr(0, end), ": ignored: a line gives at most two names"});
        rest.remove_prefix(std::min(rest.find_first_not_of(white_space, end), rest.size()));
    }
    // Without an origin an alias of itself is written, and loops.
    const bool itself = r.alias_record && same_after_completion(r.alias, r.canonical, origin_);
    if (itself)
        report(Weight::problem, {r.alias, ": an alias of itself"});

    if (!r.address_record && !r.alias_record)
        return;
    // The check numbers lines and uses in 32 bits, as memory would run out
    // long before a table had more.
    if (line_number > UINT32_MAX || uses_->names.size() >= UINT32_MAX - 1)
        throw std::bad_alloc();
    const auto line32 = static_cast<std::uint32_t>(line_number);
    Uses& uses = *uses_;
    const std::string_view canonical = uses.keep(r.canonical);
    if (r.address_record) {
        make_key(canonical, origin_, uses.key);
        if (r.is_address)
            uses.addresses.push_back(
                {r.address, line32, static_cast<std::uint32_t>(uses.names.size())});
        uses.names.push_back({uses.hash(uses.key), canonical, uses.keep(h.address), line32, false,
                              r.is_address, r.address});
    }
    if (r.alias_record && !itself) {
        make_key(r.alias, origin_, uses.key);
        uses.names.push_back(
            {uses.hash(uses.key), uses.keep(r.alias), canonical, line32, true, false, {}});
    }
}

// The conflicts of the table's addresses: an address that another host had
// first. The addresses refer to the name uses by place, so they are gone
// through before the names are sorted.
void Checker::Uses::hold_address_conflicts(std::string_view origin) {
    std::sort(addresses.begin(), addresses.end(), [](const AddressUse& a, const AddressUse& b) {
        return std::tie(a.address.v6, a.address.bytes, a.line) <
               std::tie(b.address.v6, b.address.bytes, b.line);
    });
    for (auto first = addresses.begin(); first != addresses.end();) {
        const auto end = std::find_if(first, addresses.end(), [&](const AddressUse& u) {
            return !same_address(u.address, first->address);
        });
        const NameUse& first_host = names[first->host];
        for (auto u = first + 1; u != end; ++u) {
            const NameUse& host = names[u->host];
            if (!same_after_completion(host.name, first_host.name, origin))
                held.push_back({u->line,
                                1,
                                Weight::warning,
                                {std::string(host.other), ": also the address of ",
                                 key_of(first_host.name, origin), " at line "},
                                first->line});
        }
        first = end;
    }
}

// The conflicts of the table's names, from the uses of each name in the
// order of the lines, a host's before an alias's on one line. Names of one
// hash are told apart by comparing them: done marks those of a hash that
// have been gone through.
void Checker::Uses::hold_name_conflicts(std::string_view origin) {
    const auto same_name = [origin](std::string_view a, std::string_view b) {
        return same_after_completion(a, b, origin);
    };
    const auto hold = [this](std::uint32_t line, int order, Weight weight,
                             std::vector<std::string> pieces, std::uint32_t other_line) {
        held.push_back({line, order, weight, std::move(pieces), other_line});
    };
    std::sort(names.begin(), names.end(), [](const NameUse& a, const NameUse& b) {
        return std::tie(a.hash, a.line, a.is_alias) < std::tie(b.hash, b.line, b.is_alias);
    });
    std::vector<bool> done;
    for (auto run = names.begin(); run != names.end();) {
        const auto end =
            std::find_if(run, names.end(), [&](const NameUse& u) { return u.hash != run->hash; });
        done.assign(static_cast<std::size_t>(end - run), false);
        for (auto first = run; first != end; ++first) {
            if (done[static_cast<std::size_t>(first - run)])
                continue;
            std::uint32_t host_line = 0;
            std::uint32_t alias_line = 0;
            std::string_view alias_host;
            std::array<std::optional<Address>, 2> first_address; // IPv4, IPv6
            for (auto u = first; u != end; ++u) {
                if (u != first &&
                    (done[static_cast<std::size_t>(u - run)] || !same_name(u->name, first->name)))
                    continue;
                done[static_cast<std::size_t>(u - run)] = true;
                if (!u->is_alias) {
                    if (alias_line != 0)
                        hold(u->line, 0, Weight::problem,
                             {std::string(u->name), ": a host, and an alias at line "}, alias_line);
                    if (host_line == 0)
                        host_line = u->line;
                    if (!u->has_address)
                        continue;
                    std::optional<Address>& known = first_address[u->address.v6 ? 1 : 0];
                    if (!known)
                        known = u->address;
                    else if (!same_address(*known, u->address))
                        hold(u->line, 2, Weight::warning,
                             {key_of(u->name, origin), ": a host with another address at line "},
                             host_line);
                    continue;
                }
                if (host_line != 0)
                    hold(u->line, 3, Weight::problem,
                         {std::string(u->name), ": an alias, and a host at line "}, host_line);
                if (alias_line == 0) {
                    alias_line = u->line;
                    alias_host = u->other;
                } else if (!same_name(u->other, alias_host)) {
                    hold(u->line, 4, Weight::problem,
                         {std::string(u->name), ": an alias of ", key_of(u->other, origin),
                          ", and of ", key_of(alias_host, origin), " at line "},
                         alias_line);
                }
            }
        }
        run = end;
    }
}

void Checker::report_conflicts() {
    uses_->hold_address_conflicts(origin_);
    uses_->hold_name_conflicts(origin_);
    std::vector<HeldReport>& held = uses_->held;
    std::stable_sort(held.begin(), held.end(), [](const HeldReport& a, const HeldReport& b) {
        return std::tie(a.line, a.order) < std::tie(b.line, b.order);
    });
    std::vector<std::string_view> pieces;
    for (const HeldReport& report : held) {
        pieces.assign(report.pieces.begin(), report.pieces.end());
        reports_.report(report.weight, report.line, pieces, report.other_line);
    }
}

} // namespace hostzone
