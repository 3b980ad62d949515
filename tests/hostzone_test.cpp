// hostzone through its command line: each case writes a host table in a fresh
// working directory, runs the program there and compares the status, the
// record file and the echo on standard error.
#include "runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using testing_support::case_name;
using testing_support::Invocation;
using testing_support::run;
using testing_support::TempDir;

namespace {

using testing_support::PrintTo;

// Conversions and misuse put this first on standard error, so those cases expect it before the
// echo and the reports. A properly given --check, --help, --version or --serial is expected
// without it, and --quiet drops it from a conversion but not from the usage shown after misuse.
const std::string banner = "hostzone: host table to domain name records\n";

// One run of hostzone in a fresh working directory, and what it must come to.
struct Case {
    std::string label;
    std::vector<std::string> args = {};            // after the program's name
    std::map<std::string, std::string> files = {}; // the working directory's files first
    std::vector<std::string> dirs = {};            // and its directories
    int status = 0;
    // The empty default is a demand, not a gap: Run compares standard output in every case, so a
    // conversion or a check that printed anything there would fail without its case saying so.
    std::string out = {}; // standard output
    std::string err = {}; // standard error
    // Set: err is only the lines of standard error that begin with this, the
    // reports on the table without its echo.
    std::string reports_of = {};
    // What files of the working directory hold afterwards; nullopt: there is none.
    std::map<std::string, std::optional<std::string>> after = {};
    // Unset means that the directory is not counted, which differs from 0: the case of a missing
    // table sets 0 and so demands an empty directory. The count takes in the files the case itself
    // put there, so a check of one table that writes nothing expects 1.
    std::optional<std::size_t> entries = {}; // how many entries it then holds
};

// The lines of text that begin with start.
std::string lines_beginning(const std::string& text, const std::string& start) {
    // Collects the matching lines in their order. getline strips the line feed and one is put back
    // after each match, so a last line without a line feed comes out with one. Given "a\nhosts:1:
    // x\n" and "hosts:", the result is "hosts:1: x\n".
    std::string lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(start, 0) == 0)
            lines += line + "\n";
    return lines;
}

// Carries a Case and no state of its own. Every table of cases below that instantiates Hostzone
// goes through the one body of Run, so a check added there applies to all of them at once.
class Hostzone : public ::testing::TestWithParam<Case> {};

// Fills the directory, runs the program once, and compares the status, both streams, the named
// files and, where asked, the number of entries. The comparisons are EXPECT, not ASSERT, so that
// one failing case shows every difference: a wrong status together with the message that explains
// it.
TEST_P(Hostzone, Run) {
    const Case& c = GetParam();
    TempDir dir;
    // The files and directories must be there before the program starts, since it runs with this
    // directory as its working directory and the cases name their files by relative paths.
    dir.populate(c.files, c.dirs);
    // The members of Invocation are, in order, the program, its arguments, environment entries,
    // the working directory and a path that takes the standard output. Empty braces leave a member
    // at its default, and here the output is left to be captured in o.out.
    const auto o = run(Invocation{HOSTZONE_BINARY, c.args, {}, dir.path(), {}});
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(o.out, c.out);
    // With reports_of set, the banner and the echo are filtered out before the comparison, so such
    // a case says nothing about them. Left empty, the whole stream has to match byte for byte.
    EXPECT_EQ(c.reports_of.empty() ? o.err : lines_beginning(o.err, c.reports_of), c.err);
    // The files named in after are looked at one by one, and a file that is not named goes
    // unnoticed here. Catching a stray file is the work of the count of entries below.
    for (const auto& [name, bytes] : c.after) {
        // One comparison covers both directions: a name that maps to nullopt must not exist, and
        // one that maps to text, even to empty text, must. An empty reverse file is thus told from
        // one that was never made.
        EXPECT_EQ(std::filesystem::exists(dir.path() + "/" + name), bytes.has_value()) << name;
        // Reading and dereferencing happen only for an expected file, because *bytes on a nullopt
        // would be undefined behaviour.
        if (bytes) {
            EXPECT_EQ(dir.read(name), *bytes) << name;
        }
    }
    // The distance between a directory iterator and the end iterator is the number of entries
    // directly in the directory, without descending. A temporary file left behind raises it by
    // one, even though no case could foresee its name.
    if (c.entries) {
        EXPECT_EQ(
            static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir.path()),
                                                   std::filesystem::directory_iterator())),
            *c.entries)
            << "a file made or left beside those expected";
    }
}

// A conversion of the host table "hosts" into the record file "out", with
// the echo on standard error after the banner.
Case converts(const std::string& label, const std::string& hosts, const std::string& records,
              const std::string& echo) {
    // Members that are not named keep their defaults, so each such case also demands status 0 and
    // an empty standard output. The file "out" must exist afterwards with exactly these records.
    // The echo is a parameter of its own because it can differ from the table: a comment after a
    // host is cut from it.
    return {.label = label,
            .args = {"hosts", "out"},
            .files = {{"hosts", hosts}},
            .err = banner + echo,
            .after = {{"out", records}}};
}

// These two are long for a label yet are converted whole, since a plain conversion does not check
// names. Different letters for the two make it visible if one name's bytes ended up in the other.
const std::string long1(300, 'a');
const std::string long2(300, 'b');
// Used with huge2 on one host line of 10 + 400000 + 2 + 1 + 300000 = 700013 characters before its
// line feed. Short lines stand before and after it, so bytes lost or repeated at either edge of
// the long line would show in a neighbour.
const std::string huge1(400000, 'c'); // longer than any buffer
const std::string huge2(300000, 'd');

// clang-format off
INSTANTIATE_TEST_SUITE_P(Lines, Hostzone, ::testing::Values(
    converts("first name with a dot is canonical", "192.0.2.1 one.two one\n",
             "one.two.\tIN\tA\t192.0.2.1\none.\tIN\tCNAME\tone.two.\n", "192.0.2.1 one.two one\n"),
    converts("second name canonical when the first has no dot", "192.0.2.2 alias2 three.four\n",
             "three.four.\tIN\tA\t192.0.2.2\nalias2.\tIN\tCNAME\tthree.four.\n",
             "192.0.2.2 alias2 three.four\n"),
    converts("both names with dots", "192.0.2.3 a.b c.d\n",
             "a.b.\tIN\tA\t192.0.2.3\nc.d.\tIN\tCNAME\ta.b.\n", "192.0.2.3 a.b c.d\n"),
    converts("single names", "192.0.2.4 nodots\n192.0.2.5 five.six\n",
             "nodots.\tIN\tA\t192.0.2.4\nfive.six.\tIN\tA\t192.0.2.5\n",
             "192.0.2.4 nodots\n192.0.2.5 five.six\n"),
    converts("no name with a dot", "192.0.2.6 nodots other\n",
             "other.\tIN\tA\t192.0.2.6\nnodots.\tIN\tCNAME\tother.\n", "192.0.2.6 nodots other\n"),
    converts("a comment after the host", "192.0.2.7 a.b alias # note # more\n",
             "## note # more\na.b.\tIN\tA\t192.0.2.7\nalias.\tIN\tCNAME\ta.b.\n",
             "192.0.2.7 a.b alias \n"),
    converts("fields split on any white space, extras ignored",
             "\t192.0.2.9\t\vx.y \f z  extra words\n",
             "x.y.\tIN\tA\t192.0.2.9\nz.\tIN\tCNAME\tx.y.\n", "\t192.0.2.9\t\vx.y \f z  extra words\n"),
    converts("comment, empty and short lines are copied", "# table\n\na\nab\n#\n",
             "# table\n\na\nab\n#\n", "# table\n\na\nab\n#\n"),
    converts("three characters are a host line", "a b\n", "b.\tIN\tA\ta\n", "a b\n"),
    converts("last line without a line feed", "# x\n192.0.2.5 five.six",
             "# x\nfive.six.\tIN\tA\t192.0.2.5\n", "# x\n192.0.2.5 five.six\n"),
    converts("CR LF lines", "# c\r\na\r\n192.0.2.1 a.b c\r\n192.0.2.2 d.e # n\r\n",
             "# c\r\na\r\na.b.\tIN\tA\t192.0.2.1\nc.\tIN\tCNAME\ta.b.\n## n\r\n"
             "d.e.\tIN\tA\t192.0.2.2\n",
             "# c\r\na\r\n192.0.2.1 a.b c\r\n192.0.2.2 d.e \n"),
    converts("lines longer than the buffers come whole between short ones",
             "192.0.2.1 a.example\n192.0.2.2 " + huge1 + ".x " + huge2 + "\n192.0.2.3 b.example\n",
             "a.example.\tIN\tA\t192.0.2.1\n" + huge1 + ".x.\tIN\tA\t192.0.2.2\n" + huge2 +
                 ".\tIN\tCNAME\t" + huge1 + ".x.\nb.example.\tIN\tA\t192.0.2.3\n",
             "192.0.2.1 a.example\n192.0.2.2 " + huge1 + ".x " + huge2 + "\n192.0.2.3 b.example\n"),
    converts("a long line is one host with whole names",
             "192.0.2.1 " + long1 + ".x " + long2 + " # " + long1 + "\n",
             "## " + long1 + "\n" + long1 + ".x.\tIN\tA\t192.0.2.1\n" + long2 + ".\tIN\tCNAME\t" +
                 long1 + ".x.\n",
             "192.0.2.1 " + long1 + ".x " + long2 + " \n"),
    converts("a name ending in a dot gets no second dot", "192.0.2.8 a.b.\n192.0.2.9 x.y. z.\n",
             "a.b.\tIN\tA\t192.0.2.8\nx.y.\tIN\tA\t192.0.2.9\nz.\tIN\tCNAME\tx.y.\n",
             "192.0.2.8 a.b.\n192.0.2.9 x.y. z.\n"),
    converts("names ending in several dots end in one", "192.0.2.8 a.b.. c...\n192.0.2.9 ..\n",
             "a.b.\tIN\tA\t192.0.2.8\nc.\tIN\tCNAME\ta.b.\n.\tIN\tA\t192.0.2.9\n",
             "192.0.2.8 a.b.. c...\n192.0.2.9 ..\n"),
    converts("a line without a name is copied", "192.0.2.10\n    \n   # indented\n\t192.0.2.11 #x\n",
             "192.0.2.10\n    \n   # indented\n\t192.0.2.11 #x\n",
             "192.0.2.10\n    \n   # indented\n\t192.0.2.11 #x\n"),
    converts("IPv6 addresses get AAAA records", "2001:db8::1 v6.example\n::1 lo six.example\n",
             "v6.example.\tIN\tAAAA\t2001:db8::1\nsix.example.\tIN\tAAAA\t::1\n"
             "lo.\tIN\tCNAME\tsix.example.\n",
             "2001:db8::1 v6.example\n::1 lo six.example\n")
), case_name<Case>);
// clang-format on

// A run after which the record file "out" holds out_file, or for nullopt is
// not there; standard error after the banner.
Case fails(const std::string& label, const std::vector<std::string>& args,
           const std::map<std::string, std::string>& files, const std::vector<std::string>& dirs,
           int status, const std::string& err, const std::optional<std::string>& out_file) {
    // Despite its name this also serves runs that end with status 0, such as "-" as a path, where
    // out_file is the text expected in "out". With nullopt the case demands that "out" is absent,
    // which in the misuse cases shows that the arguments were refused before anything was written.
    return {.label = label,
            .args = args,
            .files = files,
            .dirs = dirs,
            .status = status,
            .err = banner + err,
            .after = {{"out", out_file}}};
}

// The usage names the program by the path it was started with, while error lines begin with the
// fixed word "hostzone:". The expected text therefore has to be put together from the path of the
// tested binary.
const std::string program = HOSTZONE_BINARY;
// The usage as --help prints it on standard output, compared byte for byte. A change to an
// option's wording or to the column of its description in the program has to be made here as well.
const std::string usage_text =
    "Usage: " + program +
    " [--quiet] [--loadable] [--strict] [--origin DOMAIN] [--reverse [NETWORK=]FILE]... "
    "[--zone ZONEFILE]... [--plan] [--force] input-hosts.net output-domain.txt\n"
    "       " +
    program +
    " --check [--quiet] [--strict] [--origin DOMAIN] [--reverse NETWORK=FILE]... input-hosts.net\n"
    "       " +
    program +
    " --serial ZONEFILE...\n"
    "       " +
    program +
    " --help\n"
    "       " +
    program +
    " --version\n"
    "  --loadable        write the lines that give no record as comments, and check the\n"
    "                    table as --check does: on a problem, report it and replace no file\n"
    "  --origin DOMAIN   complete names without a dot in DOMAIN, leave out others\n"
    "  --reverse FILE    also write an address to name (PTR) record to FILE for each host\n"
    "  --reverse NETWORK=FILE\n"
    "                    write to FILE the PTR records of the addresses in NETWORK, whose\n"
    "                    reverse zone is named by its octets or nibbles in reverse order:\n"
    "                    10.0.0.0/24 is 0.0.10.in-addr.arpa, 2001:db8:44::/48 is\n"
    "                    4.4.0.0.8.b.d.0.1.0.0.2.ip6.arpa; once for each zone, an address\n"
    "                    going to the longest NETWORK that holds it; an IPv4 /25 to /32\n"
    "                    has owners relative to the zone its provider delegates\n"
    "  --check           report the problems of the host table; write no file, and with\n"
    "                    --reverse NETWORK=FILE check the PTR records' names\n"
    "  --quiet           write no banner and no echo, only the reports and failures\n"
    "  --strict          make every warning a problem, so that no file is replaced; a\n"
    "                    name with a final dot may be outside DOMAIN, and is not reported\n"
    "  --zone ZONEFILE   raise the SOA serial of ZONEFILE when the records of a file that\n"
    "                    it includes change, in place together with the records\n"
    "  --plan            write no file: show the records that the run would remove and add\n"
    "                    and the serials that it would raise\n"
    "  --force           with --loadable, replace an output that would lose more than\n"
    "                    30 in 100 of its records, at least 10\n"
    "  --serial          raise the SOA serial of each ZONEFILE: YYYYMMDDnn to today\n"
    "                    followed by 00 or to the next, any other by one\n"
    "  --help            write this usage\n"
    "  --version         write the version\n"
    "An option's argument is the next argument or follows it after \"=\": --origin=DOMAIN.\n";
// After misuse the same text goes to standard error with a BEL character behind it. --help does
// not add the BEL, which is why the two strings are kept apart and why the help cases use
// usage_text.
const std::string usage = usage_text + "\a";
const std::string table = "192.0.2.1 a.b\n";

// clang-format off
INSTANTIATE_TEST_SUITE_P(Errors, Hostzone, ::testing::Values(
    fails("no arguments", {}, {}, {}, 2, usage, std::nullopt),
    fails("one argument", {"hosts"}, {{"hosts", table}}, {}, 2, usage, std::nullopt),
    fails("three arguments", {"hosts", "out", "x"}, {{"hosts", table}}, {}, 2, usage,
          std::nullopt),
    fails("an unknown option", {"--zonefile", "hosts", "out"}, {{"hosts", table}}, {}, 2,
          "hostzone: --zonefile: unknown option\n" + usage, std::nullopt),
    fails("an option without its argument", {"--origin"}, {{"hosts", table}}, {}, 2,
          "hostzone: --origin: needs an argument\n" + usage, std::nullopt),
    fails("a reverse without its argument", {"--reverse"}, {{"hosts", table}}, {}, 2,
          "hostzone: --reverse: needs an argument\n" + usage, std::nullopt),
    fails("help given an argument", {"--help=x"}, {}, {}, 2,
          "hostzone: --help=x: takes no argument\n" + usage, std::nullopt),
    fails("an option that takes no argument given one", {"--loadable=yes", "hosts", "out"},
          {{"hosts", table}}, {}, 2, "hostzone: --loadable=yes: takes no argument\n" + usage,
          std::nullopt),
    fails("an unknown option before help", {"--bogus", "--help"}, {}, {}, 2,
          "hostzone: --bogus: unknown option\n" + usage, std::nullopt),
    fails("an empty origin after =", {"--origin=", "hosts", "out"}, {{"hosts", table}}, {}, 2,
          "hostzone: --origin : empty label\n", std::nullopt),
    fails("an option after the paths", {"hosts", "out", "--loadable"}, {{"hosts", table}}, {},
          2, "hostzone: --loadable: options come before the paths\n" + usage, std::nullopt),
    fails("an option in the place of the record file", {"hosts", "--loadable"},
          {{"hosts", table}}, {}, 2, "hostzone: --loadable: options come before the paths\n" +
          usage, std::nullopt),
    fails("a check of two paths", {"--check", "hosts", "out"}, {{"hosts", table}}, {}, 2,
          usage, std::nullopt),
    fails("a check that would write", {"--check", "--reverse", "out", "hosts"},
          {{"hosts", table}}, {}, 2,
          "hostzone: --check: writes no file: no --loadable or --reverse FILE\n" + usage,
          std::nullopt),
    fails("a serial of no zone file", {"--serial"}, {}, {}, 2, usage, std::nullopt),
    fails("a serial with another option", {"--serial", "--origin", "lab", "lab.zone"},
          {{"lab.zone", table}}, {}, 2, "hostzone: --serial: takes no other option\n" + usage,
          std::nullopt),
    fails("an origin that is no host name", {"--origin", "a_b.net", "hosts", "out"},
          {{"hosts", table}}, {}, 2,
          "hostzone: --origin a_b.net: holds a character other than a letter, digit, hyphen "
          "or dot\n", std::nullopt),
    fails("an empty origin", {"--origin", "", "hosts", "out"}, {{"hosts", table}}, {}, 2,
          "hostzone: --origin : empty label\n", std::nullopt),
    fails("paths after -- that look like options", {"--", "--hosts", "--out"},
          {{"--hosts", table}}, {}, 0, "192.0.2.1 a.b\n", std::nullopt),
    fails("reverse records into the record file", {"--reverse", "./out", "hosts", "out"},
          {{"hosts", table}}, {}, 1, "./out: same file as out\n", std::nullopt),
    fails("reverse records and records both into /dev/null",
          {"--reverse", "/dev/null", "hosts", "/dev/null"}, {{"hosts", table}}, {}, 0,
          "192.0.2.1 a.b\n", std::nullopt),
    fails("reverse records into the host table", {"--reverse", "hosts", "hosts", "out"},
          {{"hosts", table}}, {}, 1, "hosts: same file as hosts\n", std::nullopt),
    fails("missing host table", {"hosts", "out"}, {}, {}, 1,
          "hosts: No such file or directory\n", std::nullopt),
    fails("host table is a directory", {"hosts", "out"}, {}, {"hosts"}, 1,
          "hosts: Is a directory\n", std::nullopt),
    fails("record file cannot be created", {"hosts", "none/out"}, {{"hosts", table}}, {}, 1,
          "none/out: No such file or directory\n", std::nullopt),
    fails("record file is a directory", {"hosts", "rec"}, {{"hosts", table}}, {"rec"}, 1,
          "rec: Is a directory\n", std::nullopt),
    fails("read error on the host table", {"/proc/self/mem", "out"}, {}, {}, 1,
          "/proc/self/mem: Input/output error\n", std::nullopt),
    fails("write error on the record file", {"hosts", "/dev/full"}, {{"hosts", table}}, {}, 1,
          "192.0.2.1 a.b\n/dev/full: No space left on device\n", std::nullopt),
    fails("same path for both files", {"hosts", "hosts"}, {{"hosts", table}}, {}, 1,
          "hosts: same file as hosts\n", std::nullopt),
    fails("the same file by another path", {"hosts", "./hosts"}, {{"hosts", table}}, {}, 1,
          "./hosts: same file as hosts\n", std::nullopt),
    fails("an IPv4 network that spans zones", {"--reverse", "10.0.0.0/23=a.db", "hosts", "out"},
          {{"hosts", table}}, {}, 2, "hostzone: --reverse 10.0.0.0/23=a.db: 10.0.0.0/23 spans 2 "
          "reverse zones: give 10.0.0.0/24, 10.0.1.0/24\n" + usage, std::nullopt),
    fails("an IPv6 network off a nibble boundary",
          {"--reverse=2001:db8::/30=a.db", "hosts", "out"}, {{"hosts", table}}, {}, 2,
          "hostzone: --reverse=2001:db8::/30=a.db: 2001:db8::/30 spans 4 reverse zones: give "
          "2001:db8::/32, 2001:db9::/32, 2001:dba::/32, 2001:dbb::/32\n" + usage, std::nullopt),
    fails("a network with host bits set", {"--reverse", "10.0.0.1/24=a.db", "hosts", "out"},
          {{"hosts", table}}, {}, 2, "hostzone: --reverse 10.0.0.1/24=a.db: the address has "
          "bits set beyond the prefix length\n" + usage, std::nullopt),
    fails("a network that is no address", {"--reverse", "10.0.0/24=a.db", "hosts", "out"},
          {{"hosts", table}}, {}, 2, "hostzone: --reverse 10.0.0/24=a.db: not an IPv4 or IPv6 "
          "network\n" + usage, std::nullopt),
    fails("a prefix length alone before =", {"--reverse", "/32=x.db", "hosts", "out"},
          {{"hosts", table}}, {}, 2, "hostzone: --reverse /32=x.db: not an IPv4 or IPv6 "
          "network\n" + usage, std::nullopt),
    fails("a network of one number", {"--reverse=10/8=ten.db", "hosts", "out"},
          {{"hosts", table}}, {}, 2, "hostzone: --reverse=10/8=ten.db: not an IPv4 or IPv6 "
          "network\n" + usage, std::nullopt),
    Case{.label = "an = after no prefix length names a FILE",
         .args = {"--reverse", "10.0.0.0=a.db", "--reverse", "10.0.0.db=v2", "hosts", "out"},
         .files = {{"hosts", "192.0.2.1 a.b\n"}},
         .err = banner + "192.0.2.1 a.b\n",
         .after = {{"10.0.0.0=a.db", std::nullopt},
                   {"10.0.0.db=v2", "1.2.0.192.in-addr.arpa.\tIN\tPTR\ta.b.\n"}}},
    fails("a network without its file", {"--reverse=10.0.0.0/24=", "hosts", "out"},
          {{"hosts", table}}, {}, 2, "hostzone: --reverse=10.0.0.0/24=: no FILE after "
          "NETWORK=\n" + usage, std::nullopt),
    fails("a network given twice in two forms",
          {"--reverse", "2001:db8:44::/48=a.db", "--reverse", "2001:DB8:44:0::/48=b.db",
           "hosts", "out"}, {{"hosts", table}}, {}, 2,
          "hostzone: --reverse 2001:DB8:44:0::/48=b.db: NETWORK given twice\n" + usage,
          std::nullopt),
    fails("a file given twice", {"--reverse", "10.0.0.0/24=a.db", "--reverse=10.0.1.0/24=a.db",
          "hosts", "out"}, {{"hosts", table}}, {}, 2,
          "hostzone: --reverse=10.0.1.0/24=a.db: FILE given twice\n" + usage, std::nullopt),
    fails("a file for every network after networks",
          {"--reverse", "10.0.0.0/24=a.db", "--reverse", "all.db", "hosts", "out"},
          {{"hosts", table}}, {}, 2,
          "hostzone: --reverse all.db: a FILE for every network beside NETWORK=FILE\n" + usage,
          std::nullopt),
    fails("a network after a file for every network",
          {"--reverse", "all.db", "--reverse", "10.0.0.0/24=a.db", "hosts", "out"},
          {{"hosts", table}}, {}, 2,
          "hostzone: --reverse 10.0.0.0/24=a.db: NETWORK=FILE beside a FILE for every "
          "network\n" + usage, std::nullopt),
    fails("a misused network before help", {"--reverse", "0.0.0.0/4=a.db", "--help"}, {}, {},
          2, "hostzone: --reverse 0.0.0.0/4=a.db: 0.0.0.0/4 spans 16 reverse zones: give "
          "0.0.0.0/8 and the 15 after it\n" + usage, std::nullopt),
    fails("a network file that cannot be created",
          {"--reverse", "10.0.0.0/8=none/a.db", "hosts", "out"}, {{"hosts", table}}, {}, 1,
          "none/a.db: No such file or directory\n", std::nullopt),
    fails("an abbreviated option", {"--che", "hosts"}, {{"hosts", table}}, {}, 2,
          "hostzone: --che: unknown option\n" + usage, std::nullopt),
    fails("an abbreviated option before its argument", {"--rev", "rev", "hosts", "out"},
          {{"hosts", table}}, {}, 2, "hostzone: --rev: unknown option\n" + usage, std::nullopt),
    fails("an abbreviated option and its argument after =", {"--ori=a.net", "hosts", "out"},
          {{"hosts", table}}, {}, 2, "hostzone: --ori=a.net: unknown option\n" + usage,
          std::nullopt),
    fails("an abbreviated option that lacks its argument", {"--ori"}, {}, {}, 2,
          "hostzone: --ori: unknown option\n" + usage, std::nullopt),
    fails("an abbreviated option given an argument", {"--loa=yes", "hosts", "out"},
          {{"hosts", table}}, {}, 2, "hostzone: --loa=yes: unknown option\n" + usage,
          std::nullopt),
    fails("an abbreviation of help", {"--he"}, {}, {}, 2, "hostzone: --he: unknown option\n" +
          usage, std::nullopt),
    fails("an option without a name", {"--=x", "hosts", "out"}, {{"hosts", table}}, {}, 2,
          "hostzone: --=x: unknown option\n" + usage, std::nullopt),
    fails("three dashes", {"---quiet", "hosts", "out"}, {{"hosts", table}}, {}, 2,
          "hostzone: ---quiet: unknown option\n" + usage, std::nullopt),
    fails("help after -- is a path", {"--", "--help"}, {}, {}, 2, usage, std::nullopt),
    fails("-- among the paths", {"hosts", "--", "out"}, {{"hosts", table}}, {}, 2,
          "hostzone: --: options come before the paths\n" + usage, std::nullopt),
    fails("a path of one dash and a letter", {"-x", "out"}, {{"-x", table}}, {}, 0, table,
          "a.b.\tIN\tA\t192.0.2.1\n"),
    fails("a path of one dash", {"-", "out"}, {{"-", table}}, {}, 0, table,
          "a.b.\tIN\tA\t192.0.2.1\n"),
    fails("an origin that begins with dashes", {"--origin", "--help", "hosts", "out"},
          {{"hosts", table}}, {}, 2, "hostzone: --origin --help: label begins with a hyphen\n",
          std::nullopt),
    Case{.label = "a reverse file that begins with dashes",
         .args = {"--reverse", "--help", "hosts", "out"},
         .files = {{"hosts", table}},
         .err = banner + table,
         .after = {{"--help", "1.2.0.192.in-addr.arpa.\tIN\tPTR\ta.b.\n"}}},
    Case{.label = "a reverse file of two dashes is not their end",
         .args = {"--reverse", "--", "hosts", "out"},
         .files = {{"hosts", table}},
         .err = banner + table,
         .after = {{"--", "1.2.0.192.in-addr.arpa.\tIN\tPTR\ta.b.\n"}}},
    Case{.label = "an option after -- is a path",
         .args = {"--quiet", "--", "--check", "out"},
         .files = {{"--check", table}},
         .after = {{"out", "a.b.\tIN\tA\t192.0.2.1\n"}}}
), case_name<Case>);
// clang-format on

TEST(Refuses, SameFileThroughLinksLeavesTheHostTable) {
    // Neither "hard" nor "soft" resembles "hosts" as text, so the refusal has to come from what
    // the paths lead to. Comparing path strings would miss both links, and writing through either
    // would replace the input.
    TempDir dir;
    dir.write("hosts", table);
    std::filesystem::create_hard_link(dir.path() + "/hosts", dir.path() + "/hard");
    // The target of a symbolic link is resolved from the directory that holds the link, so plain
    // "hosts" leads to the table beside it. The hard link needs the full path, because it is made
    // at once from this process's own working directory.
    std::filesystem::create_symlink("hosts", dir.path() + "/soft");
    // Both links are tried in one directory, since a refused run is meant to change nothing for
    // the next one.
    for (const char* other : {"hard", "soft"}) {
        const auto o = run(Invocation{HOSTZONE_BINARY, {"hosts", other}, {}, dir.path(), {}});
        EXPECT_EQ(o.status, 1) << other;
        // The output path comes first in the message and the host table second, each as it was
        // given: "hard: same file as hosts". No echo stands between the banner and the report, so
        // the refusal comes before the table is converted.
        EXPECT_EQ(o.err, banner + other + ": same file as hosts\n");
    }
    // Read once after both runs: a table emptied or rewritten by either of them would no longer
    // hold this text.
    EXPECT_EQ(dir.read("hosts"), table);
}

// The first of --help, --version and a misused option decides; what comes
// after it is not looked at.
const std::string version = "hostzone (hostutils) " HOSTUTILS_VERSION "\n"
                            "Copyright (c) 2026 The hostutils authors; ISC licence.\n";

Case informs(const std::string& label, const std::vector<std::string>& args,
             const std::string& out) {
    // err keeps its empty default, so these cases also prove that neither the banner nor a
    // complaint about a later argument is written. Status 0 is expected even where misuse follows,
    // as in --help --bogus.
    return {.label = label, .args = args, .out = out};
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Informs, Hostzone, ::testing::Values(
    informs("help", {"--help"}, usage_text),
    informs("version", {"--version"}, version),
    informs("help before version", {"--help", "--version"}, usage_text),
    informs("version before help", {"--version", "--help"}, version),
    informs("help before an unknown option", {"--help", "--bogus"}, usage_text),
    informs("version before a misused network",
            {"--loadable", "--version", "--reverse", "10.0.0.1/8=x", "hosts"}, version),
    informs("help before an option without its argument",
            {"--origin", "example.net", "--help", "--origin"}, usage_text)
), case_name<Case>);
// clang-format on

// A failed write of the usage or the version is reported as seenlist
// reports it.
TEST(Informs, AFullStandardOutputIsReported) {
    // Both options are tried because each has its own text to print, and losing either of them
    // must give a failing status.
    for (const char* option : {"--help", "--version"}) {
        // The last member sends the standard output to /dev/full, a Linux device on which every
        // write fails with "No space left on device". The run needs no files, so the working
        // directory is left at its default.
        const auto o = run(Invocation{HOSTZONE_BINARY, {option}, {}, {}, "/dev/full"});
        EXPECT_EQ(o.status, 1) << option;
        // The report names the standard output instead of a path, and no banner precedes it.
        EXPECT_EQ(o.err, "hostzone: standard output: No space left on device\n") << option;
    }
}

// A host table with every kind of line: copied, giving no record, a host
// with one name and with two, a comment, an alias that is its host once
// completed, names outside the zone and in other case, CR LF, an address
// that is none.
const std::string every_kind = "# the table\r\n"
                               "\n"
                               "x\n"
                               "ab\r\n"
                               "192.0.2.99\n"
                               "   \n"
                               "  # indented\n"
                               "10.0.0.1 gw.example.net gw\n"
                               "10.0.0.2 mail\n"
                               "10.0.0.3 www.example.net web # the web\n"
                               "10.0.0.4 a.other.org b\n"
                               "2001:db8::1 v6 Six.Example.NET\r\n"
                               "bogus bad.example.net\n";
const std::string every_kind_echo = "# the table\r\n"
                                    "\n"
                                    "x\n"
                                    "ab\r\n"
                                    "192.0.2.99\n"
                                    "   \n"
                                    "  # indented\n"
                                    "10.0.0.1 gw.example.net gw\n"
                                    "10.0.0.2 mail\n"
                                    "10.0.0.3 www.example.net web \n";
const std::string every_kind_echo_end = "10.0.0.4 a.other.org b\n"
                                        "2001:db8::1 v6 Six.Example.NET\r\n";
const std::string copied_lines = "# the table\r\n\nx\nab\r\n192.0.2.99\n   \n  # indented\n";
// The same seven lines as --loadable writes them: a semicolon, the comment sign of zone files,
// goes before each one. The empty line becomes ";" and not nothing, so the number of lines stays
// the same.
const std::string commented_lines =
    ";# the table\r\n;\n;x\n;ab\r\n;192.0.2.99\n;   \n;  # indented\n";
const std::string absolute_records = "gw.example.net.\tIN\tA\t10.0.0.1\n"
                                     "gw.\tIN\tCNAME\tgw.example.net.\n"
                                     "mail.\tIN\tA\t10.0.0.2\n";
const std::string absolute_records_end = "www.example.net.\tIN\tA\t10.0.0.3\n"
                                         "web.\tIN\tCNAME\twww.example.net.\n"
                                         "a.other.org.\tIN\tA\t10.0.0.4\n"
                                         "b.\tIN\tCNAME\ta.other.org.\n"
                                         "Six.Example.NET.\tIN\tAAAA\t2001:db8::1\n"
                                         "v6.\tIN\tCNAME\tSix.Example.NET.\n"
                                         "bad.example.net.\tIN\tA\tbogus\n";
// With the origin example.net the alias "gw" completes to gw.example.net, which is its own host,
// so no CNAME is written for it. "mail" is completed instead of becoming a top-level name.
const std::string zone_records = "gw.example.net.\tIN\tA\t10.0.0.1\n"
                                 "mail.example.net.\tIN\tA\t10.0.0.2\n";
// a.other.org lies outside the zone and gets no address record, yet its alias "b" is inside and
// keeps a CNAME that points out of the zone. Six.Example.NET counts as inside, since names compare
// without regard to case, and is written with the case it was given.
const std::string zone_records_end = "www.example.net.\tIN\tA\t10.0.0.3\n"
                                     "web.example.net.\tIN\tCNAME\twww.example.net.\n"
                                     "b.example.net.\tIN\tCNAME\ta.other.org.\n"
                                     "Six.Example.NET.\tIN\tAAAA\t2001:db8::1\n"
                                     "v6.example.net.\tIN\tCNAME\tSix.Example.NET.\n"
                                     "bad.example.net.\tIN\tA\tbogus\n";
// The 32 hexadecimal digits of 2001:db8::1, last first: the 1, then 23 zeros, then
// 8.b.d.0.1.0.0.2. The string stops after the tab of PTR, so each case adds the name that its
// record should point to.
const std::string v6_reverse =
    "1.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.8.b.d.0.1.0.0.2.ip6.arpa.\tIN\tPTR\t";
const std::string not_in_zone = "hosts:11: warning: a.other.org: not in example.net\n";
// A warning in a plain conversion with a reverse file, where such a host just gets no PTR record.
// Under --check or --loadable the same finding loses the word "warning:" and counts as a problem.
const std::string not_an_address = "hosts:13: warning: bogus: not an address\n";

std::string no_record(int line) {
    return "hosts:" + std::to_string(line) + ": warning: no host name: the line gives no record\n";
}

// The line that ends the reports on the table "hosts" when the reports hold
// problems, lines that begin "hosts:" and say no "warning:"; files: with
// --loadable, which then replaces no file.
std::string problem_count(const std::string& reports, bool files) {
    // Working out the total from the expected reports keeps the two from disagreeing when a case
    // is edited. Banner, echo and warnings may stand in the same text, since they fail one of the
    // two conditions. A table under another name, such as hosts.net, is not counted, and its cases
    // have to write the total themselves.
    std::size_t problems = 0;
    std::istringstream in(reports);
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("hosts:") && line.find(": warning: ") == std::string::npos)
            ++problems;
    // A run that met only warnings ends without a total, so an empty string is returned and
    // callers can append the result without a condition.
    if (problems == 0)
        return "";
    return "hostzone: hosts: " + std::to_string(problems) +
           (problems == 1 ? " problem" : " problems") + (files ? ": no file replaced\n" : "\n");
}

// A conversion of a table, every_kind unless told, into "out" with the
// options, which may write the reverse file "rev": "out" holds the records
// unless the status is 1, "rev" what reverse says; standard error after the
// banner.
Case with_options(const std::string& label, const std::vector<std::string>& options,
                  const std::string& records, const std::optional<std::string>& reverse,
                  const std::string& err, int status = 0, const std::string& hosts = every_kind) {
    // The options are copied first and the two paths are added behind them, because the program
    // refuses an option that follows a path.
    std::vector<std::string> args = options;
    args.insert(args.end(), {"hosts", "out"});
    // The caller leaves the total out of err, as it is worked out here. "rev" is compared in every
    // case, so nullopt for it demands that no reverse file was made, either because none was asked
    // for or because the check held it back.
    return {
        .label = label,
        .args = args,
        .files = {{"hosts", hosts}},
        .status = status,
        .err = banner + err + problem_count(err, true),
        .after = {{"out", status == 0 ? std::optional(records) : std::nullopt}, {"rev", reverse}}};
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Options, Hostzone, ::testing::Values(
    with_options("none", {}, copied_lines + absolute_records + "## the web\n" + absolute_records_end,
                 std::nullopt, every_kind_echo + every_kind_echo_end + "bogus bad.example.net\n"),
    with_options("loadable, the check failing", {"--loadable"}, "", std::nullopt,
                 "# the table\r\n\nx\n" + no_record(4) + "ab\r\n" + no_record(5) +
                 "192.0.2.99\n   \n  # indented\n"
                 "hosts:8: gw: becomes a top-level name\n10.0.0.1 gw.example.net gw\n"
                 "hosts:9: mail: becomes a top-level name\n10.0.0.2 mail\n"
                 "hosts:10: web: becomes a top-level name\n10.0.0.3 www.example.net web \n"
                 "hosts:11: b: becomes a top-level name\n10.0.0.4 a.other.org b\n"
                 "hosts:12: v6: becomes a top-level name\n2001:db8::1 v6 Six.Example.NET\r\n"
                 "hosts:13: bogus: not an address\nbogus bad.example.net\n", 1),
    with_options("origin", {"--origin", "example.net"},
                 copied_lines + zone_records + "## the web\n" + zone_records_end, std::nullopt,
                 every_kind_echo + not_in_zone + every_kind_echo_end + "bogus bad.example.net\n"),
    with_options("reverse", {"--reverse", "rev"},
                 copied_lines + absolute_records + "## the web\n" + absolute_records_end,
                 "1.0.0.10.in-addr.arpa.\tIN\tPTR\tgw.example.net.\n"
                 "2.0.0.10.in-addr.arpa.\tIN\tPTR\tmail.\n"
                 "3.0.0.10.in-addr.arpa.\tIN\tPTR\twww.example.net.\n"
                 "4.0.0.10.in-addr.arpa.\tIN\tPTR\ta.other.org.\n" +
                 v6_reverse + "Six.Example.NET.\n",
                 every_kind_echo + every_kind_echo_end + not_an_address + "bogus bad.example.net\n"),
    with_options("all together", {"--loadable", "--origin", "example.net.", "--reverse", "rev"},
                 commented_lines + zone_records + ";# the web\n" + zone_records_end.substr(0,
                 zone_records_end.find("bad.")),
                 "; Address to name records of the hosts in hosts\n"
                 "1.0.0.10.in-addr.arpa.\tIN\tPTR\tgw.example.net.\n"
                 "2.0.0.10.in-addr.arpa.\tIN\tPTR\tmail.example.net.\n"
                 "3.0.0.10.in-addr.arpa.\tIN\tPTR\twww.example.net.\n" +
                 v6_reverse + "Six.Example.NET.\n",
                 "# the table\r\n\nx\n" + no_record(4) + "ab\r\n" + no_record(5) +
                 every_kind_echo.substr(every_kind_echo.find("192.0.2.99")) + not_in_zone +
                 every_kind_echo_end, 0, every_kind.substr(0, every_kind.find("bogus"))),
    with_options("all together, the check failing",
                 {"--loadable", "--origin", "example.net.", "--reverse", "rev"}, "", std::nullopt,
                 "# the table\r\n\nx\n" + no_record(4) + "ab\r\n" + no_record(5) +
                 every_kind_echo.substr(every_kind_echo.find("192.0.2.99")) + not_in_zone +
                 every_kind_echo_end + "hosts:13: bogus: not an address\nbogus bad.example.net\n", 1)
), case_name<Case>);
// clang-format on

// The reverse file "rev" written for a host of the address, and what is
// reported before the host's echo.
Case reverse_name(const std::string& label, const std::string& address, const std::string& reverse,
                  const std::string& reports) {
    // The host name has a dot and is the line's only name, so it is canonical without an origin.
    // The line has no comment, so it is its own echo, and the reports are expected before it. For
    // an address that is none, reverse is "": the file is made, but empty.
    const std::string line = address + " h.example\n";
    return {.label = label,
            .args = {"--reverse", "rev", "hosts", "out"},
            .files = {{"hosts", line}},
            .err = banner + reports + line,
            .after = {{"rev", reverse}}};
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(ReverseNames, Hostzone, ::testing::Values(
    reverse_name("IPv4", "192.0.2.1", "1.2.0.192.in-addr.arpa.\tIN\tPTR\th.example.\n", ""),
    reverse_name("IPv6 loopback", "::1",
                 "1.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.ip6.arpa."
                 "\tIN\tPTR\th.example.\n", ""),
    reverse_name("IPv6", "2001:db8::1", v6_reverse + "h.example.\n", ""),
    reverse_name("IPv6 in upper case", "2001:DB8:0::1", v6_reverse + "h.example.\n", ""),
    reverse_name("IPv6 with an IPv4 part", "::ffff:192.0.2.1",
                 "1.0.2.0.0.0.0.c.f.f.f.f.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.ip6.arpa."
                 "\tIN\tPTR\th.example.\n", ""),
    reverse_name("a byte too large", "192.0.2.300", "", "hosts:1: warning: 192.0.2.300: not an address\n"),
    reverse_name("IPv4 in short", "10.1", "", "hosts:1: warning: 10.1: not an address\n"),
    reverse_name("two double colons", "1::2::3", "", "hosts:1: warning: 1::2::3: not an address\n"),
    reverse_name("a name", "gw.example.net", "", "hosts:1: warning: gw.example.net: not an address\n")
), case_name<Case>);
// clang-format on

// A failure on the record file or on any reverse file leaves every old file:
// none is put in place before the record file, and no new file is left.
const std::string full = "/dev/full: No space left on device\n";
// One host for each of the two networks that the cases name, so neither reverse file is empty and
// both have something to lose when the other fails.
const std::string two_networks = "192.0.2.1 a.b\n10.0.0.1 c.d\n";

// Builds a run in which one output is /dev/full while the others already hold old text. The whole
// echo is expected before the error, which is reported once at the end.
Case leaves(const std::string& label, const std::vector<std::string>& args,
            const std::string& hosts, const std::map<std::string, std::string>& old) {
    // Two files in old plus the table make three entries, and three plus the table make four.
    // /dev/full lies outside the directory and does not count, so anything above that is a new
    // file that was not cleared away.
    Case c{.label = label,
           .args = args,
           .files = old,
           .status = 1,
           .err = banner + hosts + full,
           .entries = old.size() + 1};
    c.files["hosts"] = hosts;
    // The old texts serve twice: files puts them in place before the run and after demands them
    // unchanged. They are copied one at a time because the two maps differ in type, the second one
    // holding optional strings.
    for (const auto& [name, text] : old)
        c.after[name] = text;
    return c;
}

// The file whose place /dev/full takes is not named by that run, so the file at stake is the other
// one: "rev" when the record file fails, "out" when the reverse file does.
const std::map<std::string, std::string> old_record_and_reverse = {{"out", "old records\n"},
                                                                   {"rev", "old reverse\n"}};
// For runs with two networks. In each of them two of these files are named as outputs, and both
// have to survive the failure of the third output.
const std::map<std::string, std::string> old_files = {
    {"out", "old records\n"}, {"a.db", "old a\n"}, {"b.db", "old b\n"}};

// clang-format off
INSTANTIATE_TEST_SUITE_P(OldFiles, Hostzone, ::testing::Values(
    leaves("the record file fails", {"--reverse", "rev", "hosts", "/dev/full"}, table,
           old_record_and_reverse),
    leaves("the reverse file fails", {"--reverse", "/dev/full", "hosts", "out"}, table,
           old_record_and_reverse),
    leaves("the record file fails beside networks",
           {"--reverse", "10.0.0.0/8=a.db", "--reverse", "192.0.2.0/24=b.db", "hosts", "/dev/full"},
           two_networks, old_files),
    leaves("the second network's file fails",
           {"--reverse", "10.0.0.0/8=a.db", "--reverse", "192.0.2.0/24=/dev/full", "hosts", "out"},
           two_networks, old_files),
    leaves("the first network's file fails",
           {"--reverse", "10.0.0.0/8=/dev/full", "--reverse", "192.0.2.0/24=b.db", "hosts", "out"},
           two_networks, old_files)
), case_name<Case>);
// clang-format on

// A table whose hosts span three IPv4 networks and an IPv6 one, with an
// address in none of them and a host outside the zone, converted with one
// reverse file for each network; a run may add lines of its own.
const std::string networks_table = "# the node\n"
                                   "10.0.0.1 gw.node.example gw\n"
                                   "10.0.0.2 ns\n"
                                   "10.0.1.1 far.node.example\n"
                                   "44.128.1.1 relay.ampr.example. relay\n"
                                   "44.128.1.2 hub.node.example\n"
                                   "127.0.0.1 localhost.node.example\n"
                                   "2001:db8:44::1 v6 v6.node.example\n"
                                   "2001:db8:45::1 far6.node.example\n"
                                   "192.0.2.9 guest.node.example\n"
                                   "198.51.100.1 other.example.org\n";
const std::vector<std::string> network_options = {"--reverse",
                                                  "10.0.0.0/24=10.0.0.db",
                                                  "--reverse=10.0.0.0/16=10.0.db",
                                                  "--reverse",
                                                  "44.128.1.0/24=44.128.1.db",
                                                  "--reverse",
                                                  "127.0.0.0/8=127.db",
                                                  "--reverse",
                                                  "2001:db8:44::/48=2001-db8-44.db"};

// networks_table, with more lines, converted with the options and a reverse
// file for each network: the reports, each reverse file and what it holds,
// and nothing else written: no file for a plain --reverse, no new file left.
Case routes(const std::string& label, const std::vector<std::string>& options,
            const std::map<std::string, std::string>& reverse, const std::string& reports,
            const std::string& more_lines = "") {
    // The case's own options, such as --loadable and --origin, come before the networks, and the
    // two paths come last.
    std::vector<std::string> args = options;
    args.insert(args.end(), network_options.begin(), network_options.end());
    args.insert(args.end(), {"hosts.net", "out"});
    Case c{.label = label,
           .args = args,
           .files = {{"hosts.net", networks_table + more_lines}},
           .err = reports,
           .reports_of = "hosts.net:",
           .entries = 7};
    for (const auto& [file, text] : reverse)
        c.after[file] = text;
    return c;
}

// The PTR record of 2001:db8:44::1.
const std::string v6_44_host = "1.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.4.4.0.0.8.b.d.0.1.0.0.2."
                               "ip6.arpa.\tIN\tPTR\tv6.node.example.\n";

// clang-format off
INSTANTIATE_TEST_SUITE_P(Networks, Hostzone, ::testing::Values(
    routes("in a zone, loadable", {"--loadable", "--origin", "node.example"},
           {{"10.0.0.db", "; 0.0.10.in-addr.arpa: the PTR records of hosts.net in 10.0.0.0/24\n"
                          "1.0.0.10.in-addr.arpa.\tIN\tPTR\tgw.node.example.\n"
                          "2.0.0.10.in-addr.arpa.\tIN\tPTR\tns.node.example.\n"},
            {"10.0.db", "; 0.10.in-addr.arpa: the PTR records of hosts.net in 10.0.0.0/16\n"
                        "1.1.0.10.in-addr.arpa.\tIN\tPTR\tfar.node.example.\n"},
            {"44.128.1.db", "; 1.128.44.in-addr.arpa: the PTR records of hosts.net in "
                            "44.128.1.0/24\n"
                            "1.1.128.44.in-addr.arpa.\tIN\tPTR\trelay.ampr.example.\n"
                            "2.1.128.44.in-addr.arpa.\tIN\tPTR\thub.node.example.\n"},
            {"127.db", "; 127.in-addr.arpa: the PTR records of hosts.net in 127.0.0.0/8\n"
                       "1.0.0.127.in-addr.arpa.\tIN\tPTR\tlocalhost.node.example.\n"},
            {"2001-db8-44.db", "; 4.4.0.0.8.b.d.0.1.0.0.2.ip6.arpa: the PTR records of "
                               "hosts.net in 2001:db8:44::/48\n" + v6_44_host}},
           "hosts.net:5: warning: relay.ampr.example.: not in node.example\n"
           "hosts.net:9: warning: 2001:db8:45::1: in no reverse network\n"
           "hosts.net:10: warning: 192.0.2.9: in no reverse network\n"
           "hosts.net:11: warning: other.example.org: not in node.example\n"),
    routes("without a zone", {},
           {{"10.0.0.db", "1.0.0.10.in-addr.arpa.\tIN\tPTR\tgw.node.example.\n"
                          "2.0.0.10.in-addr.arpa.\tIN\tPTR\tns.\n"},
            {"10.0.db", "1.1.0.10.in-addr.arpa.\tIN\tPTR\tfar.node.example.\n"},
            {"44.128.1.db", "1.1.128.44.in-addr.arpa.\tIN\tPTR\trelay.ampr.example.\n"
                            "2.1.128.44.in-addr.arpa.\tIN\tPTR\thub.node.example.\n"},
            {"127.db", "1.0.0.127.in-addr.arpa.\tIN\tPTR\tlocalhost.node.example.\n"},
            {"2001-db8-44.db", v6_44_host}},
           "hosts.net:9: warning: 2001:db8:45::1: in no reverse network\n"
           "hosts.net:10: warning: 192.0.2.9: in no reverse network\n"
           "hosts.net:11: warning: 198.51.100.1: in no reverse network\n"
           "hosts.net:12: warning: bogus: not an address\n",
           "bogus bad.node.example\n")
), case_name<Case>);
// clang-format on

// A check of the table "hosts" with the options, which writes no file.
Case checks(const std::string& label, const std::vector<std::string>& options,
            const std::string& hosts, int status, const std::string& err) {
    // A check takes the table alone as its path. The options go between --check and the table,
    // since none may follow a path.
    std::vector<std::string> args = {"--check"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back("hosts");
    // Banner and echo are absent from the expected text because --check writes neither. The total
    // is added without "no file replaced", and the single entry is the table itself, so a check
    // that made any file would fail. status is given by the caller, which keeps warnings alone,
    // status 0, apart from problems, status 1.
    return {.label = label,
            .args = args,
            .files = {{"hosts", hosts}},
            .status = status,
            .err = err + problem_count(err, false),
            .entries = 1};
}

// One character over the 63 that a label may have. Without its first character, as
// label64.substr(1), it is the longest label allowed.
const std::string label64(64, 'a');
// Three labels of 63, one of 61 and three dots: 189 + 61 + 3 = 253, the longest name that the
// check lets pass. Every label is within its own limit, so that only the total decides.
const std::string name253 = std::string(63, 'a') + "." + std::string(63, 'b') + "." +
                            std::string(63, 'c') + "." + std::string(61, 'd');
// Its first 191 characters, three labels of 63 with two dots between them, also serve as a domain.
// A name of 61 characters is then completed to 61 + 1 + 191 = 253 and passes, while 62 and 63
// characters give 254 and 255 and are refused.
const std::string name254 = std::string(63, 'a') + "." + std::string(63, 'b') + "." +
                            std::string(63, 'c') + "." + std::string(61, 'd') + ".e";
const std::string origin = "example.net";
// The end of a report, line feed included. Cases put "hosts:N: " and the name as it was written in
// front, so several reports can be joined one after another.
const std::string not_host_name =
    "not a host name: holds a character other than a letter, digit, hyphen or dot\n";

// A table of more hosts than the check takes at a time, each line
// "10.0.0.N hN.example.net aN" but line 90, which names no host; after them,
// an alias of line 5 for another host and a host that line 7 has as alias.
std::string many_hosts() {
    // Places the two members of each conflict far apart, so that a check which compared names only
    // within one batch of hosts would miss them.
    std::string hosts;
    for (int n = 1; n <= 100; ++n) {
        const std::string i = std::to_string(n);
        // An address without a name, which must draw the warning that no record is given and must
        // not shift the numbers of the lines after it.
        if (n == 90)
            hosts += "10.0.0.90\n";
        else
            hosts += "10.0." + std::to_string(n / 256) + "." + std::to_string(n % 256) + " h" + i +
                     ".example.net a" + i + "\n";
    }
    hosts += "10.0.0.101 h101.example.net a5\n10.0.0.102 A7.example.net\n";
    return hosts;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(BadLines, Hostzone, ::testing::Values(
    Case{.label = "a missing table", .args = {"--check", "hosts"}, .status = 1,
        .err = "hosts: No such file or directory\n", .entries = 0},
    checks("swapped columns", {}, "# c\ngw.example.net 192.0.2.1\n", 1,
           "hosts:2: gw.example.net: not an address\n"),
    checks("a byte too large", {}, "192.0.2.300 gw.example.net\n", 1,
           "hosts:1: 192.0.2.300: not an address\n"),
    checks("an underscore", {}, "192.0.2.1 under_score.example.net\n", 1,
           "hosts:1: under_score.example.net: not a host name: holds a character other than "
           "a letter, digit, hyphen or dot\n"),
    checks("a label of 64 characters", {}, "192.0.2.1 " + label64 + ".net\n", 1,
           "hosts:1: " + label64 + ".net: not a host name: label longer than 63 characters\n"),
    checks("a name of 254 characters", {}, "192.0.2.1 " + name254 + ".\n", 1,
           "hosts:1: " + name254 + ".: not a host name: longer than 253 characters\n"),
    checks("a name of 253 characters, with a final dot or without", {},
           "192.0.2.1 " + name253 + "\n192.0.2.2 z" + name253.substr(1) + ".\n", 0, ""),
    checks("a name of 254 characters without its final dot", {},
           "192.0.2.1 " + name253 + "e\n", 1,
           "hosts:1: " + name253 + "e: not a host name: longer than 253 characters\n"),
    checks("several final dots, written as one", {}, "10.9.9.9 ns.example.net..\n", 0, ""),
    checks("completed names of 253, 254 and 255 characters", {"--origin", name254.substr(0, 191)},
           "192.0.2.1 " + std::string(61, 'x') + "\n192.0.2.2 " + std::string(62, 'y') +
           "\n192.0.2.3 " + label64.substr(1) + "\n",
           1, "hosts:2: " + std::string(62, 'y') +
           ": not a host name: longer than 253 characters in the domain\n"
           "hosts:3: " + label64.substr(1) +
           ": not a host name: longer than 253 characters in the domain\n"),
    checks("a leading hyphen", {}, "192.0.2.1 -gw.example.net\n", 1,
           "hosts:1: -gw.example.net: not a host name: label begins with a hyphen\n"),
    checks("a trailing hyphen", {}, "192.0.2.1 gw-.example.net\n", 1,
           "hosts:1: gw-.example.net: not a host name: label ends with a hyphen\n"),
    checks("dots alone", {}, "192.0.2.1 ...\n", 1,
           "hosts:1: ...: not a host name: empty label\n"),
    checks("an alias that is also a host", {},
           "192.0.2.1 gw.example.net router.example.net\n192.0.2.2 Router.example.net.\n", 1,
           "hosts:2: Router.example.net.: a host, and an alias at line 1\n"),
    checks("a host that is later an alias", {},
           "192.0.2.2 router.example.net\n192.0.2.1 gw.example.net router.example.net\n", 1,
           "hosts:2: router.example.net: an alias, and a host at line 1\n"),
    checks("an alias of two hosts", {"--origin", origin},
           "192.0.2.1 gw.example.net www\n192.0.2.2 web.example.net www\n", 1,
           "hosts:2: www: an alias of web.example.net, and of gw.example.net at line 1\n"),
    checks("an alias of itself without an origin", {}, "192.0.2.1 a.b A.B.\n", 1,
           "hosts:1: A.B.: an alias of itself\n"),
    checks("an alias of a host written without the origin and with it", {"--origin", "example.com"},
           "192.0.2.1 www gw\n192.0.2.1 gw.example.com www\n", 0, ""),
    checks("five held reports of one line, in their order", {},
           "192.0.2.9 x.example.net h.example.net\n192.0.2.2 h.example.net\n"
           "192.0.2.3 y.example.net z.example.net\n192.0.2.4 z.example.net\n"
           "192.0.2.9 h.example.net z.example.net\n", 1,
           "hosts:2: h.example.net: a host, and an alias at line 1\n"
           "hosts:4: z.example.net: a host, and an alias at line 3\n"
           "hosts:5: h.example.net: a host, and an alias at line 1\n"
           "hosts:5: warning: 192.0.2.9: also the address of x.example.net at line 1\n"
           "hosts:5: warning: h.example.net: a host with another address at line 2\n"
           "hosts:5: z.example.net: an alias, and a host at line 4\n"
           "hosts:5: z.example.net: an alias of h.example.net, and of y.example.net at line 3\n"),
    checks("more hosts on one address than a sort puts in order by insertion", {},
           [] {
               std::string hosts;
               for (int n = 1; n <= 100; ++n)
                   hosts += "192.0.2." + std::to_string(n % 3 == 0 ? 1 : 100 + n) + " h" +
                            std::to_string(n) + ".example.net\n";
               return hosts;
           }(), 0,
           [] {
               std::string reports;
               for (int n = 6; n <= 100; n += 3)
                   reports += "hosts:" + std::to_string(n) +
                              ": warning: 192.0.2.1: also the address of h3.example.net at line 3\n";
               return reports;
           }()),
    checks("more uses of one name than a sort puts in order by insertion", {},
           [] {
               // Every line has its own host and address, and each third one also gives the alias
               // gw.example.net. A name thus has 33 uses, none of which shares its host with
               // another.
               std::string hosts;
               for (int n = 1; n <= 100; ++n)
                   hosts += "192.0.2." + std::to_string(n) + " h" + std::to_string(n) +
                            ".example.net" + (n % 3 == 0 ? " gw.example.net" : "") + "\n";
               return hosts;
           }(), 1,
           [] {
               std::string reports;
               for (int n = 6; n <= 100; n += 3)
                   reports += "hosts:" + std::to_string(n) + ": gw.example.net: an alias of h" +
                              std::to_string(n) + ".example.net, and of h3.example.net at line 3\n";
               return reports;
           }()),
    checks("the same address twice", {},
           "192.0.2.1 gw.example.net\n192.0.2.1 ns.example.net\n"
           "2001:db8::1 v6.example.net\n2001:DB8:0::1 six.example.net\n", 0,
           "hosts:2: warning: 192.0.2.1: also the address of gw.example.net at line 1\n"
           "hosts:4: warning: 2001:DB8:0::1: also the address of v6.example.net at line 3\n"),
    checks("a host with two addresses", {"--origin", origin},
           "192.0.2.1 gw\n2001:db8::1 gw\n192.0.2.2 gw.example.net\n", 0,
           "hosts:3: warning: gw.example.net: a host with another address at line 1\n"),
    checks("a name without a dot", {}, "192.0.2.1 gw\n192.0.2.2 ns.example.net ns\n", 1,
           "hosts:1: gw: becomes a top-level name\nhosts:2: ns: becomes a top-level name\n"),
    checks("a name outside the origin", {"--origin", "example.net."},
           "192.0.2.1 gw\n192.0.2.2 ns.example.org ns\n192.0.2.3 notexample.net\n", 0,
           "hosts:2: warning: ns.example.org: not in example.net\n"
           "hosts:3: warning: notexample.net: not in example.net\n"),
    checks("lines that give no record", {}, "# c\n\nx\n192.0.2.9\n  \n  # indented\n", 0,
           no_record(4)),
    checks("CR LF lines", {"--origin", origin},
           "# c\r\n\r\n192.0.2.1 gw\r\n192.0.2.300 ns\r\n192.0.2.3 a_b # x\r\n", 1,
           "hosts:4: 192.0.2.300: not an address\n"
           "hosts:5: a_b: not a host name: holds a character other than a letter, digit, "
           "hyphen or dot\n"),
    checks("problems far apart in a long table", {"--origin", origin}, many_hosts(), 1,
           no_record(90) + "hosts:101: a5: an alias of h101.example.net, and of h5.example.net at line 5\n"
           "hosts:102: A7.example.net: a host, and an alias at line 7\n"),
    checks("several problems in the order of the line", {}, "10.1 b_c a.-d\n", 1,
           "hosts:1: 10.1: not an address\n"
           "hosts:1: b_c: not a host name: holds a character other than a letter, digit, "
           "hyphen or dot\n"
           "hosts:1: a.-d: not a host name: label begins with a hyphen\n")
), case_name<Case>);

// Names and addresses that a zone file would read differently or a name server would refuse. In
// the case with a NUL, the lengths 10 and 31 are passed because a string built from a bare literal
// ends at the first NUL. The literal is split after \0 because the digit behind it would otherwise
// become part of the octal escape.
INSTANTIATE_TEST_SUITE_P(WhatTheNameServerRefuses, Hostzone, ::testing::Values(
    checks("an alias that is the domain itself", {"--origin", origin},
           "192.0.2.1 gw.example.net example.net\n192.0.2.2 example.net\n", 1,
           "hosts:1: example.net: an alias that is the domain itself\n"
           "hosts:2: example.net: a host, and an alias at line 1\n"),
    checks("an alias that is the domain in another case", {"--origin", "example.com."},
           "192.0.2.1 gw.example.com Example.COM..\n", 1,
           "hosts:1: Example.COM..: an alias that is the domain itself\n"),
    checks("an alias of one label in a domain of that label", {"--origin", "net"},
           "192.0.2.1 gw.net net\n", 0, ""),
    checks("names that the format reads as more", {"--origin", origin},
           "192.0.2.5 evil(IN)(NS)(ns.attacker.example.);x.example.net\n"
           "192.0.2.6 $TTL\n192.0.2.7 @\n192.0.2.8 *\n192.0.2.9 x\\065.example.net\n"
           "192.0.2.10 ;x.example.net\n", 1,
           "hosts:1: evil(IN)(NS)(ns.attacker.example.);x.example.net: " + not_host_name +
           "hosts:2: $TTL: " + not_host_name + "hosts:3: @: " + not_host_name +
           "hosts:4: *: " + not_host_name + "hosts:5: x\\065.example.net: " + not_host_name +
           "hosts:6: ;x.example.net: " + not_host_name),
    checks("addresses that do not load", {"--origin", origin},
           "010.0.0.1 a\nfe80::1%eth0 b\n192.0.2 c\n1.2.3.4) d\n", 1,
           "hosts:1: 010.0.0.1: not an address\nhosts:2: fe80::1%eth0: not an address\n"
           "hosts:3: 192.0.2: not an address\nhosts:4: 1.2.3.4): not an address\n"),
    checks("an address with a NUL after its valid start", {},
           std::string("::4\0" "1 a.b\n", 10), 1,
           std::string("hosts:1: ::4\0" "1: not an address\n", 31)),
    checks("an outside name that an alias points to", {"--origin", origin},
           "192.0.2.4 bad_name.other.org gw\n", 1,
           "hosts:1: bad_name.other.org: " + not_host_name +
           "hosts:1: warning: bad_name.other.org: not in example.net\n"),
    checks("outside names that are not written", {"--origin", origin},
           "192.0.2.5 evil(x).other.org. evil(y).other.org\nbogus a.other.org\n", 0,
           "hosts:1: warning: evil(x).other.org.: not in example.net\n"
           "hosts:1: warning: evil(y).other.org: not in example.net\n"
           "hosts:2: warning: a.other.org: not in example.net\n"),
    checks("a third and later names", {}, "192.0.2.3 a.b c.d e f\t# g h\n", 0,
           "hosts:1: warning: e: ignored: a line gives at most two names\n"
           "hosts:1: warning: f: ignored: a line gives at most two names\n"),
    checks("carriage returns alone as line ends", {},
           "# t\r192.0.2.1 a.b\r192.0.2.2 c.d\r\n192.0.2.3 e.f\rg.h\r\n", 0,
           "hosts:1: warning: a carriage return that is not before a line feed\n"
           "hosts:2: warning: a carriage return that is not before a line feed\n"),
    checks("a real table's copied lines and a router in another domain",
           {"--origin", origin},
           "# hosts\n  # the second rack\nx\n\t\n192.0.2.9\n"
           "192.0.2.1 gw\n44.128.1.1 relay.ampr.example. relay\n", 0,
           no_record(5) + "hosts:7: warning: relay.ampr.example.: not in example.net\n")
), case_name<Case>);

// --quiet leaves out the banner and the echo, and nothing else.
INSTANTIATE_TEST_SUITE_P(Quiet, Hostzone, ::testing::Values(
    Case{.label = "a conversion", .args = {"--quiet", "--origin", "node.example", "hosts", "out"},
         .files = {{"hosts", "# c\n10.0.0.1 gw\n10.0.0.2 x.other\n"}},
         .err = "hosts:3: warning: x.other: not in node.example\n",
         .after = {{"out", "# c\ngw.node.example.\tIN\tA\t10.0.0.1\n"}}},
    Case{.label = "a conversion that the check refuses",
         .args = {"--quiet", "--loadable", "hosts", "out"},
         .files = {{"hosts", "10.0.0.1 a_b.example\n10.0.0.2 c\n"}},
         .status = 1,
         .err = "hosts:1: a_b.example: " + not_host_name + "hosts:2: c: becomes a top-level name\n"
                "hostzone: hosts: 2 problems: no file replaced\n",
         .after = {{"out", std::nullopt}}},
    Case{.label = "a check", .args = {"--check", "--quiet", "hosts"},
         .files = {{"hosts", "10.0.0.1 a_b.example\n"}},
         .status = 1,
         .err = "hosts:1: a_b.example: " + not_host_name + "hostzone: hosts: 1 problem\n",
         .entries = 1},
    Case{.label = "an outside host whose address is none, with networks",
         .args = {"--quiet", "--loadable", "--origin", "node.example", "--reverse",
                  "10.0.0.0/24=a.db", "hosts", "out"},
         .files = {{"hosts", "10.0.0.1 gw\nbogus x.other\n"}},
         .err = "hosts:2: warning: x.other: not in node.example\n"
                "hosts:2: warning: bogus: not an address\n",
         .after = {{"out", "gw.node.example.\tIN\tA\t10.0.0.1\n"},
                   {"a.db", "; 0.0.10.in-addr.arpa: the PTR records of hosts in 10.0.0.0/24\n"
                            "1.0.0.10.in-addr.arpa.\tIN\tPTR\tgw.node.example.\n"}}},
    Case{.label = "misuse still shows the banner", .args = {"--quiet", "hosts"},
         .status = 2, .err = banner + usage}
), case_name<Case>);

// --check with networks writes no file, and checks what the PTR records name.
INSTANTIATE_TEST_SUITE_P(CheckNetworks, Hostzone, ::testing::Values(
    [] {
        // Built in a lambda because the arguments are put together from the shared
        // network_options, which an initializer alone could not splice in.
        std::vector<std::string> args = {"--check", "--origin", "node.example"};
        args.insert(args.end(), network_options.begin(), network_options.end());
        args.push_back("hosts.net");
        return Case{.label = "every network",
                    .args = args,
                    .files = {{"hosts.net", networks_table + "44.128.1.3 relay_gw.ampr.example\n"}},
                    .status = 1,
                    .err = "hosts.net:5: warning: relay.ampr.example.: not in node.example\n"
                           "hosts.net:9: warning: 2001:db8:45::1: in no reverse network\n"
                           "hosts.net:10: warning: 192.0.2.9: in no reverse network\n"
                           "hosts.net:11: warning: other.example.org: not in node.example\n"
                           "hosts.net:12: relay_gw.ampr.example: " + not_host_name +
                           "hosts.net:12: warning: relay_gw.ampr.example: not in node.example\n"
                           "hostzone: hosts.net: 1 problem\n",
                    .entries = 1};
    }(),
    fails("a check with a FILE for every host", {"--check", "--reverse", "rev", "hosts"},
          {{"hosts", table}}, {}, 2,
          "hostzone: --check: writes no file: no --loadable or --reverse FILE\n" + usage,
          std::nullopt)
), case_name<Case>);

// DOMAIN's final dots, however many, are written as one, as a name's are.
const std::string two_hosts = "10.0.0.1 a\n10.0.0.2 b.example.com\n";
// "a" is completed and "b.example.com" is left as it is, and both end in one dot. The text is the
// same for two and for three dots after DOMAIN, with --loadable or without.
const std::string two_hosts_records =
    "a.example.com.\tIN\tA\t10.0.0.1\nb.example.com.\tIN\tA\t10.0.0.2\n";
// Reports name the domain without its final dots, hence "not in example.com" for example.com.. as
// the argument. A domain of dots alone has no label left and is refused with status 2 before "out"
// is made, which leaves the table as the one entry.
INSTANTIATE_TEST_SUITE_P(OriginDots, Hostzone, ::testing::Values(
    Case{.label = "a conversion in DOMAIN with two final dots",
         .args = {"--origin", "example.com..", "hosts", "out"}, .files = {{"hosts", two_hosts}},
         .err = banner + two_hosts, .after = {{"out", two_hosts_records}}},
    Case{.label = "a loadable conversion in DOMAIN with three final dots",
         .args = {"--loadable", "--origin", "example.com...", "hosts", "out"},
         .files = {{"hosts", two_hosts}}, .err = banner + two_hosts,
         .after = {{"out", two_hosts_records}}},
    checks("a check in DOMAIN with two final dots", {"--origin", "example.com.."}, two_hosts, 0, ""),
    checks("a check of a name outside DOMAIN with two final dots", {"--origin", "example.com.."},
           "10.0.0.1 a.example.org\n", 0, "hosts:1: warning: a.example.org: not in example.com\n"),
    Case{.label = "DOMAIN of dots alone", .args = {"--origin", "..", "hosts", "out"},
         .files = {{"hosts", two_hosts}}, .status = 2,
         .err = banner + "hostzone: --origin ..: empty label\n", .entries = 1}
), case_name<Case>);

// Tables that must give no report at all. The example is read from the source tree, so the working
// directory stays empty. The table in the origin repeats things that do not conflict: an alias
// that completes to its own host, and the same host and address on two lines with one alias
// written short and in full.
INSTANTIATE_TEST_SUITE_P(CleanTables, Hostzone, ::testing::Values(
    Case{.label = "the example table",
        .args = {"--check", "--origin", "example.net", SOURCE_DIR "/examples/hosts.net"},
        .entries = 0},
    checks("an empty table", {}, "", 0, ""),
    checks("names in the origin", {"--origin", origin},
           "# c\r\n\n127.0.0.1 localhost\n10.0.0.1 gw.example.net gw # a comment\r\n"
           "10.0.0.2 GW2 gw2.Example.Net.\n2001:db8::1 v6 six.example.net\n"
           "192.0.2.1 www.example.net web\n192.0.2.1 www.example.net web.example.net\n"
           "192.0.2.2 example.net\n", 0, "")
), case_name<Case>);
// clang-format on

// A line that the check refuses makes a loadable conversion put neither
// file in place: the old record and reverse files stay byte for byte.
TEST(Checks, AHostileLineLeavesBothOldFiles) {
    // Parentheses and semicolons group and comment in a zone file, "$" begins a directive, and "@"
    // stands for the origin, so each of these would load as something other than one host. The
    // long name has labels within their limit but 63 * 3 + 50 + 3 + 12 = 254 characters in total,
    // one over.
    const std::string lines[] = {
        "192.0.2.5 evil(IN)(NS)(ns.attacker.example.);x.example.net",
        "192.0.2.5 _acme-challenge(IN)(TXT)(\"tok\");x",
        "192.0.2.5 swallow(IN)(TXT)(;x",
        "192.0.2.5 );y.example.net",
        "192.0.2.5 $TTL(1);x",
        "192.0.2.5 $INCLUDE(/etc/hostname);x",
        "192.0.2.5 ;x.example.net",
        "192.0.2.5 *",
        "192.0.2.5 x\\065.example.net",
        "192.0.2.5 a..x.example.net",
        "192.0.2.5 -x",
        "192.0.2.5 x_y",
        "192.0.2.5 @",
        "192.0.2.5 $TTL",
        "192.0.2.5 " + label64,
        "192.0.2.5 gw.example.net example.net",
        "192.0.2.5 " + std::string(63, 'a') + "." + std::string(63, 'b') + "." +
            std::string(63, 'c') + "." + std::string(50, 'd') + ".example.net",
        "010.0.0.1 a",
        "fe80::1%eth0 a",
        "192.0.2 a",
        "1.2.3.4) a",
    };
    for (const std::string& line : lines) {
        // A directory for each line, so that whatever one run replaced or left behind cannot hide
        // or cause the failure of the next.
        TempDir dir;
        // The bad line is the second of three, between two good ones. Good records on both sides
        // would be the ones to slip into the old files if the run replaced them before the whole
        // table had been checked.
        dir.write("hosts", "192.0.2.1 gw\n" + line + "\n192.0.2.2 ns\n");
        dir.write("out", "old records\n");
        dir.write("rev", "old reverse\n");
        const auto o =
            run(Invocation{HOSTZONE_BINARY,
                           {"--loadable", "--origin", origin, "--reverse", "rev", "hosts", "out"},
                           {},
                           dir.path(),
                           {}});
        EXPECT_EQ(o.status, 1) << line;
        // The kind of problem differs from line to line, so only the place of the report is
        // compared. With the status of 1 it shows that the run was refused because of the second
        // line.
        EXPECT_NE(o.err.find("hosts:2: "), std::string::npos) << line;
        EXPECT_EQ(dir.read("out"), "old records\n") << line;
        EXPECT_EQ(dir.read("rev"), "old reverse\n") << line;
        // hosts, out and rev. A fourth entry would be a new file that was written beside an old
        // one and not removed after the refusal.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                                std::filesystem::directory_iterator()),
                  3)
            << line;
    }
}

// A table of count lines "10.A.B.C hN.example.net aN": its own host and its
// own alias on each.
std::string distinct_hosts(std::size_t count) {
    std::string hosts;
    for (std::size_t n = 1; n <= count; ++n)
        hosts += "10." + std::to_string(n >> 16 & 255) + "." + std::to_string(n >> 8 & 255) + "." +
                 std::to_string(n & 255) + " h" + std::to_string(n) + ".example.net a" +
                 std::to_string(n) + "\n";
    return hosts;
}

// The check keeps every name and address of a table, whatever its size: a
// conflict after a thousand lines is found, and tables of sixty thousand and
// a million lines, each name once, have none.
TEST(LargeTable, TheCheckFindsWhatIsGivenTwiceAnywhere) {
    struct Size {
        std::string hosts;
        int status;
        std::string err;
    };
    const Size sizes[] = {
        {distinct_hosts(1000) + "10.255.0.1 h1001.example.net a1\n", 1,
         "hosts:1001: a1: an alias of h1001.example.net, and of h1.example.net at line 1\n"
         "hostzone: hosts: 1 problem\n"},
        {distinct_hosts(60000), 0, ""},
        {distinct_hosts(1000000), 0, ""},
    };
    for (const Size& size : sizes) {
        TempDir dir;
        dir.write("hosts", size.hosts);
        const auto o = run(Invocation{
            HOSTZONE_BINARY, {"--check", "--origin", origin, "hosts"}, {}, dir.path(), {}});
        // On failure only the size of the table is printed, since the table itself can run to tens
        // of megabytes.
        EXPECT_EQ(o.status, size.status) << size.hosts.size();
        EXPECT_EQ(o.err, size.err) << size.hosts.size();
    }
}

// The check's memory grows with the names and addresses that it keeps, not
// with the table's size: a table of 16 MiB of comment lines and one host is
// checked in an address space of 48 MiB.
TEST(LargeTable, TheCheckTakesMemoryForWhatItKeepsAlone) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer needs more address space than the limit allows";
#endif
    // The one line that the check has to remember. It comes first, and sixteen mebibytes that need
    // no remembering follow it.
    std::string hosts = "10.0.0.1 gw.example.net\n";
    // Each line is 2 + 1021 + 1 = 1024 bytes, and 16384 of them make 16 MiB.
    for (int n = 0; n < 16384; ++n)
        hosts += "# " + std::string(1021, 'x') + "\n";
    TempDir dir;
    dir.write("hosts", hosts);
    Invocation inv{HOSTZONE_BINARY, {"--check", "hosts"}, {}, dir.path(), {}};
    // The limit is in bytes: 48 << 20 is 50331648. It has to hold the program and its libraries as
    // well as its data, so what is tested is that the memory used does not follow the size of the
    // input.
    inv.memory_limit = 48 << 20;
    const auto o = run(inv);
    EXPECT_EQ(o.status, 0);
    // Comments draw no report and the host has a valid name with a dot, so any text here, such as
    // a report about memory, means that the limit was met.
    EXPECT_EQ(o.err, "");
}

// A name of 3 MiB among 65,000 hosts is a name too long for the check, and is
// converted as it is.
TEST(LargeTable, ANameOfMebibytesAmongManyHosts) {
    // 3 << 20 is 3145728 letters in a single label, followed by ".b". The name breaks the limit
    // for a label as well as that for a whole name, and it is the whole length that is reported.
    const std::string name = std::string(3 << 20, 'a') + ".b";
    const std::string hosts = "10.0.0.1\t" + name + "\n" + distinct_hosts(65000);
    const std::string report =
        "hosts:1: " + name + ": not a host name: longer than 253 characters\n";
    // The check alone and the check inside a conversion must give the same verdict on the name,
    // and neither may write a file.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--check", "hosts"},
          std::vector<std::string>{"--loadable", "--reverse", "rev", "hosts", "out"}}) {
        TempDir dir;
        dir.write("hosts", hosts);
        const auto o = run(Invocation{HOSTZONE_BINARY, args, {}, dir.path(), {}});
        EXPECT_EQ(o.status, 1) << args[0];
        // The report is searched for instead of comparing the whole stream, because no origin is
        // given and the aliases a1, a2 and so on, which have no dot, are reported as top-level
        // names too.
        EXPECT_NE(o.err.find(report), std::string::npos) << args[0];
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                                std::filesystem::directory_iterator()),
                  1)
            << args[0];
    }
    // The same table without --loadable is not checked, so the conversion succeeds and the name
    // goes out whole.
    TempDir dir;
    dir.write("hosts", hosts);
    const auto o = run(Invocation{HOSTZONE_BINARY, {"hosts", "out"}, {}, dir.path(), {}});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(dir.read("out").substr(0, name.size() + 16), name + ".\tIN\tA\t10.0.0.1\n");
}

// The PTR record of a host outside DOMAIN names it, so --loadable checks its
// name as it checks the names of the zone.
TEST(Checks, ThePtrTargetOfAHostOutsideTheZone) {
    // Each name with the fault expected for it. "-bad-" breaks the rule at both ends of its label,
    // but only the leading hyphen is reported, so a name draws one report even where more could be
    // said.
    const std::pair<std::string, std::string> names[] = {
        {"relay..ampr.example", "empty label"},
        {std::string(70, 'r') + ".ampr.example", "label longer than 63 characters"},
        {"relay_gw.ampr.example", "holds a character other than a letter, digit, hyphen or dot"},
        {"a(b.ampr.example", "holds a character other than a letter, digit, hyphen or dot"},
        {"*.ampr.example", "holds a character other than a letter, digit, hyphen or dot"},
        {"-bad-.ampr.example", "label begins with a hyphen"},
    };
    for (const auto& [name, fault] : names) {
        TempDir dir;
        dir.write("hosts", "10.0.0.1 gw\n44.128.1.1 " + name + "\n");
        const auto o =
            run(Invocation{HOSTZONE_BINARY,
                           {"--loadable", "--origin", "node.example", "--reverse",
                            "10.0.0.0/24=a.db", "--reverse", "44.128.1.0/24=b.db", "hosts", "out"},
                           {},
                           dir.path(),
                           {}});
        EXPECT_EQ(o.status, 1) << name;
        EXPECT_EQ(lines_beginning(o.err, "hosts:"),
                  "hosts:2: " + name + ": not a host name: " + fault +
                      "\nhosts:2: warning: " + name + ": not in node.example\n")
            << name;
        // The line feed in front of the total makes sure that it is a line of its own, and
        // ends_with that nothing follows it. The warning is not counted, hence "1 problem".
        EXPECT_TRUE(o.err.ends_with("\nhostzone: hosts: 1 problem: no file replaced\n")) << o.err;
        // The table is the one entry left: neither the record file nor either reverse file was put
        // in place, not even a.db, whose host is valid.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                                std::filesystem::directory_iterator()),
                  1)
            << name;
    }
}

// Under every limit of the address space from what barely starts a process
// on, a run ends as documented, status 1 when memory runs out, and leaves no
// new file. A limit under which the dynamic loader cannot map the C library
// ends before hostzone runs (127), and is passed over.
TEST(LargeTable, RunningOutOfMemoryEndsEveryRunWithItsStatus) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer needs more address space than the limits allow";
#endif
    struct Form {
        std::vector<std::string> args;
        // Signed, as is the result of std::distance, so that the two can be compared without a
        // conversion.
        std::ptrdiff_t entries; // in the directory after a run that succeeds
    };
    // The counts include the table itself: with "out" and "rev" there are 3 entries, with "out"
    // alone 2, and a check leaves 1.
    const Form forms[] = {
        {{"--loadable", "--origin", "example.net", "--reverse", "192.0.2.0/24=rev", "hosts", "out"},
         3},
        {{"--check", "--origin", "example.net", "hosts"}, 1},
        {{"hosts", "out"}, 2},
    };
    for (const Form& form : forms) {
        // From 2400000 to 10000000 bytes in steps of 100000 there are 77 limits for each form.
        // Going through them makes memory run out at different points of the run, among them, as
        // far as a step hits it, the time when new files exist but are not yet in place.
        for (std::size_t limit = 2400000; limit <= 10000000; limit += 100000) {
            TempDir dir;
            dir.write("hosts", "# the hosts\n192.0.2.1 gw.example.net router\n192.0.2.2 ns\n");
            Invocation inv{HOSTZONE_BINARY, form.args, {}, dir.path(), {}};
            inv.memory_limit = limit;
            const auto o = run(inv);
            // 127 comes from the loader and says nothing about hostzone, so neither the message
            // nor the directory is judged.
            if (o.status == 127)
                continue;
            EXPECT_TRUE(o.status == 0 || o.status == 1) << form.args[0] << " " << limit << o.err;
            if (o.status == 1) {
                // The table and the arguments are valid, so the lack of memory is the one reason
                // accepted for status 1. Another message would mean that the shortage had been
                // taken for something else.
                EXPECT_NE(o.err.find(": Cannot allocate memory\n"), std::string::npos)
                    << form.args[0] << " " << limit << o.err;
            }
            // After success the directory holds the outputs of the form, and after failure the
            // table alone. A run that kept one of its two outputs, or a temporary file, fails
            // here.
            EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                                    std::filesystem::directory_iterator()),
                      o.status == 0 ? form.entries : 1)
                << form.args[0] << " " << limit;
        }
    }
}

// On a terminal the path in the report of running out of memory is escaped
// as in every other report, a C1 control (here U+009B) included.
TEST(LargeTable, RunningOutOfMemoryOnATerminalEscapesThePath) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer needs more address space than the limits allow";
#endif
    // Whether a given limit starts the process and then runs short depends on the system, so no
    // single limit can be relied on. This records that at least one run did reach the report,
    // without which the loop could pass without testing anything.
    bool reported = false;
    // 81 limits in steps of 20000 bytes, finer and ending lower than in the test above, to hit the
    // narrow range in which the program runs but cannot get the memory it asks for.
    for (std::size_t limit = 2400000; limit <= 4000000; limit += 20000) {
        TempDir dir;
        dir.write("hosts", "192.0.2.1 gw.example.net\n");
        // The name of the output holds an ESC, a BEL and the two bytes C2 9B, the UTF-8 form of
        // U+009B. Terminals can act on these, so they must not reach one as they are.
        Invocation inv{HOSTZONE_BINARY, {"hosts", "out\x1b]0;x\a\xc2\x9b"}, {}, dir.path(), {}};
        inv.memory_limit = limit;
        // Escaping depends on standard error being a terminal, so the run needs one there in place
        // of a pipe or file.
        inv.stderr_terminal = true;
        const auto o = run(inv);
        if (o.status != 1)
            continue;
        // Each byte that could act on a terminal appears as \x and two hexadecimal digits, so ESC
        // is written \x1b and BEL \x07, while printable characters such as "]0;x" stay. U+009B is
        // escaped byte by byte as \xc2\x9b.
        reported =
            reported || o.err.find("out\\x1b]0;x\\x07\\xc2\\x9b: Cannot allocate memory\n") !=
                            std::string::npos;
        // Holds for every run that failed, whatever its message: neither a raw ESC nor a raw 9B
        // byte may be anywhere in the stream, the echo and the banner included.
        EXPECT_EQ(o.err.find_first_of("\x1b\x9b"), std::string::npos) << limit << o.err;
    }
    EXPECT_TRUE(reported);
}

// Running out of memory in a run of --serial is reported for the first zone
// file, at every limit; the second, missing, fails on its own once there is
// memory enough.
TEST(LargeTable, RunningOutOfMemoryInASerialNamesTheFirstZoneFile) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer needs more address space than the limits allow";
#endif
    // Set once a run has reported the shortage, so that the test cannot pass on limits that all
    // let the run finish or all stop it before it began.
    bool ran_out = false;
    for (std::size_t limit = 2400000; limit <= 4000000; limit += 20000) {
        TempDir dir;
        // A complete small zone with an SOA record, so that with enough memory the serial of
        // a.zone can be raised and the run goes on to b.zone, which was never written.
        dir.write("a.zone", "$TTL 1\n@ IN SOA ns. admin. 1 1 1 1 1\n");
        Invocation inv{HOSTZONE_BINARY, {"--serial", "a.zone", "b.zone"}, {}, dir.path(), {}};
        inv.memory_limit = limit;
        const auto o = run(inv);
        if (o.status == 127)
            continue;
        // Status 1 is certain once the program starts: either memory runs out at a.zone or b.zone
        // is missing.
        EXPECT_EQ(o.status, 1) << limit;
        // The whole stream has to be one of the two lines. A shortage put down to b.zone, both
        // messages together, or a banner would each fail.
        EXPECT_TRUE(o.err == "a.zone: Cannot allocate memory\n" ||
                    o.err == "b.zone: No such file or directory\n")
            << limit << ": " << o.err;
        ran_out = ran_out || o.err == "a.zone: Cannot allocate memory\n";
    }
    EXPECT_TRUE(ran_out);
}

// A write error stops the conversion of a large table: reported once, last,
// after an echo of no more than the table.
TEST(LargeTable, WriteErrorStopsIt) {
    // A hundred thousand lines give far more output than the program could hold back until its
    // end, so the failure of a write shows while the table is still being read. Addresses repeat
    // after 256 lines, which a plain conversion does not report.
    std::string hosts;
    for (int i = 0; i < 100000; ++i)
        hosts += "192.0.2." + std::to_string(i % 256) + " host" + std::to_string(i) + ".example\n";
    TempDir dir;
    dir.write("hosts", hosts);
    const auto o = run(Invocation{HOSTZONE_BINARY, {"hosts", "/dev/full"}, {}, dir.path(), {}});
    EXPECT_EQ(o.status, 1);
    const std::string report = "/dev/full: No space left on device\n";
    // Must come before the subtractions below and end the test if it fails: the sizes are
    // unsigned, so a stream shorter than both parts would wrap round to a huge position, and
    // substr would throw.
    ASSERT_GE(o.err.size(), banner.size() + report.size());
    EXPECT_EQ(o.err.substr(0, banner.size()), banner);
    EXPECT_EQ(o.err.substr(o.err.size() - report.size()), report);
    // What remains between the banner at the start and the error at the end, which should be echo
    // and nothing else. A second report of the same failure would be left in here and spoil the
    // comparison below.
    const std::string echoed =
        o.err.substr(banner.size(), o.err.size() - banner.size() - report.size());
    // Strictly shorter than the table shows that the run stopped early instead of reading on to
    // the end with an output that could no longer be written.
    EXPECT_LT(echoed.size(), hosts.size());
    // The echo must be the beginning of the table byte for byte, cut off at some point but with
    // nothing missing, repeated or out of order before it.
    EXPECT_EQ(hosts.substr(0, echoed.size()), echoed);
}

// A name server is the judge. The records written for a host table with every
// kind of line that is copied through, kept as the documentation says and
// included from a zone, must load whole: no zone refused, no record left out.
TEST(NameServer, LoadsTheRecordsAsDocumented) {
    const std::string checkzone = NAMED_CHECKZONE;
    // NAMED_CHECKZONE is an empty string where the tool was not found, and the test is then
    // skipped instead of failing.
    if (checkzone.empty())
        GTEST_SKIP() << "named-checkzone not found";
    // The table's first part is built with the length 75 because it holds a NUL, at which a string
    // made from the bare literal would end: 32 + 32 + 4 + 7 bytes for its four lines. Whoever
    // changes those lines has to change the number too.
    TempDir dir;
    // A copied line with a NUL and one with a byte that is no UTF-8, which
    // grep would take for the end of a text file.
    dir.write("hosts", std::string("# Hosts of the example network\r\n"
                                   "127.0.0.1\tlocalhost.example.net\n"
                                   "x\0y\n"
                                   "# caf\xe9\n",
                                   75) +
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
    // Later steps read hosts.db, so a failed conversion ends the test here. It runs without
    // --loadable, which leaves the copied lines uncommented and makes the filtering below
    // necessary.
    ASSERT_EQ(run(Invocation{HOSTZONE_BINARY, {"hosts", "hosts.db"}, {}, dir.path(), {}}).status,
              0);
    // Keeps the lines whose first field has no white space and does not begin with "#" and is
    // followed by a tab, IN and a tab. Both -a and the C locale are needed: they make grep treat
    // the NUL and the lone byte e9 as ordinary bytes. The shell is there for the redirection.
    const auto kept =
        run(Invocation{"/bin/sh",
                       {"-c", "LC_ALL=C grep -a -P '^[^#\\s]+\\tIN\\t' hosts.db > records.db"},
                       {},
                       dir.path(),
                       {}});
    ASSERT_EQ(kept.status, 0) << kept.err;
    // The least that makes a zone, an SOA and an NS record, with the records taken in by $INCLUDE.
    // The origin is the domain used in the table, whose names are written in full with a final
    // dot.
    dir.write("zone", "$ORIGIN example.net.\n"
                      "$TTL 3600\n"
                      "@ IN SOA ns.example.net. hostmaster.example.net. 1 3600 600 86400 3600\n"
                      "@ IN NS ns.example.net.\n"
                      "$INCLUDE records.db\n");
    // -k fail turns a bad host name from a warning into a refusal, and -D with -o writes the zone
    // as it was loaded to the file "dump", which is read back below.
    const auto o = run(Invocation{
        checkzone, {"-k", "fail", "-D", "-o", "dump", "example.net", "zone"}, {}, dir.path(), {}});
    ASSERT_EQ(o.status, 0) << o.out << o.err << dir.read("records.db");
    // Data outside the zone is left out by the name server with a message and not with an error,
    // so status 0 alone would not show it.
    EXPECT_EQ(o.out.find("out-of-zone"), std::string::npos) << o.out;
    // Every record is in the zone as loaded, and nothing but the records.
    const std::string records = dir.read("records.db");
    // Counts the address and alias records in the dump. The SOA and NS records come from the zone
    // file and not from hostzone, and match none of the three patterns.
    std::size_t loaded = 0;
    std::istringstream dump(dir.read("dump"));
    for (std::string line; std::getline(dump, line);)
        if (line.find(" IN A\t") != std::string::npos ||
            line.find(" IN AAAA\t") != std::string::npos ||
            line.find(" IN CNAME\t") != std::string::npos)
            ++loaded;
    // Every line of records.db is one record, so its line feeds are their number. Equality means
    // that no record was dropped and that no two lines were merged as duplicates.
    EXPECT_EQ(loaded, static_cast<std::size_t>(std::count(records.begin(), records.end(), '\n')));
    // A fixed number guards against both counts being wrong together, for instance zero. The
    // single names localhost, mail and ns6 give one record each, and the pairs of gw, ns, bbs, www
    // and gw6 two each: 3 + 10 = 13.
    EXPECT_EQ(loaded, 13U);
}

// The documented workflow, run whole and judged by a name server: the
// conversion, which checks the table, into a record file and a reverse file, both zones checked
// by named-checkzone with no warning, and every record answered by a named
// on a local port.
struct Workflow {
    std::string label;
    std::string hosts;
};

std::string file_text(const std::string& path) {
    // Opened in binary mode so that CR LF and other bytes arrive unchanged. A file that cannot be
    // opened gives an empty string without an error, so a wrong path shows only in the checks that
    // use the text.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A port on the loopback address that nothing listens on just now.
int free_port() {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    // Value initialisation leaves the port at 0, which asks the system to choose a free one in
    // bind.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // bind takes the port and getsockname, which overwrites address, tells which one it was. A
    // failure at any of the three steps gives -1, which callers check for with a comparison
    // against 0.
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        return -1;
    // The port is given back at once so that the name server can take it. Nothing reserves it from
    // here on, and a second call may return the same number.
    close(fd);
    // The port is kept in network byte order in the address and is turned into the host's order
    // here.
    return ntohs(address.sin_port);
}

// The records of a record file: name, type and value of each line that is
// not a comment.
std::vector<std::vector<std::string>> records_in(const std::string& text) {
    std::vector<std::vector<std::string>> records;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        // Meant for files written with --loadable, in which every line without a record is a
        // comment that begins with ";". Lines that a plain conversion copies through, such as "#
        // the table", would be taken for records.
        if (line.empty() || line[0] == ';')
            continue;
        std::istringstream fields(line);
        std::string name, klass, type, value;
        fields >> name >> klass >> type >> value;
        records.push_back({name, type, value});
    }
    return records;
}

// The configuration of a named that serves the zones, each from ZONE.zone in
// directory, on a local port, and logs to named.log there.
std::string named_conf(const std::string& directory, int port,
                       const std::vector<std::string>& zones) {
    // File names without a path, such as the pid file, the log and the zones, are relative to
    // directory, so that all of the server's files stay in the test's own. It listens on the
    // loopback address alone, answers only from its zones, and the empty controls statement opens
    // no control channel.
    std::string conf = "options {\n"
                       "  directory \"" +
                       directory +
                       "\";\n"
                       "  pid-file \"named.pid\";\n"
                       "  listen-on port " +
                       std::to_string(port) +
                       " { 127.0.0.1; };\n"
                       "  listen-on-v6 { none; };\n"
                       "  recursion no;\n"
                       "};\n"
                       "controls { };\n"
                       "logging {\n"
                       "  channel file { file \"named.log\"; severity info; };\n"
                       "  category default { file; };\n"
                       "};\n";
    // The name of the zone is also the name of its file. A zone whose name holds a slash, such as
    // 32/27.2.0.192.in-addr.arpa, therefore needs a subdirectory "32".
    for (const std::string& zone : zones)
        conf += "zone \"" + zone + "\" { type primary; file \"" + zone + ".zone\"; };\n";
    return conf;
}

// Loads each zone, from ZONE.zone in dir, under named-checkzone -k fail, which
// must say no more than that it loaded it; then serves them all from a named
// on a free local port and returns what dig answers to the questions (a name
// and a type, or -x and an address, one after the other).
std::string served_answers(const TempDir& dir, const std::vector<std::string>& zones,
                           const std::vector<std::string>& questions) {
    for (const std::string& zone : zones) {
        // Checked one at a time before the server starts, because a zone that does not load would
        // otherwise show up only as missing answers.
        const auto loaded = run(
            Invocation{NAMED_CHECKZONE, {"-k", "fail", zone, zone + ".zone"}, {}, dir.path(), {}});
        EXPECT_EQ(loaded.status, 0) << zone;
        // Both streams are joined and compared as a whole, so that a warning of any kind fails
        // even where the status is 0. It also means that every zone passed in has to carry the
        // serial 1.
        EXPECT_EQ(loaded.out + loaded.err, "zone " + zone + "/IN: loaded serial 1\nOK\n");
    }
    const int port = free_port();
    EXPECT_GT(port, 0);
    dir.write("named.conf", named_conf(dir.path(), port, zones));
    // named puts itself in the background, so this returns while the server goes on running. From
    // here on it has to be stopped by way of its pid file.
    const auto started =
        run(Invocation{NAMED, {"-c", dir.path() + "/named.conf"}, {}, dir.path(), {}});
    EXPECT_EQ(started.status, 0) << started.err;
    // The ASSERT macros return without a value and cannot be used in a function that returns a
    // string. The failure is recorded above, and the empty result keeps dig from waiting for a
    // server that is not there.
    if (port <= 0 || started.status != 0)
        return {};
    // +short prints the data of each answer alone, one line for each record. The twenty tries of
    // one second each give named time to load its zones, since it may not be answering yet when
    // the first question is sent.
    std::vector<std::string> query = {"@127.0.0.1", "-p",        std::to_string(port), "+short",
                                      "+norecurse", "+tries=20", "+timeout=1"};
    query.insert(query.end(), questions.begin(), questions.end());
    const auto answers = run(Invocation{DIG, query, {}, dir.path(), {}});
    // The server is stopped after dig has returned and before the answers are judged by the
    // caller, so that a wrong answer does not leave it running.
    const std::string pid = dir.read("named.pid");
    if (!pid.empty())
        kill(std::stoi(pid), SIGTERM);
    EXPECT_EQ(answers.err, "");
    return answers.out;
}

// Binds a Workflow to its test the way Hostzone does for Case: a label and a table, each
// converted, loaded and served in turn.
class Serves : public ::testing::TestWithParam<Workflow> {};

TEST_P(Serves, TheDocumentedWorkflow) {
    const Workflow& c = GetParam();
    const std::string checkzone = NAMED_CHECKZONE;
    const std::string named = NAMED;
    const std::string dig = DIG;
    // Three tools are needed, and lacking any of them skips the test instead of failing it.
    if (checkzone.empty() || named.empty() || dig.empty())
        GTEST_SKIP() << "named-checkzone, named or dig not found";
    TempDir dir;
    dir.write("hosts.net", c.hosts);
    // The zone files are those of the examples, which take in the record files by name. The
    // conversion below therefore has to write hosts.db and 2.0.192.db under exactly those names.
    for (const char* zone : {"example.net.zone", "2.0.192.in-addr.arpa.zone"})
        dir.write(zone, file_text(std::string(SOURCE_DIR) + "/examples/" + zone));
    // The directory of the tested binary goes first in PATH, so that the plain command "hostzone"
    // below starts it and not one installed on the system.
    const std::string bin = std::filesystem::path(HOSTZONE_BINARY).parent_path().string();
    const std::string convert =
        "hostzone --loadable --origin example.net --reverse 2.0.192.db hosts.net hosts.db";
    const auto o = run(
        Invocation{"/bin/sh", {"-c", convert}, {"PATH=" + bin + ":/usr/bin:/bin"}, dir.path(), {}});
    ASSERT_EQ(o.status, 0) << o.err;
    const auto forward = records_in(dir.read("hosts.db"));
    const auto reverse = records_in(dir.read("2.0.192.db"));
    // Guards the comparison at the end: without records there would be no questions, and two empty
    // strings would agree.
    ASSERT_FALSE(forward.empty());
    ASSERT_FALSE(reverse.empty());

    std::vector<std::string> questions;
    std::string expected;
    // Each record becomes a question for its own name and type, and its value the line expected in
    // reply. Asking for the type itself means that an alias is answered with its CNAME and is not
    // followed, which matters for "b", whose target lies outside the zone.
    for (const auto* records : {&forward, &reverse}) {
        for (const auto& r : *records) {
            questions.insert(questions.end(), {r[0], r[1]});
            expected += r[2] + "\n";
        }
    }
    // The order counts: dig answers the questions one after another, so the lines must come in the
    // order of the records, the forward file first and then the reverse file.
    EXPECT_EQ(served_answers(dir, {"example.net", "2.0.192.in-addr.arpa"}, questions), expected);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(NameServer, Serves, ::testing::Values(
    Workflow{"the example table", file_text(std::string(SOURCE_DIR) + "/examples/hosts.net")},
    Workflow{"every kind of line", "# the table\r\n"
                                   "\n"
                                   "x\n"
                                   "ab\r\n"
                                   "192.0.2.99\n"
                                   "   \n"
                                   "  # indented\n"
                                   "192.0.2.1 gw.example.net gw\n"
                                   "192.0.2.2 mail\n"
                                   "192.0.2.3 www.example.net web # the web\n"
                                   "192.0.2.4 a.other.org b\n"
                                   "192.0.2.5 Six.Example.NET v6\r\n"
                                   "192.0.2.6 ns.example.net. dns.example.net.\n"
                                   "192.0.2.7 dotted.. alias...\n"}
), case_name<Workflow>);
// clang-format on

// The workflow for a table of several networks, as the README runs it on
// examples/node: one reverse file for each network, every zone loads under
// named-checkzone with no warning, and a named serving them all answers
// every name and every address of the table that a zone holds, with no data
// out of its zone.
TEST(NameServer, ServesAReverseZoneForEachNetwork) {
    const std::string checkzone = NAMED_CHECKZONE;
    const std::string named = NAMED;
    const std::string dig = DIG;
    if (checkzone.empty() || named.empty() || dig.empty())
        GTEST_SKIP() << "named-checkzone, named or dig not found";
    TempDir dir;
    const std::string node = std::string(SOURCE_DIR) + "/examples/node/";
    // The names double as the stems of the example files, ZONE.zone, and are served in this list.
    // The four reverse zones match the four networks given to hostzone below.
    const std::vector<std::string> zones = {"node.example", "127.in-addr.arpa",
                                            "0.0.10.in-addr.arpa", "1.128.44.in-addr.arpa",
                                            "4.4.0.0.8.b.d.0.1.0.0.2.ip6.arpa"};
    for (const std::string& zone : zones)
        dir.write(zone + ".zone", file_text(node + zone + ".zone"));
    dir.write("node.net", file_text(node + "node.net"));
    const auto o = run(
        Invocation{HOSTZONE_BINARY,
                   {"--loadable", "--origin", "node.example", "--reverse", "127.0.0.0/8=127.db",
                    "--reverse", "10.0.0.0/24=10.0.0.db", "--reverse", "44.128.1.0/24=44.128.1.db",
                    "--reverse", "2001:db8:44::/48=2001-db8-44.db", "node.net", "node.db"},
                   {},
                   dir.path(),
                   {}});
    ASSERT_EQ(o.status, 0) << o.err;
    std::vector<std::string> questions;
    std::string expected;
    // Forward questions come from the record file that was just written, so they follow the
    // example table when it changes. The reverse ones below are written out by hand and do not.
    for (const auto& r : records_in(dir.read("node.db"))) {
        questions.insert(questions.end(), {r[0], r[1]});
        expected += r[2] + "\n";
    }
    // Every address of the table in one of the networks, and its host.
    const std::pair<const char*, const char*> addresses[] = {
        {"127.0.0.1", "localhost.node.example."}, {"10.0.0.1", "gw.node.example."},
        {"10.0.0.2", "ns.node.example."},         {"10.0.0.3", "bbs.node.example."},
        {"10.0.0.4", "mail.node.example."},       {"44.128.1.1", "relay.ampr.example."},
        {"44.128.1.2", "hub.node.example."},      {"2001:db8:44::1", "gw.node.example."},
        {"2001:db8:44::53", "ns.node.example."},  {"2001:db8:44:1::10", "www.node.example."},
    };
    // dig -x turns the address into its reverse name and asks for PTR, so hostzone's own spelling
    // of reverse names is judged by another program. relay.ampr.example is expected although it is
    // outside node.example, because its address lies in a network that is served.
    for (const auto& [address, host] : addresses) {
        questions.insert(questions.end(), {"-x", address});
        expected += std::string(host) + "\n";
    }
    // No question has two answers here, so the lines line up one to one with the questions,
    // forward first and then reverse.
    EXPECT_EQ(served_answers(dir, zones, questions), expected);
    const std::string log = dir.read("named.log");
    EXPECT_NE(log.find("zone 1.128.44.in-addr.arpa/IN: loaded serial 1"), std::string::npos) << log;
    // The zones could load and answer and still have lost a record that belongs elsewhere, for
    // instance if an address had gone to the wrong network's file. Such a loss is only logged,
    // hence the look at named.log.
    EXPECT_EQ(log.find("out-of-zone"), std::string::npos) << log;
}

// A classless zone, a /27: its file loads under named-checkzone -k fail as
// both names that a delegation gives it, and a named that serves them and the
// /24 answers a PTR query where the /24's CNAME leads a resolver (the named
// answers only the CNAME, which the resolver follows), and one under the other
// name.
TEST(NameServer, ServesAClasslessZoneUnderEitherName) {
    if (std::string(NAMED_CHECKZONE).empty() || std::string(NAMED).empty() ||
        std::string(DIG).empty())
        GTEST_SKIP() << "named-checkzone, named or dig not found";
    TempDir dir;
    dir.populate({{"hosts.net", "192.0.2.1 gw\n192.0.2.33 www\n192.0.2.62 ns\n"}}, {"32"});
    const auto o = run(Invocation{HOSTZONE_BINARY,
                                  {"--quiet", "--loadable", "--origin", "example.net", "--reverse",
                                   "192.0.2.32/27=32-27.db", "hosts.net", "hosts.db"},
                                  {},
                                  dir.path(),
                                  {}});
    ASSERT_EQ(o.status, 0) << o.err;
    // Shared by the three zones. The owner "@" stands for whatever $ORIGIN was set before it, so
    // the same SOA and NS lines fit each zone.
    const std::string head = "$TTL 3600\n@\tIN\tSOA\tns.example.net. hostmaster.example.net. 1 "
                             "3600 600 86400 3600\n@\tIN\tNS\tns.example.net.\n";
    const std::vector<std::string> zones = {"2.0.192.in-addr.arpa", "32/27.2.0.192.in-addr.arpa",
                                            "32-27.2.0.192.in-addr.arpa"};
    // The parent /24 delegates 32/27 and points each address to a name inside it: 33 becomes an
    // alias of 33.32/27.2.0.192.in-addr.arpa. The names have no final dot and are thus completed
    // with the origin.
    dir.write(zones[0] + ".zone", "$ORIGIN " + zones[0] + ".\n" + head +
                                      "32/27\tIN\tNS\tns.example.net.\n"
                                      "33\tIN\tCNAME\t33.32/27\n62\tIN\tCNAME\t62.32/27\n");
    // One record file is included in both zones. That works only because hostzone writes the
    // owners of a /27 relative to the zone, as 33 and 62, and the including file's origin
    // completes them.
    for (const std::string& zone : {zones[1], zones[2]})
        dir.write(zone + ".zone", "$ORIGIN " + zone + ".\n" + head + "$INCLUDE 32-27.db\n");
    // Three questions, three lines: the address in the /24 gives the CNAME's target, the name
    // under 32/27 gives www, and the name under 32-27 gives ns. The second question is the step
    // that a resolver would take after the first.
    EXPECT_EQ(
        served_answers(dir, zones,
                       {"-x", "192.0.2.33", "33." + zones[1], "PTR", "62." + zones[2], "PTR"}),
        "33.32/27.2.0.192.in-addr.arpa.\nwww.example.net.\nns.example.net.\n");
}

// The files of a directory whose name ends in suffix, with their bytes and
// modification times.
std::map<std::string, std::string> files_ending(const TempDir& dir, const std::string& suffix) {
    // Two of these maps are equal only if the same files exist with the same bytes and times. With
    // the time in seconds and nanoseconds in front of the text, a file that was rewritten with
    // what it already held is noticed too.
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        const std::string name = entry.path().filename().string();
        struct stat st {};
        if (name.ends_with(suffix) && stat(entry.path().c_str(), &st) == 0)
            files[name] = std::to_string(st.st_mtim.tv_sec) + "." +
                          std::to_string(st.st_mtim.tv_nsec) + " " + dir.read(name);
    }
    return files;
}

void set_mtime(const std::string& path, std::time_t time) {
    // The first element is the access time and the second the modification time. Both are set to
    // whole seconds, so that comparisons between files do not hang on fractions.
    const timespec times[2] = {{time, 0}, {time, 0}};
    EXPECT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// The update as the README gives it, examples/node/update, run under sh -e
// against a private named set up as examples/node/named.conf says, on free
// ports: after a change to the table (a host added, one removed, two moved)
// the name server answers the new names and addresses and none of the old,
// and only the zones whose records changed have a higher serial; a table with
// a problem stops the update at hostzone, with every file as it was.
TEST(NameServer, TheUpdateScriptServesAChangedTable) {
    // Needs four tools, one more than the other server tests, because the script reloads the
    // running server through rndc.
    const std::string named = NAMED;
    const std::string dig = DIG;
    const std::string rndc = RNDC;
    if (std::string(NAMED_CHECKZONE).empty() || named.empty() || dig.empty() || rndc.empty())
        GTEST_SKIP() << "named-checkzone, named, dig or rndc not found";
    TempDir dir;
    // The test edits the table and the configuration and raises serials, so it works on a copy and
    // leaves the examples in the source tree alone.
    for (const auto& entry :
         std::filesystem::directory_iterator(std::string(SOURCE_DIR) + "/examples/node"))
        std::filesystem::copy(entry.path(), dir.path() + "/" + entry.path().filename().string());
    const int port = free_port();
    int control = free_port();
    // free_port closes its socket before it returns, so the system may hand out the same number
    // again. The server needs two different ports, one for queries and one for control.
    while (control == port)
        control = free_port();
    ASSERT_GT(port, 0);
    ASSERT_GT(control, 0);
    std::string conf = dir.read("named.conf");
    // Each of the ports, a number of its own in the text, becomes a free one.
    for (const auto& [from, to] : {std::pair{"5300", port}, std::pair{"5301", control}}) {
        // If the example's configuration no longer had one of the two port numbers, the server
        // would be started on an unexpected port, so the test stops here.
        ASSERT_NE(conf.find(from), std::string::npos) << from;
        const std::string number = std::to_string(to);
        for (std::size_t at = conf.find(from); at != std::string::npos;
             at = conf.find(from, at + 1)) {
            // Replaces the number only where no digit stands on either side, so 5300 is changed
            // and 15300 is not. The same rule protects the first port once it is in the text: had
            // it become 53012, the search for 5301 would find it there and pass over it, because a
            // digit follows.
            if (!std::isdigit(static_cast<unsigned char>(conf[at - 1])) &&
                !std::isdigit(static_cast<unsigned char>(conf[at + 4])))
                conf.replace(at, 4, number);
        }
    }
    dir.write("named.conf", conf);
    // The script calls its tools by name, so the directories of the tested hostzone, of the zone
    // checker and of rndc come before those of the system.
    const std::string bin = std::filesystem::path(HOSTZONE_BINARY).parent_path().string() + ":" +
                            std::filesystem::path(NAMED_CHECKZONE).parent_path().string() + ":" +
                            std::filesystem::path(rndc).parent_path().string() + ":/usr/bin:/bin";
    // Writes a key of this test's own to rndc.key in the working directory, which the server and
    // every rndc call below share. It must exist before named starts and reads its configuration.
    const auto keyed = run(Invocation{
        "/bin/sh", {"-c", "rndc-confgen -a -c rndc.key"}, {"PATH=" + bin}, dir.path(), {}});
    ASSERT_EQ(keyed.status, 0) << keyed.err;
    // This order is the one in which served_serials lists its numbers, so changing it means
    // changing the expected strings such as "3 2 3 3 2 " as well.
    const std::vector<std::string> zones = {"node.example", "127.in-addr.arpa",
                                            "0.0.10.in-addr.arpa", "1.128.44.in-addr.arpa",
                                            "4.4.0.0.8.b.d.0.1.0.0.2.ip6.arpa"};
    // The zone files as old as those of a copy kept from the package.
    for (const std::string& zone : zones)
        set_mtime(dir.path() + "/" + zone + ".zone", 1577836800);
    const auto started = run(Invocation{named, {"-c", "named.conf"}, {}, dir.path(), {}});
    ASSERT_EQ(started.status, 0) << started.err;
    // Stops named, and waits for it to end before its directory goes; named
    // writes its pid file some time after it has returned.
    struct Stop {
        // Holds a reference, which is valid because stop is declared after dir and so is destroyed
        // before it. As a destructor it also runs when an ASSERT leaves the test early, which
        // would otherwise leave the server running.
        const TempDir& dir;
        ~Stop() {
            // Up to 100 waits of 50 milliseconds, five seconds in all, for a server that was
            // started only just before the test ended.
            for (int tries = 0; tries < 100 && dir.read("named.pid").empty(); ++tries)
                usleep(50000);
            const std::string pid = dir.read("named.pid");
            if (pid.empty() || kill(std::stoi(pid), SIGTERM) != 0)
                return;
            // Signal 0 is not delivered and only tells whether the process still exists. The wait
            // is bounded to about five seconds, so a server that does not end cannot hang the
            // tests.
            for (int tries = 0; tries < 100 && kill(std::stoi(pid), 0) == 0; ++tries)
                usleep(50000);
        }
    } stop{dir};
    // named answers rndc once it has read its configuration, after it has
    // returned.
    const Invocation status{
        rndc,
        {"-k", "rndc.key", "-s", "127.0.0.1", "-p", std::to_string(control), "status"},
        {},
        dir.path(),
        {}};
    // Asks every tenth of a second, at most 100 times, until rndc gets an answer. Without it the
    // first update could try to reload a server that does not listen for control yet. Running out
    // of tries is not reported here; the update that follows would fail and show it.
    for (int tries = 0; tries < 100 && run(status).status != 0; ++tries)
        usleep(100000);
    // sh -e ends the script at the first command that fails. The arguments after ./update are the
    // options by which rndc finds the private server instead of the one that the system may run.
    const auto update = [&] {
        return run(Invocation{
            "/bin/sh",
            {"-e", "./update", "-k", "rndc.key", "-s", "127.0.0.1", "-p", std::to_string(control)},
            {"PATH=" + bin},
            dir.path(),
            {}});
    };
    // Returns only what dig prints for answers. A question for a name or address that does not
    // exist adds no line, so the expected strings list just those that do.
    const auto ask = [&](const std::vector<std::string>& questions) {
        std::vector<std::string> query = {"@127.0.0.1", "-p",        std::to_string(port), "+short",
                                          "+norecurse", "+tries=20", "+timeout=1"};
        query.insert(query.end(), questions.begin(), questions.end());
        return run(Invocation{dig, query, {}, dir.path(), {}}).out;
    };
    // The zones' serials as served, in the order of `zones`, asked again for
    // up to ten seconds until they are those expected: a reload loads the
    // zones after rndc has returned.
    const auto served_serials = [&](const std::string& expected) {
        std::vector<std::string> questions;
        // One SOA question for each zone, in the order of the list, which gives one line of answer
        // for each.
        for (const std::string& zone : zones)
            questions.insert(questions.end(), {zone, "SOA"});
        std::string serials;
        // Returns as soon as the serials match and pauses a tenth of a second before each further
        // try. After the last one it returns what was seen then, so that a failed comparison shows
        // the real serials.
        for (int tries = 0; tries < 100 && serials != expected; ++tries) {
            if (tries > 0)
                usleep(100000);
            std::istringstream answers(ask(questions));
            serials.clear();
            for (std::string line; std::getline(answers, line);) {
                // The data of an SOA record begins with the primary server, the contact and the
                // serial, so the third field is taken. Five zones at serial 2 give "2 2 2 2 2 ",
                // with a blank after each one.
                std::istringstream fields(line);
                std::string primary, contact, serial;
                fields >> primary >> contact >> serial;
                serials += serial + " ";
            }
        }
        return serials;
    };
    // The script's output also carries what its other tools print. Picking the lines with ":
    // serial " leaves those such as "node.example.zone: serial 1 -> 2" and keeps the test
    // independent of the rest.
    const auto raised_lines = [](const std::string& out) {
        std::string lines;
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);)
            if (line.find(": serial ") != std::string::npos)
                lines += line + "\n";
        return lines;
    };

    // The first run makes the record files, which the copied directory may not have had in this
    // form, so all five zones count as changed and each serial goes from 1 to 2.
    const auto first = update();
    ASSERT_EQ(first.status, 0) << first.out << first.err;
    EXPECT_EQ(raised_lines(first.out), "0.0.10.in-addr.arpa.zone: serial 1 -> 2\n"
                                       "1.128.44.in-addr.arpa.zone: serial 1 -> 2\n"
                                       "127.in-addr.arpa.zone: serial 1 -> 2\n"
                                       "4.4.0.0.8.b.d.0.1.0.0.2.ip6.arpa.zone: serial 1 -> 2\n"
                                       "node.example.zone: serial 1 -> 2\n");
    // The raised numbers in the files are not enough: this waits until the running server has
    // loaded them. Asking for names before that could still get the old data.
    EXPECT_EQ(served_serials("2 2 2 2 2 "), "2 2 2 2 2 ");
    const std::vector<std::string> questions = {"bbs.node.example",
                                                "A",
                                                "mail.node.example",
                                                "A",
                                                "files.node.example",
                                                "A",
                                                "hub.node.example",
                                                "A",
                                                "-x",
                                                "10.0.0.3",
                                                "-x",
                                                "10.0.0.30",
                                                "-x",
                                                "10.0.0.4",
                                                "-x",
                                                "10.0.0.5",
                                                "-x",
                                                "44.128.1.2",
                                                "-x",
                                                "44.128.1.20"};
    EXPECT_EQ(ask(questions), "10.0.0.3\n10.0.0.4\n44.128.1.2\nbbs.node.example.\n"
                              "mail.node.example.\nhub.node.example.\n");

    // Every record file written before its zone file, as the first update
    // left them, whatever the clock's grain.
    for (const auto& [name, file] : files_ending(dir, ".db"))
        set_mtime(dir.path() + "/" + name, 1577836800);
    // One second later than the record files. With equal times, or with the times of files written
    // moments apart, it would be left to chance whether a record file looked newer than its zone.
    for (const std::string& zone : zones)
        set_mtime(dir.path() + "/" + zone + ".zone", 1577836801);
    std::string table = dir.read("node.net");
    for (const auto& [from, to] :
         {std::pair{"10.0.0.3\t", "10.0.0.30\t"}, std::pair{"10.0.0.4\tmail.node.example\n", ""},
          std::pair{"44.128.1.2\t", "44.128.1.20\t"}}) {
        const std::size_t at = table.find(from);
        // The texts are tied to the example table. If one is missing, the test stops here instead
        // of going on with a table that was not changed as intended.
        ASSERT_NE(at, std::string::npos) << from;
        table.replace(at, std::string(from).size(), to);
    }
    dir.write("node.net", table + "10.0.0.5\tfiles.node.example\n");
    const auto second = update();
    ASSERT_EQ(second.status, 0) << second.out << second.err;
    // The changes touch names, 10.0.0.x and 44.128.1.x. 127.in-addr.arpa and the IPv6 zone keep
    // their records and so must keep serial 2, which shows that the update does not raise every
    // zone on each run.
    EXPECT_EQ(raised_lines(second.out), "0.0.10.in-addr.arpa.zone: serial 2 -> 3\n"
                                        "1.128.44.in-addr.arpa.zone: serial 2 -> 3\n"
                                        "node.example.zone: serial 2 -> 3\n");
    // In the order of `zones`: node.example, 127, 0.0.10, 1.128.44, ip6.
    EXPECT_EQ(served_serials("3 2 3 3 2 "), "3 2 3 3 2 ");
    EXPECT_EQ(ask(questions), "10.0.0.30\n10.0.0.5\n44.128.1.20\nbbs.node.example.\n"
                              "files.node.example.\nhub.node.example.\n");

    // Taken after the second update and before the bad line, so these maps are the state that the
    // refused run must leave, times included.
    const auto zone_files = files_ending(dir, ".zone");
    const auto record_files = files_ending(dir, ".db");
    // One line is added to a table that was good up to here, so the refusal has a single cause.
    // 300 does not fit in a byte of an address.
    dir.write("node.net", dir.read("node.net") + "10.0.0.300\tbad.node.example\n");
    const auto refused = update();
    EXPECT_NE(refused.status, 0);
    EXPECT_NE(refused.err.find("node.net:14: 10.0.0.300: not an address"), std::string::npos)
        << refused.err;
    // With an empty standard output, no later command of the script got to print anything, which
    // is the sign that sh -e stopped at hostzone.
    EXPECT_EQ(refused.out, "") << "a step after hostzone was run";
    EXPECT_EQ(files_ending(dir, ".zone"), zone_files);
    EXPECT_EQ(files_ending(dir, ".db"), record_files);
    // The server still answers with the serials of the second update, so the refused table did not
    // reach it by way of a reload either.
    EXPECT_EQ(served_serials("3 2 3 3 2 "), "3 2 3 3 2 ");
}

} // namespace
