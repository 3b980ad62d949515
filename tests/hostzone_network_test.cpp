// The networks of the reverse zones, driven directly: which NETWORK texts are
// read and why the others are not, the name of each zone, and which of
// several networks takes an address.
#include "network.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

namespace {

// A NETWORK text and what must come of it. In each case one of zone and fault is empty and the
// other is not. An empty zone is free to mean a refusal, because even the shortest name, that of
// ::/0, is "ip6.arpa".
struct NetworkText {
    std::string text;
    // An IPv6 zone has one label for every four bits, last first: a /44 gives the eleven digits
    // 4.0.0.8.b.d.0.1.0.0.2. An IPv4 network longer than /24 has no octet boundary to end on, so
    // its first label is the last octet with the length, as in "32/27.2.0.192.in-addr.arpa".
    std::string zone;  // the zone's name; empty: the text is refused
    std::string fault; // why it is refused
};

// googletest finds this by the type's namespace, so it must stay beside NetworkText. Without it a
// failure would show the struct as raw bytes.
void PrintTo(const NetworkText& c, std::ostream* os) {
    *os << c.text;
}

class Reads : public ::testing::TestWithParam<NetworkText> {};

TEST_P(Reads, Network) {
    const NetworkText& c = GetParam();
    hostzone::Network network;
    // The returned text is the reason for a refusal and is empty on success, so this one
    // comparison also proves that a good network is accepted.
    const std::string fault = hostzone::read_network(c.text, network);
    EXPECT_EQ(fault, c.fault);
    // After a refusal nothing is asked of network, so these cases set no rule for what
    // read_network leaves in it.
    if (!c.zone.empty()) {
        EXPECT_EQ(hostzone::zone_name(network), c.zone);
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Boundaries, Reads, ::testing::Values(
    NetworkText{"10.0.0.0/24", "0.0.10.in-addr.arpa", ""},
    NetworkText{"44.128.1.0/24", "1.128.44.in-addr.arpa", ""},
    NetworkText{"127.0.0.0/8", "127.in-addr.arpa", ""},
    NetworkText{"10.20.0.0/16", "20.10.in-addr.arpa", ""},
    NetworkText{"192.0.2.7/32", "7/32.2.0.192.in-addr.arpa", ""},
    NetworkText{"192.0.2.32/27", "32/27.2.0.192.in-addr.arpa", ""},
    NetworkText{"192.0.2.128/25", "128/25.2.0.192.in-addr.arpa", ""},
    NetworkText{"192.0.2.0/25", "0/25.2.0.192.in-addr.arpa", ""},
    NetworkText{"192.0.2.252/30", "252/30.2.0.192.in-addr.arpa", ""},
    NetworkText{"192.0.2.33/27", "", "the address has bits set beyond the prefix length"},
    NetworkText{"0.0.0.0/0", "in-addr.arpa", ""},
    NetworkText{"2001:db8:44::/48", "4.4.0.0.8.b.d.0.1.0.0.2.ip6.arpa", ""},
    NetworkText{"2001:DB8:4::/48", "4.0.0.0.8.b.d.0.1.0.0.2.ip6.arpa", ""},
    NetworkText{"2001:db8:4::/46", "", "2001:db8:4::/46 spans 4 reverse zones: give "
                "2001:db8:4::/48, 2001:db8:5::/48, 2001:db8:6::/48, 2001:db8:7::/48"},
    NetworkText{"2001:db8:40::/44", "4.0.0.8.b.d.0.1.0.0.2.ip6.arpa", ""},
    NetworkText{"fe80::/10", "", "fe80::/10 spans 4 reverse zones: give fe80::/12, fe90::/12, "
                "fea0::/12, feb0::/12"},
    NetworkText{"2001:db8::7f8/125", "", "2001:db8::7f8/125 spans 8 reverse zones: give "
                "2001:db8::7f8/128, 2001:db8::7f9/128, 2001:db8::7fa/128, 2001:db8::7fb/128, "
                "2001:db8::7fc/128, 2001:db8::7fd/128, 2001:db8::7fe/128, 2001:db8::7ff/128"},
    NetworkText{"fe80::/12", "8.e.f.ip6.arpa", ""},
    NetworkText{"::1/128", "1.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.ip6.arpa",
                ""},
    NetworkText{"::/0", "ip6.arpa", ""},
    NetworkText{"10.0.0.0/23", "", "10.0.0.0/23 spans 2 reverse zones: give 10.0.0.0/24, "
                "10.0.1.0/24"},
    NetworkText{"10.0.248.0/21", "", "10.0.248.0/21 spans 8 reverse zones: give 10.0.248.0/24, "
                "10.0.249.0/24, 10.0.250.0/24, 10.0.251.0/24, 10.0.252.0/24, 10.0.253.0/24, "
                "10.0.254.0/24, 10.0.255.0/24"},
    NetworkText{"10.0.0.0/20", "", "10.0.0.0/20 spans 16 reverse zones: give 10.0.0.0/24 and "
                "the 15 after it"},
    NetworkText{"128.0.0.0/1", "", "128.0.0.0/1 spans 128 reverse zones: give 128.0.0.0/8 and "
                "the 127 after it"},
    NetworkText{"10.0.0.0/9", "", "10.0.0.0/9 spans 128 reverse zones: give 10.0.0.0/16 and "
                "the 127 after it"},
    NetworkText{"10.0.0.0/40", "", "an IPv4 prefix is at most 32 bits long"},
    NetworkText{"2001:db8::/132", "", "an IPv6 prefix is at most 128 bits long"},
    NetworkText{"10.0.0.1/24", "", "the address has bits set beyond the prefix length"},
    NetworkText{"10.1.0.0/8", "", "the address has bits set beyond the prefix length"},
    NetworkText{"2001:db8:44::/28", "", "the address has bits set beyond the prefix length"},
    NetworkText{"2001:db8:48::/44", "", "the address has bits set beyond the prefix length"},
    NetworkText{"10.0.0.0", "", "no prefix length: write NETWORK as ADDRESS/LENGTH"},
    NetworkText{"10.0.0.0/", "", "the prefix length is not a number of bits"},
    NetworkText{"10.0.0.0/+8", "", "the prefix length is not a number of bits"},
    NetworkText{"10.0.0/24", "", "not an IPv4 or IPv6 network"},
    NetworkText{"10.0.0.256/32", "", "not an IPv4 or IPv6 network"},
    NetworkText{"gw.example/24", "", "not an IPv4 or IPv6 network"}
), [](const ::testing::TestParamInfo<NetworkText>& info) {
    std::string name;
    // The cast is needed because isalnum is undefined for a negative char.
    for (const char c : info.param.text)
        name += std::isalnum(static_cast<unsigned char>(c)) != 0 ? c : '_';
    return name + "_" + std::to_string(info.index);
});
// clang-format on

// Nested networks: the longest that holds an address takes it, whichever
// order they come in; an address of the other family, or outside them all,
// goes to none.
TEST(Networks, TheLongestThatHoldsAnAddressTakesIt) {
    std::vector<hostzone::Network> networks;
    for (const char* text : {"10.0.0.0/16", "10.0.0.0/24", "10.0.0.0/8", "2001:db8::/32",
                             "2001:db8:40::/44", "2001:db8:44::/48", "10.0.0.32/27"}) {
        networks.emplace_back();
        // An assertion that ends the test, since the positions expected below mean nothing if one
        // network was not read.
        ASSERT_EQ(hostzone::read_network(text, networks.back()), "") << text;
    }
    const std::pair<const char*, std::size_t> cases[] = {
        {"10.0.0.1", 1},
        {"10.0.0.32", 6},
        {"10.0.0.63", 6},
        {"10.0.0.64", 1},
        {"10.0.1.1", 0},
        {"10.1.0.1", 2},
        {"11.0.0.1", std::string::npos},
        {"2001:db8:44::1", 5},
        {"2001:db8:45::1", 4},
        {"2001:db8:4f:ff::1", 4},
        {"2001:db8:50::1", 3},
        {"2001:db9::1", std::string::npos},
        {"::ffff:10.0.0.1", std::string::npos},
    };
    for (const auto& [text, expected] : cases) {
        hostzone::Address address;
        ASSERT_TRUE(hostzone::read_address(text, address)) << text;
        EXPECT_EQ(hostzone::longest_holding(networks, address), expected) << text;
    }
}

} // namespace
