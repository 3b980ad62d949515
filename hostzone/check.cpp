// The check of what a host table gives more than once. Each name in a report's
// text is followed by punctuation or a space, so it is escaped as a piece would be.
#include "check.h"

#include <algorithm>
#include <tuple>

namespace hostzone {

std::vector<HeldReport> conflicts(std::deque<Use>& uses, std::string_view origin) {
    std::vector<HeldReport> held;
    const auto hold = [&held](const Use& u, HeldReport::Order order, Weight weight,
                              const std::string& text, std::size_t other_line) {
        held.push_back({u.line, order, weight, text + " at line " + std::to_string(other_line)});
    };
    // An address that another host had first.
    const auto hosts_end =
        std::partition(uses.begin(), uses.end(), [](const Use& u) { return u.has_address; });
    std::sort(uses.begin(), hosts_end, [](const Use& a, const Use& b) {
        return std::tie(a.address.v6, a.address.bytes, a.line) <
               std::tie(b.address.v6, b.address.bytes, b.line);
    });
    for (auto u = uses.begin(), first = u; u != hosts_end; ++u) {
        if (u->address != first->address)
            first = u;
        else if (!same_name(u->name, first->name, origin))
            hold(*u, HeldReport::shared_address, Weight::warning,
                 std::string(u->other) + ": also the address of " + name_key(first->name, origin),
                 first->line);
    }
    // Each use of a name, a host's before an alias's on one line, against its
    // first as a host, as an alias and with an address of each family.
    std::sort(uses.begin(), uses.end(), [origin](const Use& a, const Use& b) {
        const int order = compare_names(a.name, b.name, origin);
        return order != 0 ? order < 0 : std::tie(a.line, a.is_alias) < std::tie(b.line, b.is_alias);
    });
    struct {
        const Use* host;
        const Use* alias;
        const Use* address[2]; // IPv4, IPv6
    } first{};
    for (auto u = uses.begin(); u != uses.end(); ++u) {
        if (u != uses.begin() && !same_name(u->name, u[-1].name, origin))
            first = {};
        const Use*& address = first.address[u->address.v6 ? 1 : 0];
        if (u->is_alias && first.host != nullptr)
            hold(*u, HeldReport::alias_and_host, Weight::problem,
                 std::string(u->name) + ": an alias, and a host", first.host->line);
        if (u->is_alias && first.alias != nullptr &&
            !same_name(u->other, first.alias->other, origin))
            hold(*u, HeldReport::alias_of_two, Weight::problem,
                 std::string(u->name) + ": an alias of " + name_key(u->other, origin) +
                     ", and of " + name_key(first.alias->other, origin),
                 first.alias->line);
        if (!u->is_alias && first.alias != nullptr)
            hold(*u, HeldReport::host_and_alias, Weight::problem,
                 std::string(u->name) + ": a host, and an alias", first.alias->line);
        if (u->has_address && address != nullptr && address->address != u->address)
            hold(*u, HeldReport::another_address, Weight::warning,
                 name_key(u->name, origin) + ": a host with another address", first.host->line);
        if (u->is_alias && first.alias == nullptr)
            first.alias = &*u;
        if (!u->is_alias && first.host == nullptr)
            first.host = &*u;
        if (u->has_address && address == nullptr)
            address = &*u;
    }
    std::sort(held.begin(), held.end(), [](const HeldReport& a, const HeldReport& b) {
        return std::tie(a.line, a.order) < std::tie(b.line, b.order);
    });
    return held;
}

} // namespace hostzone
