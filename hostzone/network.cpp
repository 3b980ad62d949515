#include "network.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>

namespace hostzone {

namespace {

unsigned address_bits(const Address& address) {
    return address.v6 ? 128 : 32;
}

// The nibble of the address that a reverse name's label number i (from the
// address's start) gives.
unsigned nibble(const Address& address, unsigned i) {
    const unsigned char b = address.bytes[i / 2];
    return i % 2 == 0 ? b >> 4 : b & 0xfu;
}

} // namespace

const char* read_network(std::string_view text, Network& network) {
    network = Network{};
    const std::size_t slash = text.rfind('/');
    if (slash == std::string_view::npos)
        return "no prefix length: write NETWORK as ADDRESS/LENGTH";
    const std::string_view digits = text.substr(slash + 1);
    if (digits.empty() || digits.size() > 3 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return "the prefix length is not a number of bits";
    if (!read_address(text.substr(0, slash), network.prefix))
        return "not an IPv4 or IPv6 network";
    network.length = 0;
    for (const char c : digits)
        network.length = network.length * 10 + static_cast<unsigned>(c - '0');
    if (network.length > address_bits(network.prefix))
        return network.prefix.v6 ? "an IPv6 prefix is at most 128 bits long"
                                 : "an IPv4 prefix is at most 32 bits long";
    if (network.length % (network.prefix.v6 ? 4 : 8) != 0)
        return network.prefix.v6 ? "an IPv6 prefix length must be a multiple of 4"
                                 : "an IPv4 prefix length must be a multiple of 8";
    Address masked = network.prefix;
    masked.bytes.fill(0);
    std::copy_n(network.prefix.bytes.begin(), network.length / 8, masked.bytes.begin());
    if (network.length % 8 != 0)
        masked.bytes[network.length / 8] = network.prefix.bytes[network.length / 8] & 0xf0;
    if (masked.bytes != network.prefix.bytes)
        return "the address has bits set beyond the prefix length";
    return nullptr;
}

bool same_network(const Network& a, const Network& b) {
    return a.prefix.v6 == b.prefix.v6 && a.length == b.length && a.prefix.bytes == b.prefix.bytes;
}

bool holds(const Network& network, const Address& address) {
    if (network.prefix.v6 != address.v6)
        return false;
    const unsigned whole = network.length / 8;
    if (std::memcmp(network.prefix.bytes.data(), address.bytes.data(), whole) != 0)
        return false;
    return network.length % 8 == 0 || (address.bytes[whole] & 0xf0) == network.prefix.bytes[whole];
}

std::size_t longest_holding(std::span<const Network> networks, const Address& address) {
    std::size_t found = std::string_view::npos;
    for (std::size_t i = 0; i < networks.size(); ++i)
        if (holds(networks[i], address) &&
            (found == std::string_view::npos || networks[i].length > networks[found].length))
            found = i;
    return found;
}

std::string zone_name(const Network& network) {
    std::string name;
    if (!network.prefix.v6) {
        for (unsigned i = network.length / 8; i-- > 0;)
            name.append(std::to_string(network.prefix.bytes[i])).append(".");
        return name.append("in-addr.arpa");
    }
    constexpr char hex[] = "0123456789abcdef";
    for (unsigned i = network.length / 4; i-- > 0;)
        name.append({hex[nibble(network.prefix, i)], '.'});
    return name.append("ip6.arpa");
}

std::string network_text(const Network& network) {
    char text[INET6_ADDRSTRLEN];
    inet_ntop(network.prefix.v6 ? AF_INET6 : AF_INET, network.prefix.bytes.data(), text,
              sizeof text);
    return std::string(text) + "/" + std::to_string(network.length);
}

} // namespace hostzone
