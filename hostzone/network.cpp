// The networks of the reverse zones.
#include "network.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>

namespace hostzone {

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
    for (const char c : digits)
        network.length = network.length * 10 + static_cast<unsigned>(c - '0');
    const bool v6 = network.prefix.v6;
    if (network.length > (v6 ? 128U : 32U))
        return v6 ? "an IPv6 prefix is at most 128 bits long"
                  : "an IPv4 prefix is at most 32 bits long";
    if (network.length % (v6 ? 4 : 8) != 0)
        return v6 ? "an IPv6 prefix length must be a multiple of 4"
                  : "an IPv4 prefix length must be a multiple of 8";
    for (unsigned bit = network.length; bit < (v6 ? 128U : 32U); ++bit)
        if ((network.prefix.bytes[bit / 8] & (0x80U >> bit % 8)) != 0)
            return "the address has bits set beyond the prefix length";
    return nullptr;
}

bool same_network(const Network& a, const Network& b) {
    return a.prefix.v6 == b.prefix.v6 && a.length == b.length && a.prefix.bytes == b.prefix.bytes;
}

std::size_t longest_holding(std::span<const Network> networks, const Address& address) {
    // Whether the network holds the address, which is then of its family.
    const auto holds = [&address](const Network& network) {
        const unsigned whole = network.length / 8;
        return network.prefix.v6 == address.v6 &&
               std::memcmp(network.prefix.bytes.data(), address.bytes.data(), whole) == 0 &&
               (network.length % 8 == 0 ||
                (address.bytes[whole] & 0xf0) == network.prefix.bytes[whole]);
    };
    std::size_t found = std::string_view::npos;
    for (std::size_t i = 0; i < networks.size(); ++i)
        if (holds(networks[i]) &&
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
    for (unsigned i = network.length / 4; i-- > 0;) {
        const unsigned char b = network.prefix.bytes[i / 2];
        name.append({hex[i % 2 == 0 ? b >> 4 : b & 0xf], '.'});
    }
    return name.append("ip6.arpa");
}

std::string network_text(const Network& network) {
    std::string text(INET6_ADDRSTRLEN, '\0');
    inet_ntop(network.prefix.v6 ? AF_INET6 : AF_INET, network.prefix.bytes.data(), text.data(),
              static_cast<socklen_t>(text.size()));
    text.resize(text.find('\0'));
    return text + "/" + std::to_string(network.length);
}

} // namespace hostzone
