// hostzone's networks of any size and --strict, through its command line:
// classless IPv4 reverse zones, the misuse that names the networks to give
// for one that spans several zones, and the warnings that --strict makes
// problems, after which every file is as it was.
#include "runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

using testing_support::case_name;
using testing_support::Invocation;
using testing_support::run;
using testing_support::TempDir;

namespace {

using testing_support::PrintTo;

// The files that a run may write, each holding this before it.
const std::vector<std::string> written = {"out", "r.db", "s.db"};
// Not empty, so that a file left alone can be told from one replaced by an empty file, which the
// last case of the Strict suite expects of "out".
const std::string old = "old\n";

// A run in a directory of the table "hosts" and the files written.
struct Conversion {
    // Conversion is an aggregate that the cases fill in this order, so a new field belongs at the
    // end, with a default, or every case must change.
    std::string label;
    std::vector<std::string> args; // after the program's name
    std::string hosts;
    int status;
    // The whole of standard error, compared exactly: an extra report fails the case as a missing
    // one does. The conversions pass --quiet to keep the program's heading out of it.
    std::string err;
    // Left out, it demands that every file of written still holds old, which is how the failing
    // runs show that no file was replaced.
    std::map<std::string, std::string> after = {}; // a file of written not named: old
};

// Shared by the Classless and Strict suites, which differ just in their cases.
class Runs : public ::testing::TestWithParam<Conversion> {};

TEST_P(Runs, Hostzone) {
    const Conversion& c = GetParam();
    TempDir dir;
    dir.write("hosts", c.hosts);
    for (const std::string& name : written)
        dir.write(name, old);
    // The run starts in the temporary directory and gets relative paths, so the reports begin with
    // "hosts:" whatever the directory is called.
    const auto o = run(Invocation{HOSTZONE_BINARY, c.args, {}, dir.path(), {}});
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(o.err, c.err);
    // All the files are looked at, not just those the case names, so a file written by mistake is
    // seen too.
    for (const std::string& name : written) {
        const auto after = c.after.find(name);
        EXPECT_EQ(dir.read(name), after == c.after.end() ? old : after->second) << name;
    }
}

// The arguments of a run: the options given, then --quiet, the domain example.net,
// the reverse file r.db of 192.0.2.0/24, the table and, but for a check, "out".
std::vector<std::string> with(std::vector<std::string> options) {
    // The options of the case come first and the paths last, since "out" must follow "hosts" as
    // the second path.
    options.insert(options.end(), {"--quiet", "--origin", "example.net", "--reverse",
                                   "192.0.2.0/24=r.db", "hosts"});
    // A check is given the table alone and no output path, so "out" is added just when --check is
    // not among the options.
    if (std::find(options.begin(), options.end(), "--check") == options.end())
        options.push_back("out");
    return options;
}

// A strict --loadable run on a table of one warning: its report made a problem.
Conversion one_warning(const std::string& label, const std::string& hosts,
                       const std::string& report) {
    return {label, with({"--strict", "--loadable"}), hosts, 1,
            report + "\nhostzone: hosts: 1 problem: no file replaced\n"};
}

// The start of the first line in the file of a network longer than /24. It stands there with and
// without --loadable, whereas the file of a /24 gets a heading of its own only with --loadable, as
// the first two Classless cases show.
const std::string classless_comment = "; the zone that the provider's delegation names, usually ";
const std::string mixed = "192.0.2.1 gw\n192.0.2.33 www.example.net web\n192.0.2.62 ns\n"
                          "192.0.2.64 far\n";
const std::string mixed_records =
    "gw.example.net.\tIN\tA\t192.0.2.1\nwww.example.net.\tIN\tA\t192.0.2.33\n"
    "web.example.net.\tIN\tCNAME\twww.example.net.\nns.example.net.\tIN\tA\t192.0.2.62\n"
    "far.example.net.\tIN\tA\t192.0.2.64\n";
// The owners here are the last octet alone, without a final dot, so a name server completes them
// with the origin in force where the file is included: "33" becomes 33.32/27.2.0.192.in-addr.arpa.
// The alias web gets no PTR record.
const std::string mixed_classless = classless_comment +
                                    "32/27.2.0.192.in-addr.arpa: the PTR records of hosts in "
                                    "192.0.2.32/27\n33\tIN\tPTR\twww.example.net.\n"
                                    "62\tIN\tPTR\tns.example.net.\n";
// What is left for the /24 once the /27 has taken its addresses: .33 and .62 must not appear here
// as well. These owners are full names with a final dot, so they do not depend on the origin.
const std::string mixed_parent = "1.2.0.192.in-addr.arpa.\tIN\tPTR\tgw.example.net.\n"
                                 "64.2.0.192.in-addr.arpa.\tIN\tPTR\tfar.example.net.\n";
// Of each kind of warning, a line.
const std::string warned = "192.0.2.1 gw\n192.0.2.1 mail\n192.0.2.2 gw\n192.0.2.3 a b c\n"
                           "192.0.2.4\n10.0.0.1 far\n192.0.2.5 relay.other\n"
                           "192.0.2.7 www.example.net w2.other\n192.0.2.8 gw2.example.net\r\r\n";
const std::string warned_reports = "hosts:4: c: ignored: a line gives at most two names\n"
                                   "hosts:5: no host name: the line gives no record\n"
                                   "hosts:6: 10.0.0.1: in no reverse network\n"
                                   "hosts:7: relay.other: not in example.net\n"
                                   "hosts:8: w2.other: not in example.net\n"
                                   "hosts:9: a carriage return that is not before a line feed\n"
                                   "hosts:2: 192.0.2.1: also the address of gw.example.net at "
                                   "line 1\n"
                                   "hosts:3: gw.example.net: a host with another address at "
                                   "line 1\n";
const std::string relay = "44.128.1.1 relay.ampr.example.\n"
                          "44.128.1.2 hub.node.example www.ampr.example.\n";
// Ends with the table so that a conversion can add "out" behind it and a check can put --check
// before it.
const std::vector<std::string> relay_args = {
    "--quiet", "--strict", "--origin", "node.example", "--reverse", "44.128.1.0/24=r.db", "hosts"};
// Both operands are standard types, so argument-dependent lookup would not find this operator. It
// has to be declared in this namespace, before the cases that use it. Order matters: b follows a.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Classless, Runs, ::testing::Values(
    Conversion{"a /27 beside its /24, its owners relative, with its first comment",
        {"--quiet", "--origin", "example.net", "--reverse", "192.0.2.32/27=r.db", "--reverse",
         "192.0.2.0/24=s.db", "hosts", "out"}, mixed, 0, "",
        {{"out", mixed_records}, {"r.db", mixed_classless}, {"s.db", mixed_parent}}},
    Conversion{"a /27 beside its /24 with --loadable",
        {"--quiet", "--loadable", "--origin", "example.net", "--reverse", "192.0.2.32/27=r.db",
         "--reverse", "192.0.2.0/24=s.db", "hosts", "out"}, mixed, 0, "",
        {{"out", mixed_records}, {"r.db", mixed_classless},
         {"s.db", "; 2.0.192.in-addr.arpa: the PTR records of hosts in 192.0.2.0/24\n" +
                  mixed_parent}}},
    Conversion{"a /32 and a /25",
        {"--quiet", "--reverse", "192.0.2.7/32=r.db", "--reverse", "192.0.2.128/25=s.db", "hosts",
         "out"}, "192.0.2.7 a.example.\n192.0.2.200 b.example.\n192.0.2.127 c.example.\n", 0,
        "hosts:3: warning: 192.0.2.127: in no reverse network\n",
        {{"out", "a.example.\tIN\tA\t192.0.2.7\nb.example.\tIN\tA\t192.0.2.200\n"
                 "c.example.\tIN\tA\t192.0.2.127\n"},
         {"r.db", classless_comment + "7/32.2.0.192.in-addr.arpa: the PTR records of hosts in "
                  "192.0.2.7/32\n7\tIN\tPTR\ta.example.\n"},
         {"s.db", classless_comment + "128/25.2.0.192.in-addr.arpa: the PTR records of hosts in "
                  "192.0.2.128/25\n200\tIN\tPTR\tb.example.\n"}}},
    Conversion{"the check of a /27 checks the names of its PTR records",
        {"--check", "--reverse", "192.0.2.32/27=r.db", "hosts"}, "192.0.2.33 bad_name.example\n",
        1, "hosts:1: bad_name.example: not a host name: holds a character other than a letter, "
        "digit, hyphen or dot\nhostzone: hosts: 1 problem\n"}
), case_name<Conversion>);

// The single warnings come first, then the same kinds together in one table. A conversion with
// neither --check nor --loadable makes 3 of the 8 reports, those on names outside the domain and
// addresses in no network, because the others come from the check. Without --strict the same check
// prints the 8 as warnings, with status 0 and no closing count.
INSTANTIATE_TEST_SUITE_P(Strict, Runs, ::testing::Values(
    one_warning("a carriage return inside a line", "192.0.2.1 gw\r\r\n",
                "hosts:1: a carriage return that is not before a line feed"),
    one_warning("an address without a name", "192.0.2.1\n",
                "hosts:1: no host name: the line gives no record"),
    one_warning("a third name", "192.0.2.1 a b c\n",
                "hosts:1: c: ignored: a line gives at most two names"),
    one_warning("a host outside DOMAIN", "192.0.2.1 relay.other\n",
                "hosts:1: relay.other: not in example.net"),
    one_warning("an alias outside DOMAIN", "192.0.2.1 gw.example.net www.other\n",
                "hosts:1: www.other: not in example.net"),
    one_warning("a host in no reverse network", "10.0.0.1 gw\n",
                "hosts:1: 10.0.0.1: in no reverse network"),
    one_warning("an address of two hosts", "192.0.2.1 gw\n192.0.2.1 mail\n",
                "hosts:2: 192.0.2.1: also the address of gw.example.net at line 1"),
    one_warning("a host with another address", "192.0.2.1 gw\n192.0.2.2 gw\n",
                "hosts:2: gw.example.net: a host with another address at line 1"),
    Conversion{"not an address, in a conversion that does not check",
        {"--quiet", "--strict", "--reverse", "r.db", "hosts", "out"}, "bad www.example.net\n", 1,
        "hosts:1: bad: not an address\nhostzone: hosts: 1 problem: no file replaced\n"},
    Conversion{"every kind of warning in a check", with({"--strict", "--check"}), warned, 1,
        warned_reports + "hostzone: hosts: 8 problems\n"},
    Conversion{"every kind of warning with --loadable", with({"--strict", "--loadable"}), warned, 1,
        warned_reports + "hostzone: hosts: 8 problems: no file replaced\n"},
    Conversion{"the warnings of a conversion that does not check", with({"--strict"}), warned, 1,
        "hosts:6: 10.0.0.1: in no reverse network\nhosts:7: relay.other: not in example.net\n"
        "hosts:8: w2.other: not in example.net\nhostzone: hosts: 3 problems: no file replaced\n"},
    Conversion{"without --strict the warnings leave the status 0", with({"--check"}), warned, 0,
        "hosts:4: warning: c: ignored: a line gives at most two names\n"
        "hosts:5: warning: no host name: the line gives no record\n"
        "hosts:6: warning: 10.0.0.1: in no reverse network\n"
        "hosts:7: warning: relay.other: not in example.net\n"
        "hosts:8: warning: w2.other: not in example.net\n"
        "hosts:9: warning: a carriage return that is not before a line feed\n"
        "hosts:2: warning: 192.0.2.1: also the address of gw.example.net at line 1\n"
        "hosts:3: warning: gw.example.net: a host with another address at line 1\n"},
    Conversion{"a final dot says that a host and an alias are outside DOMAIN",
        relay_args + std::vector<std::string>{"out"}, relay, 0, "",
        {{"out", "hub.node.example.\tIN\tA\t44.128.1.2\n"},
         {"r.db", "1.1.128.44.in-addr.arpa.\tIN\tPTR\trelay.ampr.example.\n"
                  "2.1.128.44.in-addr.arpa.\tIN\tPTR\thub.node.example.\n"}}},
    Conversion{"a final dot in a check", std::vector<std::string>{"--check"} + relay_args, relay, 0, ""},
    Conversion{"without the final dot a host outside DOMAIN is a problem",
        relay_args + std::vector<std::string>{"out"}, "44.128.1.1 relay.ampr.example\n", 1,
        "hosts:1: relay.ampr.example: not in node.example\n"
        "hostzone: hosts: 1 problem: no file replaced\n"},
    Conversion{"without --strict a final dot is reported", {"--quiet", "--origin", "node.example",
        "hosts", "out"}, "44.128.1.1 relay.ampr.example.\n", 0,
        "hosts:1: warning: relay.ampr.example.: not in node.example\n", {{"out", ""}}}
), case_name<Conversion>);
// clang-format on

// A NETWORK that spans several reverse zones.
struct Spans {
    std::string label;
    std::string network;
    // The count is two to the power of the bits missing to the next boundary, which is a multiple
    // of 8 in IPv4 and of 4 in IPv6. A /22 lacks 2 bits to /24 and gives 4 zones; an IPv6 /49
    // lacks 3 to /52 and gives 8. With 16, the text names the first and counts the rest.
    std::string reason; // after "NETWORK spans "
};

class Misuse : public ::testing::TestWithParam<Spans> {};

// Misuse that names the networks to give, in a conversion and in a check,
// which write no file.
TEST_P(Misuse, NamesTheNetworksToGive) {
    const Spans& c = GetParam();
    const std::string argument = c.network + "=r.db";
    const std::pair<std::vector<std::string>, std::string> runs[] = {
        {{"--reverse", argument, "hosts", "out"}, "--reverse " + argument},
        {{"--check", "--reverse=" + argument, "hosts"}, "--reverse=" + argument}};
    for (const auto& [args, misused] : runs) {
        // A new directory for each run, so that a file written by the first could not be mistaken
        // for the second's.
        TempDir dir;
        dir.write("hosts", "192.0.2.1 gw.example.net\n");
        const auto o = run(Invocation{HOSTZONE_BINARY, args, {}, dir.path(), {}});
        // Misuse has status 2, apart from the 1 of a table with problems, so a caller can tell a
        // wrong command line from a wrong table.
        EXPECT_EQ(o.status, 2);
        // Neither run passes --quiet, so the program's heading comes first, here in the check too.
        // The text stops at "Usage: " because what follows holds the name the program was called
        // by, which depends on the build.
        const std::string start =
            "hostzone: host table to domain name records\nhostzone: " + misused + ": " + c.network +
            " spans " + c.reason + "\nUsage: ";
        EXPECT_EQ(o.err.substr(0, start.size()), start);
        // Unlike in Runs, no file was put here before, so it is enough that none exists now.
        EXPECT_FALSE(std::filesystem::exists(dir.path() + "/r.db"));
        EXPECT_FALSE(std::filesystem::exists(dir.path() + "/out"));
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Networks, Misuse, ::testing::Values(
    Spans{"IPv4 22", "10.20.0.0/22",
          "4 reverse zones: give 10.20.0.0/24, 10.20.1.0/24, 10.20.2.0/24, 10.20.3.0/24"},
    Spans{"IPv4 12", "10.16.0.0/12", "16 reverse zones: give 10.16.0.0/16 and the 15 after it"},
    Spans{"IPv4 7", "10.0.0.0/7", "2 reverse zones: give 10.0.0.0/8, 11.0.0.0/8"},
    Spans{"IPv6 47", "2001:db8:44::/47",
          "2 reverse zones: give 2001:db8:44::/48, 2001:db8:45::/48"},
    Spans{"IPv6 49", "2001:db8:44::/49",
          "8 reverse zones: give 2001:db8:44::/52, 2001:db8:44:1000::/52, 2001:db8:44:2000::/52, "
          "2001:db8:44:3000::/52, 2001:db8:44:4000::/52, 2001:db8:44:5000::/52, "
          "2001:db8:44:6000::/52, 2001:db8:44:7000::/52"}
), case_name<Spans>);
// clang-format on

} // namespace
