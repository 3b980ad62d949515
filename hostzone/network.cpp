// The networks of the reverse zones.
#include "network.h"

#include <algorithm>
#include <arpa/inet.h>
#include <charconv>

namespace hostzone {

// The address with its bits from the length on cleared.
static Address masked(Address address, unsigned length) {
    for (unsigned i = 0; i < address.bytes.size(); ++i) {
        // The test keeps the unsigned subtraction from wrapping in the bytes past the length. For
        // a length of 20, bytes 0 and 1 keep 8 bits, byte 2 keeps 4 (0xff00 >> 4 ends in 0xf0),
        // and the rest become zero.
        const unsigned kept = length > 8 * i ? std::min(length - 8 * i, 8U) : 0; // of the byte
        address.bytes[i] &= static_cast<unsigned char>(0xff00U >> kept);
    }
    return address;
}

// Why a network off a zone boundary is refused: the networks of the zones it spans.
static std::string spanned_zones(const Network& network) {
    const unsigned cut = network.prefix.v6 ? 4 : 8;
    Network zone{network.prefix, (network.length / cut + 1) * cut};
    const std::size_t count = std::size_t{1} << (zone.length - network.length);
    std::string text = network_text(network) + " spans " + std::to_string(count) +
                       " reverse zones: give " + network_text(zone);
    if (count > 8)
        return text + " and the " + std::to_string(count - 1) + " after it";
    // The bits between the two lengths lie in one byte.
    const auto step = static_cast<unsigned char>(1U << (7 - (zone.length - 1) % 8));
    for (std::size_t i = 1; i < count; ++i) {
        zone.prefix.bytes[(zone.length - 1) / 8] += step;
        text += ", " + network_text(zone);
    }
    return text;
}

std::string read_network(std::string_view text, Network& network) {
    // Filled in as the checks go, so after a failure it may hold part of the input.
    network = Network{};
    const std::size_t slash = text.rfind('/');
    if (slash == std::string_view::npos)
        return "no prefix length: write NETWORK as ADDRESS/LENGTH";
    const std::string_view digits = text.substr(slash + 1);
    const char* const end = digits.data() + digits.size();
    const auto [last, error] = std::from_chars(digits.data(), end, network.length);
    // An empty length or a sign leaves an error, and trailing characters leave last short of end.
    if (digits.size() > 3 || last != end || error != std::errc{})
        return "the prefix length is not a number of bits";
    if (!read_address(text.substr(0, slash), network.prefix))
        return "not an IPv4 or IPv6 network";
    const bool v6 = network.prefix.v6;
    if (network.length > (v6 ? 128U : 32U))
        return v6 ? "an IPv6 prefix is at most 128 bits long"
                  : "an IPv4 prefix is at most 32 bits long";
    if (masked(network.prefix, network.length) != network.prefix)
        return "the address has bits set beyond the prefix length";
    if (network.length % (v6 ? 4 : 8) != 0 && !classless(network))
        return spanned_zones(network);
    return {};
}

std::size_t longest_holding(std::span<const Network> networks, const Address& address) {
    std::size_t found = std::string_view::npos;
    // The networks may come in any order; of two equal ones the first is kept.
    for (std::size_t i = 0; i < networks.size(); ++i)
        if (masked(address, networks[i].length) == networks[i].prefix &&
            (found == std::string_view::npos || networks[i].length > networks[found].length))
            found = i;
    return found;
}

// The name of an address's first octets, in reverse order, under in-addr.arpa.
static std::string octets_name(const Address& address, unsigned octets) {
    std::string name;
    for (unsigned i = octets; i-- > 0;)
        name.append(std::to_string(address.bytes[i])).append(".");
    return name + "in-addr.arpa";
}

std::string zone_name(const Network& network) {
    const auto& bytes = network.prefix.bytes;
    // Must come first: by whole octets a /27 would get the name of its /24.
    if (classless(network))
        return std::to_string(bytes[3]) + "/" + std::to_string(network.length) + "." +
               octets_name(network.prefix, 3);
    if (network.prefix.v6) {
        std::string name;
        // From the last nibble to the first, the high half of a byte having the even index:
        // 2001:db8::/32 gives 8.b.d.0.1.0.0.2.ip6.arpa.
        for (unsigned i = network.length / 4; i-- > 0;)
            name.append(
                {"0123456789abcdef"[i % 2 == 0 ? bytes[i / 2] >> 4 : bytes[i / 2] & 0xf], '.'});
        return name + "ip6.arpa";
    }
    return octets_name(network.prefix, network.length / 8);
}

std::string reverse_name(const Address& address) {
    // An IPv4 address bypasses zone_name, which would name a /32 in the classless form.
    return address.v6 ? zone_name({address, 128}) : octets_name(address, 4);
}

std::string network_text(const Network& network) {
    char address[INET6_ADDRSTRLEN];
    inet_ntop(network.prefix.v6 ? AF_INET6 : AF_INET, network.prefix.bytes.data(), address,
              sizeof address);
    return std::string(address) + "/" + std::to_string(network.length);
}

} // namespace hostzone
