// The networks of the reverse zones, driven directly: which NETWORK texts are
// read and why the others are not, the name of each zone, and which of
// several networks takes an address.
#include "network.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

namespace {

// Checks the reading of networks from text, the naming of their zones and the choice among nested
// ones. The parameterized test sends each row through read_network, which returns null on success
// or the reason as text; a row with an empty zone must be refused for that reason, while any other
// must then give its zone name through zone_name. The last test reads a whole list of networks the
// same way and compares the index that longest_holding returns for each address.
struct NetworkText {
    std::string text;
    std::string zone;  // the zone's name; empty: the text is refused
    std::string fault; // why it is refused
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// NetworkText; failures then show the network's text.
void PrintTo(const NetworkText& c, std::ostream* os) {
    *os << c.text;
}

class Reads : public ::testing::TestWithParam<NetworkText> {};

TEST_P(Reads, Network) {
    const NetworkText& c = GetParam();
    hostzone::Network network;
    const char* fault = hostzone::read_network(c.text, network);
    if (c.zone.empty()) {
        // Must be fatal: the next line builds a std::string from fault, which is undefined for a
        // null pointer.
        ASSERT_NE(fault, nullptr);
        EXPECT_EQ(std::string(fault), c.fault);
        return;
    }
    // The message is streamed only on failure, when fault is not null. Stopping here also keeps
    // zone_name from getting a network that was refused.
    ASSERT_EQ(fault, nullptr) << fault;
    EXPECT_EQ(hostzone::zone_name(network), c.zone);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Boundaries, Reads, ::testing::Values(
    NetworkText{"10.0.0.0/24", "0.0.10.in-addr.arpa", ""},
    NetworkText{"44.128.1.0/24", "1.128.44.in-addr.arpa", ""},
    NetworkText{"127.0.0.0/8", "127.in-addr.arpa", ""},
    NetworkText{"10.20.0.0/16", "20.10.in-addr.arpa", ""},
    NetworkText{"192.0.2.7/32", "7.2.0.192.in-addr.arpa", ""},
    NetworkText{"0.0.0.0/0", "in-addr.arpa", ""},
    NetworkText{"2001:db8:44::/48", "4.4.0.0.8.b.d.0.1.0.0.2.ip6.arpa", ""},
    NetworkText{"2001:DB8:4::/48", "4.0.0.0.8.b.d.0.1.0.0.2.ip6.arpa", ""},
    NetworkText{"2001:db8:4::/46", "", "an IPv6 prefix length must be a multiple of 4"},
    NetworkText{"2001:db8:40::/44", "4.0.0.8.b.d.0.1.0.0.2.ip6.arpa", ""},
    NetworkText{"fe80::/10", "", "an IPv6 prefix length must be a multiple of 4"},
    NetworkText{"fe80::/12", "8.e.f.ip6.arpa", ""},
    NetworkText{"::1/128", "1.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.ip6.arpa",
                ""},
    NetworkText{"::/0", "ip6.arpa", ""},
    NetworkText{"10.0.0.0/25", "", "an IPv4 prefix length must be a multiple of 8"},
    NetworkText{"10.0.0.0/20", "", "an IPv4 prefix length must be a multiple of 8"},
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
    // GoogleTest wants unique names of letters, digits and underscores. The index keeps apart
    // texts that differ only in punctuation: the first row becomes 10_0_0_0_24_0.
    std::string name;
    for (const char c : info.param.text)
        name += std::isalnum(static_cast<unsigned char>(c)) != 0 ? c : '_';
    return name + "_" + std::to_string(info.index);
});
// clang-format on

// Nested networks: the longest that holds an address takes it, whichever
// order they come in; an address of the other family, or outside them all,
// goes to none.
TEST(Networks, TheLongestThatHoldsAnAddressTakesIt) {
    // The order matters twice: lengths are deliberately unsorted, and the expected values below
    // are indexes into this list.
    std::vector<hostzone::Network> networks;
    for (const char* text : {"10.0.0.0/16", "10.0.0.0/24", "10.0.0.0/8", "2001:db8::/32",
                             "2001:db8:40::/44", "2001:db8:44::/48"}) {
        networks.emplace_back();
        ASSERT_EQ(hostzone::read_network(text, networks.back()), nullptr) << text;
    }
    const std::pair<const char*, std::size_t> cases[] = {
        {"10.0.0.1", 1},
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
