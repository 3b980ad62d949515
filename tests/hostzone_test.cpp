// hostzone through its command line: each case writes a host table in a fresh
// working directory, runs the program there and compares the status, the
// record file and the echo on standard error.
#include "runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

using testing_support::case_name;
using testing_support::Invocation;
using testing_support::run;
using testing_support::TempDir;

namespace {

const std::string banner = "hostzone: host table to domain name records\n";

struct Conversion {
    std::string label;
    std::string hosts;   // the host table
    std::string records; // the record file written
    std::string echo;    // standard error after the banner
};

void PrintTo(const Conversion& c, std::ostream* os) {
    *os << c.label;
}

class Converts : public ::testing::TestWithParam<Conversion> {};

TEST_P(Converts, HostTable) {
    const Conversion& c = GetParam();
    TempDir dir;
    dir.write("hosts", c.hosts);
    const auto o = run(Invocation{HOSTZONE_BINARY, {"hosts", "out"}, {}, dir.path(), {}});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(dir.read("out"), c.records);
    EXPECT_EQ(o.err, banner + c.echo);
}

const std::string long1(300, 'a');
const std::string long2(300, 'b');
const std::string huge1(400000, 'c'); // longer than any buffer
const std::string huge2(300000, 'd');

// clang-format off
INSTANTIATE_TEST_SUITE_P(Lines, Converts, ::testing::Values(
    Conversion{"first name with a dot is canonical", "192.0.2.1 one.two one\n",
               "one.two.\tIN\tA\t192.0.2.1\none.\tIN\tCNAME\tone.two.\n", "192.0.2.1 one.two one\n"},
    Conversion{"second name canonical when the first has no dot", "192.0.2.2 alias2 three.four\n",
               "three.four.\tIN\tA\t192.0.2.2\nalias2.\tIN\tCNAME\tthree.four.\n",
               "192.0.2.2 alias2 three.four\n"},
    Conversion{"both names with dots", "192.0.2.3 a.b c.d\n",
               "a.b.\tIN\tA\t192.0.2.3\nc.d.\tIN\tCNAME\ta.b.\n", "192.0.2.3 a.b c.d\n"},
    Conversion{"single names", "192.0.2.4 nodots\n192.0.2.5 five.six\n",
               "nodots.\tIN\tA\t192.0.2.4\nfive.six.\tIN\tA\t192.0.2.5\n",
               "192.0.2.4 nodots\n192.0.2.5 five.six\n"},
    Conversion{"no name with a dot", "192.0.2.6 nodots other\n",
               "other.\tIN\tA\t192.0.2.6\nnodots.\tIN\tCNAME\tother.\n", "192.0.2.6 nodots other\n"},
    Conversion{"a comment after the host", "192.0.2.7 a.b alias # note # more\n",
               "## note # more\na.b.\tIN\tA\t192.0.2.7\nalias.\tIN\tCNAME\ta.b.\n",
               "192.0.2.7 a.b alias \n"},
    Conversion{"fields split on any white space, extras ignored",
               "\t192.0.2.9\t\vx.y \f z  extra words\n",
               "x.y.\tIN\tA\t192.0.2.9\nz.\tIN\tCNAME\tx.y.\n", "\t192.0.2.9\t\vx.y \f z  extra words\n"},
    Conversion{"comment, empty and short lines are copied", "# table\n\na\nab\n#\n",
               "# table\n\na\nab\n#\n", "# table\n\na\nab\n#\n"},
    Conversion{"three characters are a host line", "a b\n", "b.\tIN\tA\ta\n", "a b\n"},
    Conversion{"last line without a line feed", "# x\n192.0.2.5 five.six",
               "# x\nfive.six.\tIN\tA\t192.0.2.5\n", "# x\n192.0.2.5 five.six\n"},
    Conversion{"CR LF lines", "# c\r\na\r\n192.0.2.1 a.b c\r\n192.0.2.2 d.e # n\r\n",
               "# c\r\na\r\na.b.\tIN\tA\t192.0.2.1\nc.\tIN\tCNAME\ta.b.\n## n\r\n"
               "d.e.\tIN\tA\t192.0.2.2\n",
               "# c\r\na\r\n192.0.2.1 a.b c\r\n192.0.2.2 d.e \n"},
    Conversion{"lines longer than the buffers come whole between short ones",
               "192.0.2.1 a.example\n192.0.2.2 " + huge1 + ".x " + huge2 + "\n192.0.2.3 b.example\n",
               "a.example.\tIN\tA\t192.0.2.1\n" + huge1 + ".x.\tIN\tA\t192.0.2.2\n" + huge2 +
                   ".\tIN\tCNAME\t" + huge1 + ".x.\nb.example.\tIN\tA\t192.0.2.3\n",
               "192.0.2.1 a.example\n192.0.2.2 " + huge1 + ".x " + huge2 + "\n192.0.2.3 b.example\n"},
    Conversion{"a long line is one host with whole names",
               "192.0.2.1 " + long1 + ".x " + long2 + " # " + long1 + "\n",
               "## " + long1 + "\n" + long1 + ".x.\tIN\tA\t192.0.2.1\n" + long2 + ".\tIN\tCNAME\t" +
                   long1 + ".x.\n",
               "192.0.2.1 " + long1 + ".x " + long2 + " \n"},
    Conversion{"a name ending in a dot gets no second dot", "192.0.2.8 a.b.\n192.0.2.9 x.y. z.\n",
               "a.b.\tIN\tA\t192.0.2.8\nx.y.\tIN\tA\t192.0.2.9\nz.\tIN\tCNAME\tx.y.\n",
               "192.0.2.8 a.b.\n192.0.2.9 x.y. z.\n"},
    Conversion{"names ending in several dots end in one", "192.0.2.8 a.b.. c...\n192.0.2.9 ..\n",
               "a.b.\tIN\tA\t192.0.2.8\nc.\tIN\tCNAME\ta.b.\n.\tIN\tA\t192.0.2.9\n",
               "192.0.2.8 a.b.. c...\n192.0.2.9 ..\n"},
    Conversion{"a line without a name is copied", "192.0.2.10\n    \n   # indented\n\t192.0.2.11 #x\n",
               "192.0.2.10\n    \n   # indented\n\t192.0.2.11 #x\n",
               "192.0.2.10\n    \n   # indented\n\t192.0.2.11 #x\n"},
    Conversion{"IPv6 addresses get AAAA records", "2001:db8::1 v6.example\n::1 lo six.example\n",
               "v6.example.\tIN\tAAAA\t2001:db8::1\nsix.example.\tIN\tAAAA\t::1\n"
               "lo.\tIN\tCNAME\tsix.example.\n",
               "2001:db8::1 v6.example\n::1 lo six.example\n"}
), case_name<Conversion>);
// clang-format on

struct Failure {
    std::string label;
    std::vector<std::string> args;
    std::map<std::string, std::string> files;
    std::vector<std::string> dirs;
    int status;
    std::string err;                     // after the banner
    std::optional<std::string> out_file; // what "out" then holds; nullopt: it does not exist
};

void PrintTo(const Failure& c, std::ostream* os) {
    *os << c.label;
}

class Fails : public ::testing::TestWithParam<Failure> {};

TEST_P(Fails, Run) {
    const Failure& c = GetParam();
    TempDir dir;
    dir.populate(c.files, c.dirs);
    const auto o = run(Invocation{HOSTZONE_BINARY, c.args, {}, dir.path(), {}});
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, banner + c.err);
    EXPECT_EQ(std::filesystem::exists(dir.path() + "/out"), c.out_file.has_value());
    if (c.out_file) {
        EXPECT_EQ(dir.read("out"), *c.out_file);
    }
}

const std::string usage =
    std::string("Usage: ") + HOSTZONE_BINARY + " input-hosts.net output-domain.txt\n\a";
const std::string table = "192.0.2.1 a.b\n";

// clang-format off
INSTANTIATE_TEST_SUITE_P(Errors, Fails, ::testing::Values(
    Failure{"no arguments", {}, {}, {}, 2, usage, std::nullopt},
    Failure{"one argument", {"hosts"}, {{"hosts", table}}, {}, 2, usage, std::nullopt},
    Failure{"three arguments", {"hosts", "out", "x"}, {{"hosts", table}}, {}, 2, usage,
            std::nullopt},
    Failure{"missing host table", {"hosts", "out"}, {}, {}, 1,
            "hosts: No such file or directory\n", std::nullopt},
    Failure{"host table is a directory", {"hosts", "out"}, {}, {"hosts"}, 1,
            "hosts: Is a directory\n", std::nullopt},
    Failure{"record file cannot be created", {"hosts", "none/out"}, {{"hosts", table}}, {}, 1,
            "none/out: No such file or directory\n", std::nullopt},
    Failure{"record file is a directory", {"hosts", "rec"}, {{"hosts", table}}, {"rec"}, 1,
            "rec: Is a directory\n", std::nullopt},
    Failure{"read error on the host table", {"/proc/self/mem", "out"}, {}, {}, 1,
            "/proc/self/mem: Input/output error\n", std::nullopt},
    Failure{"write error on the record file", {"hosts", "/dev/full"}, {{"hosts", table}}, {}, 1,
            "192.0.2.1 a.b\n/dev/full: No space left on device\n", std::nullopt},
    Failure{"same path for both files", {"hosts", "hosts"}, {{"hosts", table}}, {}, 1,
            "hosts: same file as hosts\n", std::nullopt},
    Failure{"the same file by another path", {"hosts", "./hosts"}, {{"hosts", table}}, {}, 1,
            "./hosts: same file as hosts\n", std::nullopt},
    Failure{"an existing record file is replaced", {"hosts", "out"},
            {{"hosts", table}, {"out", std::string(1000, 'x')}}, {}, 0, "192.0.2.1 a.b\n",
            "a.b.\tIN\tA\t192.0.2.1\n"}
), case_name<Failure>);
// clang-format on

TEST(Refuses, SameFileThroughLinksLeavesTheHostTable) {
    TempDir dir;
    dir.write("hosts", table);
    std::filesystem::create_hard_link(dir.path() + "/hosts", dir.path() + "/hard");
    std::filesystem::create_symlink("hosts", dir.path() + "/soft");
    for (const char* other : {"hard", "soft"}) {
        const auto o = run(Invocation{HOSTZONE_BINARY, {"hosts", other}, {}, dir.path(), {}});
        EXPECT_EQ(o.status, 1) << other;
        EXPECT_EQ(o.err, banner + other + ": same file as hosts\n");
    }
    EXPECT_EQ(dir.read("hosts"), table);
}

// A write error stops the conversion of a large table: reported once, last,
// after an echo of no more than the table.
TEST(LargeTable, WriteErrorStopsIt) {
    std::string hosts;
    for (int i = 0; i < 100000; ++i)
        hosts += "192.0.2." + std::to_string(i % 256) + " host" + std::to_string(i) + ".example\n";
    TempDir dir;
    dir.write("hosts", hosts);
    const auto o = run(Invocation{HOSTZONE_BINARY, {"hosts", "/dev/full"}, {}, dir.path(), {}});
    EXPECT_EQ(o.status, 1);
    const std::string report = "/dev/full: No space left on device\n";
    ASSERT_GE(o.err.size(), banner.size() + report.size());
    EXPECT_EQ(o.err.substr(0, banner.size()), banner);
    EXPECT_EQ(o.err.substr(o.err.size() - report.size()), report);
    const std::string echoed =
        o.err.substr(banner.size(), o.err.size() - banner.size() - report.size());
    EXPECT_LT(echoed.size(), hosts.size());
    EXPECT_EQ(hosts.substr(0, echoed.size()), echoed);
}

// A name server is the judge. The records written for a host table with every
// kind of line that is copied through, kept as the documentation says and
// included from a zone, must load whole: no zone refused, no record left out.
TEST(NameServer, LoadsTheRecordsAsDocumented) {
    const std::string checkzone = NAMED_CHECKZONE;
    if (checkzone.empty())
        GTEST_SKIP() << "named-checkzone not found";
    TempDir dir;
    dir.write("hosts", "# Hosts of the example network\r\n"
                       "127.0.0.1\tlocalhost.example.net\n"
                       "192.0.2.1\tgw.example.net\trouter.example.net\n"
                       "  # the second rack\n"
                       "192.0.2.10\tns.example.net.\tdns.example.net.\r\n"
                       "192.0.2.20\tbbs.example.net\ttelnet.example.net.\t# the user service\n"
                       "192.0.2.99\n"
                       "\t192.0.2.98 # spare\n"
                       "   \n"
                       "x\n"
                       "ab\r\n"
                       "\n"
                       "192.0.2.21 mail.example.net\r\n"
                       "192.0.2.22 www.example.net. web.example.net.\n"
                       "# IPv6\n"
                       "2001:db8::1 gw6.example.net router6.example.net\r\n"
                       "2001:db8::53 ns6.example.net. # secondary\r\n");
    ASSERT_EQ(run(Invocation{HOSTZONE_BINARY, {"hosts", "hosts.db"}, {}, dir.path(), {}}).status,
              0);
    const auto kept = run(Invocation{"/bin/sh",
                                     {"-c", "grep -P '^[^#\\s]+\\tIN\\t' hosts.db > records.db"},
                                     {},
                                     dir.path(),
                                     {}});
    ASSERT_EQ(kept.status, 0) << kept.err;
    dir.write("zone", "$ORIGIN example.net.\n"
                      "$TTL 3600\n"
                      "@ IN SOA ns.example.net. hostmaster.example.net. 1 3600 600 86400 3600\n"
                      "@ IN NS ns.example.net.\n"
                      "$INCLUDE records.db\n");
    const auto o = run(Invocation{
        checkzone, {"-k", "fail", "-D", "-o", "dump", "example.net", "zone"}, {}, dir.path(), {}});
    ASSERT_EQ(o.status, 0) << o.out << o.err << dir.read("records.db");
    EXPECT_EQ(o.out.find("out-of-zone"), std::string::npos) << o.out;
    // Every record is in the zone as loaded, and nothing but the records.
    const std::string records = dir.read("records.db");
    std::size_t loaded = 0;
    std::istringstream dump(dir.read("dump"));
    for (std::string line; std::getline(dump, line);)
        if (line.find(" IN A\t") != std::string::npos ||
            line.find(" IN AAAA\t") != std::string::npos ||
            line.find(" IN CNAME\t") != std::string::npos)
            ++loaded;
    EXPECT_EQ(loaded, static_cast<std::size_t>(std::count(records.begin(), records.end(), '\n')));
    EXPECT_EQ(loaded, 13U);
}

} // namespace
