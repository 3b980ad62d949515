// The networks of the reverse zones, the names of the zones, and which
// network holds an address.
#pragma once

#include "table.h"

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace hostzone {

// A network at a boundary where reverse names are cut into labels: an IPv4
// prefix length a multiple of 8 (an octet), an IPv6 one of 4 (a nibble); or
// a classless one, an IPv4 /25 to /32 that a provider delegates from its /24.
struct Network {
    Address prefix;      // its host bits are zero
    unsigned length = 0; // in bits
};
inline bool same_network(const Network& a, const Network& b) {
    return a.prefix == b.prefix && a.length == b.length;
}
inline bool classless(const Network& network) {
    return !network.prefix.v6 && network.length > 24;
}
std::string read_network(std::string_view text, Network& network); // empty, or what is wrong
// The index of the longest network that holds the address; npos: none.
std::size_t longest_holding(std::span<const Network> networks, const Address& address);
// The reverse zone's name without its final dot: "0.0.10.in-addr.arpa" for
// 10.0.0.0/24; of a classless one the usual, "32/27.2.0.192.in-addr.arpa".
std::string zone_name(const Network& network);
std::string reverse_name(const Address& address); // "1.2.0.192.in-addr.arpa"
std::string network_text(const Network& network); // "2001:db8:44::/48", the shortest form

} // namespace hostzone
