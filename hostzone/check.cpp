// The check of what a host table gives more than once: the uses of its names
// sorted by name and line, its hosts by address and line. A report's text
// holds its pieces as one: each name in it is followed by a piece that
// begins with punctuation or a space, so it is escaped as the pieces are.
#include "check.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <tuple>

namespace hostzone {

void Checker::add(std::size_t line, std::string_view host, bool host_record,
                  std::string_view address_text, const Address* address, std::string_view alias) {
    // Lines are numbered in 32 bits: memory runs out long before a table
    // has more.
    if (line > UINT32_MAX)
        throw std::bad_alloc();
    const auto keep = [this](std::string_view text) -> std::string_view {
        void* copy = texts_.allocate(text.size(), 1);
        std::memcpy(copy, text.data(), text.size());
        return {static_cast<const char*>(copy), text.size()};
    };
    const auto line32 = static_cast<std::uint32_t>(line);
    host = keep(host);
    if (host_record)
        uses_.push_back({host, keep(address_text), line32, false, address != nullptr,
                         address != nullptr ? *address : Address{}});
    if (!alias.empty())
        uses_.push_back({keep(alias), host, line32, true, false, {}});
}

// An address that another host had first.
void Checker::hold_address_conflicts() {
    const auto hosts_end =
        std::partition(uses_.begin(), uses_.end(), [](const Use& u) { return u.has_address; });
    std::sort(uses_.begin(), hosts_end, [](const Use& a, const Use& b) {
        return std::tie(a.address.v6, a.address.bytes, a.line) <
               std::tie(b.address.v6, b.address.bytes, b.line);
    });
    for (auto first = uses_.begin(); first != hosts_end;) {
        const auto end = std::find_if(first + 1, hosts_end, [&](const Use& u) {
            return !same_address(u.address, first->address);
        });
        for (auto u = first + 1; u != end; ++u)
            if (!same_name(u->name, first->name, origin_))
                hold(u->line, HeldReport::shared_address, Weight::warning,
                     std::string(u->other) + ": also the address of " +
                         name_key(first->name, origin_) + " at line ",
                     first->line);
        first = end;
    }
}

// The uses of each name, in the order of the lines, a host's before an
// alias's on one line.
void Checker::hold_name_conflicts() {
    std::sort(uses_.begin(), uses_.end(), [this](const Use& a, const Use& b) {
        const int order = compare_names(a.name, b.name, origin_);
        return order != 0 ? order < 0 : std::tie(a.line, a.is_alias) < std::tie(b.line, b.is_alias);
    });
    for (auto first = uses_.begin(); first != uses_.end();) {
        const auto end = std::find_if(first + 1, uses_.end(), [&](const Use& u) {
            return !same_name(u.name, first->name, origin_);
        });
        std::uint32_t host_line = 0;
        std::uint32_t alias_line = 0;
        std::string_view alias_host;
        std::optional<Address> first_address[2]; // IPv4, IPv6
        for (auto u = first; u != end; ++u) {
            if (!u->is_alias) {
                if (alias_line != 0)
                    hold(u->line, HeldReport::host_and_alias, Weight::problem,
                         std::string(u->name) + ": a host, and an alias at line ", alias_line);
                if (host_line == 0)
                    host_line = u->line;
                std::optional<Address>& known = first_address[u->address.v6 ? 1 : 0];
                if (u->has_address && !known)
                    known = u->address;
                else if (u->has_address && !same_address(*known, u->address))
                    hold(u->line, HeldReport::another_address, Weight::warning,
                         name_key(u->name, origin_) + ": a host with another address at line ",
                         host_line);
            } else if (host_line != 0) {
                hold(u->line, HeldReport::alias_and_host, Weight::problem,
                     std::string(u->name) + ": an alias, and a host at line ", host_line);
            }
            if (u->is_alias && alias_line == 0) {
                alias_line = u->line;
                alias_host = u->other;
            } else if (u->is_alias && !same_name(u->other, alias_host, origin_)) {
                hold(u->line, HeldReport::alias_of_two, Weight::problem,
                     std::string(u->name) + ": an alias of " + name_key(u->other, origin_) +
                         ", and of " + name_key(alias_host, origin_) + " at line ",
                     alias_line);
            }
        }
        first = end;
    }
}

std::vector<HeldReport> Checker::conflicts() {
    hold_address_conflicts();
    hold_name_conflicts();
    std::sort(held_.begin(), held_.end(), [](const HeldReport& a, const HeldReport& b) {
        return std::tie(a.line, a.order) < std::tie(b.line, b.order);
    });
    return std::move(held_);
}

} // namespace hostzone
