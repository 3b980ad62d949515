// The check of a host table: what a name server would refuse or misread in
// the records that the conversion writes, and the names and addresses that
// the lines give more than once.
#include "hostzone.h"
#include "table.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <ctime>
#include <new>
#include <optional>
#include <sys/random.h>
#include <tuple>
#include <unistd.h>

namespace hostzone {

namespace {

// SipHash-1-3 of s under key.
std::uint64_t sip_hash(const std::array<std::uint64_t, 2>& key, std::string_view s) {
    std::uint64_t v0 = 0x736f6d6570736575U ^ key[0];
    std::uint64_t v1 = 0x646f72616e646f6dU ^ key[1];
    std::uint64_t v2 = 0x6c7967656e657261U ^ key[0];
    std::uint64_t v3 = 0x7465646279746573U ^ key[1];
    const auto round = [&] {
        v0 += v1;
        v1 = std::rotl(v1, 13) ^ v0;
        v0 = std::rotl(v0, 32);
        v2 += v3;
        v3 = std::rotl(v3, 16) ^ v2;
        v0 += v3;
        v3 = std::rotl(v3, 21) ^ v0;
        v2 += v1;
        v1 = std::rotl(v1, 17) ^ v2;
        v2 = std::rotl(v2, 32);
    };
    const auto compress = [&](std::uint64_t m) {
        v3 ^= m;
        round();
        v0 ^= m;
    };
    const std::size_t whole_words = s.size() & ~std::size_t{7};
    for (std::size_t i = 0; i < whole_words; i += 8) {
        std::uint64_t m = 0;
        std::memcpy(&m, s.data() + i, sizeof m);
        compress(m);
    }
    std::uint64_t last = 0;
    std::memcpy(&last, s.data() + whole_words, s.size() - whole_words);
    compress(last | static_cast<std::uint64_t>(s.size()) << 56);
    v2 ^= 0xff;
    round();
    round();
    round();
    return v0 ^ v1 ^ v2 ^ v3;
}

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

// A name as a record has it: a host (the name of an address record) or an
// alias (of a CNAME record), and the line that gives it.
struct Checker::NameUse {
    std::uint64_t hash; // of the name's key
    std::string_view name;
    // A host's address as the line writes it; an alias's host.
    std::string_view other;
    std::uint32_t line;
    bool is_alias;
    // A host's address, kept beside the name: the hosts are sorted by it,
    // and the uses sorted by name are gone through without a look at texts.
    bool has_address;
    Address address;
};

// A report on what the table gives twice, held until the table is read.
struct Checker::HeldReport {
    std::uint32_t line;
    int order; // its place among the reports of its line
    Weight weight;
    std::string text;
};

// The uses are set aside for a table of lines of about 32 bytes, each with
// a host and an alias, so that for such a table no vector grows, which would
// hold the old uses and the new at once: the check's memory goal is 200 bytes
// a line. Memory set aside and not used is not touched.
Checker::Checker(std::string_view origin, std::size_t table_size, Reports& reports)
    : origin_(origin), reports_(reports) {
    // The key is drawn at each run, so that no table can be made whose names
    // share a hash, which would have the sort make and compare their keys.
    if (getrandom(hash_key_.data(), sizeof hash_key_, 0) !=
        static_cast<ssize_t>(sizeof hash_key_)) {
        // Without the kernel's randomness (an old kernel, a seccomp filter),
        // the key is at least one the table cannot know.
        hash_key_[0] =
            static_cast<std::uint64_t>(std::time(nullptr)) ^ reinterpret_cast<std::uintptr_t>(this);
        hash_key_[1] = static_cast<std::uint64_t>(getpid()) * 0x9e3779b97f4a7c15U;
    }
    names_.reserve(table_size / 16);
}

Checker::~Checker() = default;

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
    const bool canonical_written =
        r.address_record || r.alias_record || r.reverse_file != std::string_view::npos;
    for (const std::string_view name : {h.first, h.second}) {
        const bool written = name.data() == r.canonical.data() ? canonical_written : r.alias_record;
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
    // The check numbers lines in 32 bits, as memory would run out long
    // before a table had more.
    if (line_number > UINT32_MAX)
        throw std::bad_alloc();
    const auto line32 = static_cast<std::uint32_t>(line_number);
    const auto keep = [this](std::string_view text) -> std::string_view {
        void* copy = texts_.allocate(text.size(), 1);
        std::memcpy(copy, text.data(), text.size());
        return {static_cast<const char*>(copy), text.size()};
    };
    const auto hash_of_key = [this](std::string_view name) {
        make_key(name, origin_, key_);
        return sip_hash(hash_key_, key_);
    };
    const std::string_view canonical = keep(r.canonical);
    if (r.address_record)
        names_.push_back({hash_of_key(canonical), canonical, keep(h.address), line32, false,
                          r.is_address, r.address});
    if (r.alias_record && !itself)
        names_.push_back({hash_of_key(r.alias), keep(r.alias), canonical, line32, true, false, {}});
}

// The pieces and the other line are held as one text: each name in them is
// followed by a piece that begins with punctuation or a space, so that the
// text is escaped as the pieces would be.
void Checker::hold(std::uint32_t line, int order, Weight weight,
                   std::initializer_list<std::string_view> pieces, std::uint32_t other_line) {
    std::string text;
    for (const std::string_view piece : pieces)
        text += piece;
    held_.push_back({line, order, weight, text + std::to_string(other_line)});
}

// The conflicts of the table's addresses: an address that another host had
// first. The hosts with an address are sorted by it, before the names are.
void Checker::hold_address_conflicts() {
    const auto hosts_end = std::partition(names_.begin(), names_.end(),
                                          [](const NameUse& u) { return u.has_address; });
    std::sort(names_.begin(), hosts_end, [](const NameUse& a, const NameUse& b) {
        return std::tie(a.address.v6, a.address.bytes, a.line) <
               std::tie(b.address.v6, b.address.bytes, b.line);
    });
    for (auto first = names_.begin(); first != hosts_end;) {
        const auto end = std::find_if(first + 1, hosts_end, [&](const NameUse& u) {
            return !same_address(u.address, first->address);
        });
        for (auto u = first + 1; u != end; ++u)
            if (!same_after_completion(u->name, first->name, origin_))
                hold(
                    u->line, 1, Weight::warning,
                    {u->other, ": also the address of ", key_of(first->name, origin_), " at line "},
                    first->line);
        first = end;
    }
}

// The conflicts of the table's names, from the uses of each name in the
// order of the lines, a host's before an alias's on one line. The uses are
// sorted by the hashes of their names, and names of one hash by their keys.
void Checker::hold_name_conflicts() {
    const auto same_name = [this](std::string_view a, std::string_view b) {
        return same_after_completion(a, b, origin_);
    };
    std::sort(names_.begin(), names_.end(), [&](const NameUse& a, const NameUse& b) {
        if (a.hash != b.hash)
            return a.hash < b.hash;
        if (!same_name(a.name, b.name))
            return key_of(a.name, origin_) < key_of(b.name, origin_);
        return std::tie(a.line, a.is_alias) < std::tie(b.line, b.is_alias);
    });
    for (auto first = names_.begin(); first != names_.end();) {
        const auto end = std::find_if(first + 1, names_.end(), [&](const NameUse& u) {
            return u.hash != first->hash || !same_name(u.name, first->name);
        });
        std::uint32_t host_line = 0;
        std::uint32_t alias_line = 0;
        std::string_view alias_host;
        std::array<std::optional<Address>, 2> first_address; // IPv4, IPv6
        for (auto u = first; u != end; ++u) {
            if (!u->is_alias) {
                if (alias_line != 0)
                    hold(u->line, 0, Weight::problem, {u->name, ": a host, and an alias at line "},
                         alias_line);
                if (host_line == 0)
                    host_line = u->line;
                if (!u->has_address)
                    continue;
                std::optional<Address>& known = first_address[u->address.v6 ? 1 : 0];
                if (!known)
                    known = u->address;
                else if (!same_address(*known, u->address))
                    hold(u->line, 2, Weight::warning,
                         {key_of(u->name, origin_), ": a host with another address at line "},
                         host_line);
                continue;
            }
            if (host_line != 0)
                hold(u->line, 3, Weight::problem, {u->name, ": an alias, and a host at line "},
                     host_line);
            if (alias_line == 0) {
                alias_line = u->line;
                alias_host = u->other;
            } else if (!same_name(u->other, alias_host)) {
                hold(u->line, 4, Weight::problem,
                     {u->name, ": an alias of ", key_of(u->other, origin_), ", and of ",
                      key_of(alias_host, origin_), " at line "},
                     alias_line);
            }
        }
        first = end;
    }
}

void Checker::report_conflicts() {
    hold_address_conflicts();
    hold_name_conflicts();
    // A line has at most one report of each order.
    std::sort(held_.begin(), held_.end(), [](const HeldReport& a, const HeldReport& b) {
        return std::tie(a.line, a.order) < std::tie(b.line, b.order);
    });
    for (const HeldReport& report : held_)
        reports_.report(report.weight, report.line, {report.text});
}

} // namespace hostzone
