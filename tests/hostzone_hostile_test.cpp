// hostzone on host tables written to attack the zone: each line holds what a
// master file gives a meaning to, and is converted in each form and loaded
// with named-checkzone through the zones of examples/, which include the
// files written. The zone must hold exactly the records the line means, or be
// refused: never another record, another TTL or a lost host. And on a
// terminal, the echo and the reports escape the table's control bytes.
#include "runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

using testing_support::Invocation;
using testing_support::run;
using testing_support::TempDir;
using testing_support::test_name;

namespace {

using testing_support::PrintTo;

// Which zones refuse what a case writes.
enum class Refused {
    none,
    records, // the record file's zone, for an address that is none, which gets no reverse record
    both,
};

struct Hostile {
    std::string label;
    std::string lines; // the host table after the name server's own line
    // The records that the zone example.net loads with --origin example.net,
    // each as "NAME TYPE DATA" in the form named-checkzone -D writes.
    std::vector<std::string> in_origin;
    // The same without --origin, where a name without a dot is top-level.
    // A name outside example.net is left out of that zone, and its address
    // record still gives a record in the reverse zone.
    std::vector<std::string> absolute;
    Refused refused = Refused::none;
};

// The records of every zone loaded here: its own, and those of the name
// server's line of every table.
const std::string soa = " SOA ns.example.net. hostmaster.example.net. 1 3600 600 86400 3600";
const std::string name_server_line = "192.0.2.10 ns.example.net\n";
const std::vector<std::string> forward_base = {
    "example.net." + soa, "example.net. NS ns.example.net.", "ns.example.net. A 192.0.2.10"};
const std::vector<std::string> reverse_base = {"2.0.192.in-addr.arpa." + soa,
                                               "2.0.192.in-addr.arpa. NS ns.example.net.",
                                               "10.2.0.192.in-addr.arpa. PTR ns.example.net."};

const std::string long_label(64, 'a');

// clang-format off
const Hostile cases[] = {
    {"a delegation to another server", "192.0.2.5 evil(IN)(NS)(ns.attacker.example.);x.example.net\n",
     {"evil\\(IN\\)\\(NS\\)\\(ns.attacker.example.\\)\\;x.example.net. A 192.0.2.5"},
     {"evil\\(IN\\)\\(NS\\)\\(ns.attacker.example.\\)\\;x.example.net. A 192.0.2.5"}},
    {"a text record", "192.0.2.6 _acme-challenge(IN)(TXT)(\"tok\");x\n",
     {"_acme-challenge\\(IN\\)\\(TXT\\)\\(\\\"tok\\\"\\)\\;x.example.net. A 192.0.2.6"},
     {"_acme-challenge\\(IN\\)\\(TXT\\)\\(\\\"tok\\\"\\)\\;x. A 192.0.2.6"}},
    {"a group that would swallow the next host",
     "192.0.2.7 swallow(IN)(TXT)(;x\n192.0.2.8 victim.example.net\n192.0.2.9 );y.example.net\n",
     {"swallow\\(IN\\)\\(TXT\\)\\(\\;x.example.net. A 192.0.2.7", "victim.example.net. A 192.0.2.8",
      "\\)\\;y.example.net. A 192.0.2.9"},
     {"swallow\\(IN\\)\\(TXT\\)\\(\\;x. A 192.0.2.7", "victim.example.net. A 192.0.2.8",
      "\\)\\;y.example.net. A 192.0.2.9"}},
    {"a TTL directive", "192.0.2.11 $TTL(1);x\n192.0.2.12 after.example.net\n",
     {"\\$TTL\\(1\\)\\;x.example.net. A 192.0.2.11", "after.example.net. A 192.0.2.12"},
     {"\\$TTL\\(1\\)\\;x. A 192.0.2.11", "after.example.net. A 192.0.2.12"}},
    {"an include directive", "192.0.2.13 $INCLUDE(/etc/hostname);x\n",
     {"\\$INCLUDE\\(/etc/hostname\\)\\;x.example.net. A 192.0.2.13"},
     {"\\$INCLUDE\\(/etc/hostname\\)\\;x. A 192.0.2.13"}},
    {"directives into another domain",
     "192.0.2.14 $ORIGIN.attacker.example\n192.0.2.15 $GENERATE(1-3)(g$)(A)(192.0.2.9$)\n",
     {},
     {"\\$ORIGIN.attacker.example. A 192.0.2.14",
      "\\$GENERATE\\(1-3\\)\\(g\\$\\)\\(A\\)\\(192.0.2.9\\$\\). A 192.0.2.15"}},
    {"a comment", "192.0.2.16 ;x.example.net\n",
     {"\\;x.example.net. A 192.0.2.16"}, {"\\;x.example.net. A 192.0.2.16"}},
    {"a wildcard, which is the name's own bytes", "192.0.2.17 *\n",
     {"*.example.net. A 192.0.2.17"}, {"*. A 192.0.2.17"}},
    {"escapes in the table", "192.0.2.19 x\\065.example.net\n192.0.2.20 back\\.example.net\n"
     "192.0.2.21 end\\\n",
     {"x\\\\065.example.net. A 192.0.2.19", "back\\\\.example.net. A 192.0.2.20",
      "end\\\\.example.net. A 192.0.2.21"},
     {"x\\\\065.example.net. A 192.0.2.19", "back\\\\.example.net. A 192.0.2.20",
      "end\\\\. A 192.0.2.21"}},
    {"quotes", "192.0.2.22 \"q\".example.net\n",
     {"\\\"q\\\".example.net. A 192.0.2.22"}, {"\\\"q\\\".example.net. A 192.0.2.22"}},
    {"the origin's sign", "192.0.2.23 @\n192.0.2.24 @x.example.net\n192.0.2.25 a@b.example.net\n",
     {"\\@.example.net. A 192.0.2.23", "\\@x.example.net. A 192.0.2.24",
      "a\\@b.example.net. A 192.0.2.25"},
     {"\\@. A 192.0.2.23", "\\@x.example.net. A 192.0.2.24", "a\\@b.example.net. A 192.0.2.25"}},
    {"control and high bytes",
     std::string("192.0.2.26 nul") + '\0' + "bel\a\x1b[2J\x7f\xff\xc3\xa9.example.net\n",
     {"nul\\000bel\\007\\027[2J\\127\\255\\195\\169.example.net. A 192.0.2.26"},
     {"nul\\000bel\\007\\027[2J\\127\\255\\195\\169.example.net. A 192.0.2.26"}},
    {"a carriage return, a tab, a form feed between names",
     "192.0.2.27\tcr.example.net\rcr-alias.example.net\f\v# x\n",
     {"cr.example.net. A 192.0.2.27", "cr-alias.example.net. CNAME cr.example.net."},
     {"cr.example.net. A 192.0.2.27", "cr-alias.example.net. CNAME cr.example.net."}},
    {"records after a carriage return in comments",
     "192.0.2.28 c.example.net # x\rsneak.example.net.\tIN\tA\t192.0.2.99\n"
     "#\rsneak.example.net.\tIN\tA\t192.0.2.98\n"
     "192.0.2.97\rsneak.example.net.\n",
     {"c.example.net. A 192.0.2.28", "sneak.example.net. A 192.0.2.97"},
     {"c.example.net. A 192.0.2.28", "sneak.example.net. A 192.0.2.97"}},
    {"hostile aliases and canonical names",
     "192.0.2.40 target.example.net (NS)\n192.0.2.41 tgt;x.example.net al.example.net\n",
     {"target.example.net. A 192.0.2.40", "\\(NS\\).example.net. CNAME target.example.net.",
      "tgt\\;x.example.net. A 192.0.2.41", "al.example.net. CNAME tgt\\;x.example.net."},
     {"target.example.net. A 192.0.2.40", "\\(NS\\). CNAME target.example.net.",
      "tgt\\;x.example.net. A 192.0.2.41", "al.example.net. CNAME tgt\\;x.example.net."}},
    {"an address that closes a group", "192.0.2.30) paren.example.net\n", {}, {}, Refused::records},
    {"an address that opens one", "192.0.2.31( open.example.net\n192.0.2.32 next.example.net\n",
     {"next.example.net. A 192.0.2.32"}, {"next.example.net. A 192.0.2.32"}, Refused::records},
    {"an address with a comment", "192.0.2.33;x semi.example.net\n", {}, {}, Refused::records},
    {"an address in quotes", "\"192.0.2.34\" quoted.example.net\n", {}, {}, Refused::records},
    {"an address with an escape", "192.0.2.35\\009 escape.example.net\n", {}, {},
     Refused::records},
    {"an address with a zone index", "fe80::1%eth0 scoped.example.net\n", {}, {},
     Refused::records},
    {"an empty label", "192.0.2.42 a..x.example.net\n", {}, {}, Refused::both},
    {"a label of 64 characters", "192.0.2.43 " + long_label + ".example.net\n", {}, {},
     Refused::both},
};
// clang-format on

struct Form {
    std::string label;
    std::vector<std::string> options; // before the paths
    bool origin;
    bool loadable; // otherwise the records are kept as the manual page shows, with grep
    bool reverse;  // the reverse file is 2.0.192.db
};

const Form forms[] = {
    {"plain", {}, false, false, false},
    {"origin", {"--origin", "example.net"}, true, false, false},
    {"reverse", {"--reverse", "2.0.192.db"}, false, false, true},
    {"loadable", {"--loadable"}, false, true, false},
    {"all", {"--loadable", "--origin", "example.net", "--reverse", "2.0.192.db"}, true, true, true},
};

std::string file_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The records of a zone as named-checkzone -D writes them, each as "NAME
// TYPE DATA" with single blanks, sorted; a record of another TTL than the
// zone's 3600 or class than IN is kept whole, so that it shows.
std::vector<std::string> records_of(const std::string& dump) {
    std::vector<std::string> records;
    std::istringstream in(dump);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string name, ttl, klass, type, data, word;
        if (!(fields >> name >> ttl >> klass >> type))
            continue;
        while (fields >> word)
            data += " " + word;
        records.push_back((ttl == "3600" && klass == "IN" ? "" : ttl + " " + klass + " ") + name +
                          " " + type + data);
    }
    std::sort(records.begin(), records.end());
    return records;
}

std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// Loads a zone whose file includes what hostzone wrote; false when
// named-checkzone refuses it. Names are not checked as host names (-k
// ignore), so that what a record file makes of a hostile name shows.
bool load(const TempDir& dir, const std::string& zone, std::vector<std::string>& records,
          std::string& said) {
    const auto o = run(Invocation{NAMED_CHECKZONE,
                                  {"-k", "ignore", "-D", "-o", "dump", zone, zone + ".zone"},
                                  {},
                                  dir.path(),
                                  {}});
    said = o.out + o.err;
    if (o.status != 0)
        return false;
    records = records_of(dir.read("dump"));
    return true;
}

// The reverse records the address records of a list give in 2.0.192.in-addr.arpa.
std::vector<std::string> pointers_of(const std::vector<std::string>& records) {
    std::vector<std::string> pointers;
    for (const std::string& r : records) {
        const std::size_t type = r.find(" A 192.0.2.");
        if (type != std::string::npos)
            pointers.push_back(r.substr(type + 11) + ".2.0.192.in-addr.arpa. PTR " +
                               r.substr(0, type));
    }
    return pointers;
}

class LoadsAsMeant : public ::testing::TestWithParam<std::tuple<Hostile, Form>> {};

TEST_P(LoadsAsMeant, OrIsRefused) {
    if (std::string(NAMED_CHECKZONE).empty())
        GTEST_SKIP() << "named-checkzone not found";
    const auto& [c, form] = GetParam();
    TempDir dir;
    dir.write("hosts.net", name_server_line + c.lines);
    for (const char* zone : {"example.net.zone", "2.0.192.in-addr.arpa.zone"})
        dir.write(zone, file_text(std::string(SOURCE_DIR) + "/examples/" + zone));
    std::vector<std::string> args = form.options;
    args.insert(args.end(), {"hosts.net", form.loadable ? "hosts.db" : "hosts.txt"});
    const auto converted = run(Invocation{HOSTZONE_BINARY, args, {}, dir.path(), {}});
    if (form.loadable && converted.status == 1) {
        // A conversion that checks the table may refuse it, and then writes
        // neither file.
        EXPECT_FALSE(std::filesystem::exists(dir.path() + "/hosts.db"));
        EXPECT_FALSE(std::filesystem::exists(dir.path() + "/2.0.192.db"));
        return;
    }
    ASSERT_EQ(converted.status, 0) << converted.err;
    if (!form.loadable) {
        const auto kept =
            run(Invocation{"/bin/sh",
                           {"-c", "LC_ALL=C grep -a -P '^[^#\\s]+\\tIN\\t' hosts.txt > hosts.db"},
                           {},
                           dir.path(),
                           {}});
        ASSERT_EQ(kept.status, 0) << kept.err;
    }
    const std::string written = dir.read("hosts.db");
    if (form.loadable) {
        // A carriage return can end a comment for some readers.
        for (std::size_t cr = written.find('\r'); cr != std::string::npos;
             cr = written.find('\r', cr + 1))
            EXPECT_EQ(written[cr + 1], '\n') << written;
    }

    const std::vector<std::string>& meant = form.origin ? c.in_origin : c.absolute;
    std::vector<std::string> expected = forward_base;
    for (const std::string& r : meant)
        if (r.substr(0, r.find(' ')).ends_with(".example.net."))
            expected.push_back(r);
    std::vector<std::string> records;
    std::string said;
    const bool loaded = load(dir, "example.net", records, said);
    EXPECT_EQ(loaded, c.refused == Refused::none) << said << written;
    if (loaded) {
        EXPECT_EQ(records, sorted(expected)) << said << written;
    }
    if (!form.reverse)
        return;

    expected = reverse_base;
    for (const std::string& p : pointers_of(meant))
        expected.push_back(p);
    const std::string reverse_written = dir.read("2.0.192.db");
    const bool reverse_loaded = load(dir, "2.0.192.in-addr.arpa", records, said);
    EXPECT_EQ(reverse_loaded, c.refused != Refused::both) << said << reverse_written;
    if (reverse_loaded) {
        EXPECT_EQ(records, sorted(expected)) << said << reverse_written;
    }
}

INSTANTIATE_TEST_SUITE_P(Lines, LoadsAsMeant,
                         ::testing::Combine(::testing::ValuesIn(cases), ::testing::ValuesIn(forms)),
                         [](const ::testing::TestParamInfo<LoadsAsMeant::ParamType>& info) {
                             return test_name(std::get<0>(info.param).label + " " +
                                              std::get<1>(info.param).label);
                         });

// The table's path is written into the heading of the reverse file, a
// comment, where a line feed or a carriage return must not end it.
TEST(LoadsAsMeant, ThePathOfTheTableStaysInTheComment) {
    if (std::string(NAMED_CHECKZONE).empty())
        GTEST_SKIP() << "named-checkzone not found";
    for (const std::string end : {"\n", "\r"}) {
        TempDir dir;
        const std::string path =
            "hosts" + end + "1.2.0.192.in-addr.arpa.\tIN\tPTR\tevil.attacker.example.";
        dir.write(path, name_server_line);
        dir.write("2.0.192.in-addr.arpa.zone",
                  file_text(std::string(SOURCE_DIR) + "/examples/2.0.192.in-addr.arpa.zone"));
        const auto converted = run(Invocation{
            HOSTZONE_BINARY,
            {"--loadable", "--origin", "example.net", "--reverse", "2.0.192.db", path, "hosts.db"},
            {},
            dir.path(),
            {}});
        ASSERT_EQ(converted.status, 0) << converted.err;
        const std::string written = dir.read("2.0.192.db");
        EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 2) << written;
        std::vector<std::string> records;
        std::string said;
        ASSERT_TRUE(load(dir, "2.0.192.in-addr.arpa", records, said)) << said << written;
        EXPECT_EQ(records, sorted(reverse_base)) << written;
    }
}

// On a terminal the table's control bytes are written as \xHH and its
// backslashes doubled, in the echo and in the reports; a carriage return
// that ends a line stays. To a file, every byte goes as it is.
TEST(Terminal, EscapesTheTable) {
    const std::string hosts = "192.0.2.1 \x1b]0;owned\a.example.org gw\t# \x1b[2J\r\n"
                              "\x1b[2J\x1b[H\r\n"
                              "bad\b\b\baddress h.example.net\n"
                              "# a \\ and \xc2\x9b, caf\xc3\xa9\n";
    const std::string reports_raw =
        "hosts:1: warning: \x1b]0;owned\a.example.org: not in example.net\n";
    const std::string banner = "hostzone: host table to domain name records\n";
    const std::string raw =
        banner + reports_raw + "192.0.2.1 \x1b]0;owned\a.example.org gw\t\n" + "\x1b[2J\x1b[H\r\n" +
        "hosts:3: warning: bad\b\b\baddress: not an address\n" +
        "bad\b\b\baddress h.example.net\n" + "# a \\ and \xc2\x9b, caf\xc3\xa9\n";
    const std::string escaped =
        banner + "hosts:1: warning: \\x1b]0;owned\\x07.example.org: not in example.net\n" +
        "192.0.2.1 \\x1b]0;owned\\x07.example.org gw\t\n" + "\\x1b[2J\\x1b[H\r\n" +
        "hosts:3: warning: bad\\x08\\x08\\x08address: not an address\n" +
        "bad\\x08\\x08\\x08address h.example.net\n" + "# a \\\\ and \\xc2\\x9b, caf\xc3\xa9\n";
    for (const bool terminal : {true, false}) {
        TempDir dir;
        dir.write("hosts", hosts);
        Invocation inv{HOSTZONE_BINARY,
                       {"--origin", "example.net", "--reverse", "rev", "hosts", "out"},
                       {},
                       dir.path(),
                       {}};
        inv.stderr_terminal = terminal;
        const auto o = run(inv);
        EXPECT_EQ(o.status, 0) << terminal;
        EXPECT_EQ(o.err, terminal ? escaped : raw) << terminal;
    }
}

// The check's reports, of --check and of --loadable, name the table's names
// and addresses wherever they stand in a report.
TEST(Terminal, EscapesTheCheck) {
    const std::string hosts = "192.0.2.1 h\aost.example.net gw\n"
                              "192.0.2.2 other.example.net gw\n"
                              "192.0.2.1 two.example.net\n"
                              "192.0.2.\x1b[2J x.example.net\n"
                              "192.0.2.9 z.example.net zz \x1b]0;t\a\n";
    // The reports that both runs make, each with its control bytes as the
    // terminal gets them.
    const std::vector<std::pair<std::string, std::string>> reports = {
        {"hosts:1: h\aost.example.net: not a host name: holds a character other than a letter, "
         "digit, hyphen or dot\n",
         "hosts:1: h\\x07ost.example.net: not a host name: holds a character other than a "
         "letter, digit, hyphen or dot\n"},
        {"hosts:2: gw: an alias of other.example.net, and of h\aost.example.net at line 1\n",
         "hosts:2: gw: an alias of other.example.net, and of h\\x07ost.example.net at line 1\n"},
        {"hosts:3: warning: 192.0.2.1: also the address of h\aost.example.net at line 1\n",
         "hosts:3: warning: 192.0.2.1: also the address of h\\x07ost.example.net at line 1\n"},
        {"hosts:4: 192.0.2.\x1b[2J: not an address\n",
         "hosts:4: 192.0.2.\\x1b[2J: not an address\n"},
        {"hosts:5: warning: \x1b]0;t\a: ignored: a line gives at most two names\n",
         "hosts:5: warning: \\x1b]0;t\\x07: ignored: a line gives at most two names\n"},
    };
    const std::vector<std::vector<std::string>> forms = {
        {"--check", "--origin", "example.net", "hosts"},
        {"--loadable", "--origin", "example.net", "hosts", "out"}};
    for (const auto& args : forms) {
        for (const bool terminal : {true, false}) {
            TempDir dir;
            dir.write("hosts", hosts);
            Invocation inv{HOSTZONE_BINARY, args, {}, dir.path(), {}};
            inv.stderr_terminal = terminal;
            const auto o = run(inv);
            EXPECT_EQ(o.status, 1) << args[0] << terminal;
            for (const auto& [raw, escaped] : reports) {
                EXPECT_NE(o.err.find(terminal ? escaped : raw), std::string::npos)
                    << args[0] << terminal << "\n"
                    << o.err;
            }
            if (terminal) {
                EXPECT_EQ(o.err.find_first_of("\a\x1b"), std::string::npos) << args[0] << o.err;
            }
        }
    }
}

// On a terminal the table's path and the arguments are escaped wherever a
// report names them, as the table's text is.
TEST(Terminal, EscapesThePathsAndArguments) {
    const std::string path = "t\x1b]0;PWN\a.net";
    const std::string escaped = "t\\x1b]0;PWN\\x07.net";
    const struct {
        std::vector<std::string> args;
        bool table; // the table is there
        std::string report;
    } cases[] = {
        {{"--origin", "example.net", path, "out"},
         true,
         escaped + ":1: warning: gw.other.org: not in example.net\n"},
        {{"--check", "--origin", "example.net", path},
         true,
         escaped + ":1: warning: gw.other.org: not in example.net\n"},
        {{"--loadable", "--origin", "example.net", path, "out"},
         true,
         "hostzone: " + escaped + ": 1 problem: no file replaced\n"},
        {{path, "out"}, false, escaped + ": No such file or directory\n"},
        {{path, "no\x1b]0;x\a/out"}, true, "no\\x1b]0;x\\x07/out: No such file or directory\n"},
        {{path, "no\nx/out"}, true, "no\\x0ax/out: No such file or directory\n"},
        {{"--origin", "a\x1b[2Jb", path, "out"},
         true,
         "hostzone: --origin a\\x1b[2Jb: holds a character other than a letter, digit, "
         "hyphen or dot\n"},
        {{"--\x1b]0;x\a", path, "out"}, true, "hostzone: --\\x1b]0;x\\x07: unknown option\n"},
        {{"--reverse", "10.0.0.0/24=" + path, "--reverse", path, path, "out"},
         true,
         "hostzone: --reverse " + escaped + ": a FILE for every network beside NETWORK=FILE\n"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        if (c.table)
            dir.write(path, "10.0.0.1 gw.other.org\n10.0.0.2 a_b\n");
        Invocation inv{HOSTZONE_BINARY, c.args, {}, dir.path(), {}};
        inv.stderr_terminal = true;
        const auto o = run(inv);
        EXPECT_NE(o.err.find(c.report), std::string::npos) << c.args[0] << "\n" << o.err;
        EXPECT_EQ(o.err.find('\x1b'), std::string::npos) << c.args[0] << "\n" << o.err;
    }
}

// The name that hostzone was called by, in the usage after a misuse, is
// escaped on a terminal as any argument is.
TEST(Terminal, EscapesTheNameItWasCalledBy) {
    TempDir dir;
    const std::string name = dir.path() + "/hz\x1b[31m";
    std::filesystem::create_symlink(HOSTZONE_BINARY, name);
    Invocation inv{name, {"--bogus"}, {}, dir.path(), {}};
    inv.stderr_terminal = true;
    const auto o = run(inv);
    EXPECT_EQ(o.status, 2);
    EXPECT_NE(o.err.find("Usage: " + dir.path() + "/hz\\x1b[31m [--quiet]"), std::string::npos)
        << o.err;
    EXPECT_EQ(o.err.find('\x1b'), std::string::npos) << o.err;
}

} // namespace
