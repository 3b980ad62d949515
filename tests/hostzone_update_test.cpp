// hostzone's update in one run through its command line: --zone raises the
// serials of the zone files whose included outputs change their records, in
// place together with them or not at all; --plan shows it and writes nothing;
// --loadable refuses a table that lost its lines unless --force. Each case
// starts from an update already made, with every file at a set time, and
// compares the status, the output, the reports and every file afterwards.
#include "runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using testing_support::case_name;
using testing_support::Invocation;
using testing_support::Outcome;
using testing_support::run;
using testing_support::Running;
using testing_support::TempDir;

namespace {

using testing_support::PrintTo;

// Every file's time once the first update is made, and a time far later.
constexpr std::time_t set_time = 1577836800; // 2020-01-01
constexpr std::time_t future = 4102444800;   // 2100-01-01

const std::string strace = "/usr/bin/strace";

// The zone file of the domain lab, or of its reverse zone 10.0.0.0/24, with
// the serial given and the includes given.
std::string zone_text(const std::string& origin, const std::string& serial,
                      const std::string& includes) {
    return "$ORIGIN " + origin + ".\n$TTL 3600\n@\tIN\tSOA\tns.lab. hostmaster.lab. " + serial +
           " 3600 600 86400 3600\n@\tIN\tNS\tns.lab.\n" + includes;
}
std::string lab_zone(const std::string& serial, const std::string& more = "") {
    return zone_text("lab", serial, "$INCLUDE hosts.db\n" + more);
}
std::string rev_zone(const std::string& serial) {
    return zone_text("0.0.10.in-addr.arpa", serial, "$INCLUDE rev.db\n");
}

// A table of n hosts, ns and h1 to h(n-1), after a comment.
std::string table_of(int n, const std::string& comment = "# the lab\n") {
    std::string table = comment + "10.0.0.1\tns.lab\tdns\n";
    for (int i = 1; i < n; ++i)
        table += "10.0.0." + std::to_string(i + 1) + "\th" + std::to_string(i) + "\n";
    return table;
}

const std::vector<std::string> run_args = {"--quiet", "--loadable", "--origin",
                                           "lab",     "--reverse",  "10.0.0.0/24=rev.db"};
const std::vector<std::string> zones = {"--zone", "lab.zone", "--zone", "rev.zone"};

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
const std::vector<std::string> paths = {"hosts", "hosts.db"};

std::time_t mtime_of(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_mtim.tv_sec : -1;
}

// The directory of an update made: the table of 12 hosts converted, both
// zone files raised from 5 to 6, and every file at set_time.
void made(const TempDir& dir) {
    dir.write("hosts", table_of(12));
    dir.write("lab.zone", lab_zone("5"));
    dir.write("rev.zone", rev_zone("5"));
    const Outcome o =
        run(Invocation{HOSTZONE_BINARY, run_args + zones + paths, {}, dir.path(), {}});
    ASSERT_EQ(o.status, 0) << o.err;
    ASSERT_EQ(o.out, "lab.zone: serial 5 -> 6\nrev.zone: serial 5 -> 6\n");
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        const timespec times[2] = {{set_time, 0}, {set_time, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, entry.path().c_str(), times, 0), 0);
    }
}

std::map<std::string, std::string> contents(const TempDir& dir) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        files[entry.path().filename()] = dir.read(entry.path().filename());
    return files;
}

struct UpdateCase {
    std::string label;
    std::map<std::string, std::string> edits; // files written over the update made
    std::vector<std::string> args;            // the options before zones and paths
    std::string out;
    std::string err;
    int status = 0;
    // The files whose bytes change; the others keep their bytes and time.
    std::vector<std::string> changed = {};
    std::vector<std::string> zone_args = zones;
    std::map<std::string, std::time_t> times = {}; // set after the edits
};

class Update : public ::testing::TestWithParam<UpdateCase> {};

TEST_P(Update, Run) {
    const UpdateCase& c = GetParam();
    TempDir dir;
    made(dir);
    for (const auto& [name, bytes] : c.edits) {
        dir.write(name, bytes);
        const timespec times[2] = {{set_time, 0}, {set_time, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, (dir.path() + "/" + name).c_str(), times, 0), 0);
    }
    for (const auto& [name, time] : c.times) {
        const timespec times[2] = {{time, 0}, {time, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, (dir.path() + "/" + name).c_str(), times, 0), 0);
    }
    const auto before = contents(dir);
    const Outcome o =
        run(Invocation{HOSTZONE_BINARY, c.args + c.zone_args + paths, {}, dir.path(), {}});
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(o.out, c.out);
    EXPECT_EQ(o.err, c.err);
    const auto after = contents(dir);
    EXPECT_EQ(after.size(), before.size()) << "a file made or removed";
    for (const auto& [name, bytes] : before) {
        const bool changes = std::ranges::find(c.changed, name) != c.changed.end();
        EXPECT_EQ(after.at(name) != bytes, changes) << name;
        if (!changes && c.times.count(name) == 0) {
            EXPECT_EQ(mtime_of(dir.path() + "/" + name), set_time) << name << " touched";
        }
    }
    if (std::string(NAMED_CHECKZONE).empty() || c.status != 0)
        return;
    for (const auto& [zone, origin] :
         {std::pair{"lab.zone", "lab"}, std::pair{"rev.zone", "0.0.10.in-addr.arpa"}}) {
        const auto loaded =
            run(Invocation{NAMED_CHECKZONE, {"-k", "fail", origin, zone}, {}, dir.path(), {}});
        EXPECT_EQ(loaded.status, 0) << zone << ": " << loaded.out << loaded.err;
    }
}

const std::string added = table_of(12) + "10.0.0.50\tnew\n";
const std::string cut = table_of(4);
// h8 moved from 10.0.0.9 to 10.0.0.99.
const std::string moved = [] {
    std::string table = table_of(12);
    return table.replace(table.find("10.0.0.9\t"), 8, "10.0.0.99");
}();
const std::string problems_1 = "hostzone: hosts: 1 problem: no file replaced\n";

// clang-format off
INSTANTIATE_TEST_SUITE_P(Runs, Update, ::testing::Values(
    UpdateCase{"a host added", {{"hosts", added}}, run_args,
               "lab.zone: serial 6 -> 7\nrev.zone: serial 6 -> 7\n", "", 0,
               {"hosts.db", "rev.db", "lab.zone", "rev.zone"}},
    UpdateCase{"a host removed", {{"hosts", table_of(11)}}, run_args,
               "lab.zone: serial 6 -> 7\nrev.zone: serial 6 -> 7\n", "", 0,
               {"hosts.db", "rev.db", "lab.zone", "rev.zone"}},
    UpdateCase{"a host moved", {{"hosts", moved}}, run_args,
               "lab.zone: serial 6 -> 7\nrev.zone: serial 6 -> 7\n", "", 0,
               {"hosts.db", "rev.db", "lab.zone", "rev.zone"}},
    UpdateCase{"an alias renamed: only the zone of the names", {{"hosts",
               "# the lab\n10.0.0.1\tns.lab\tnameserver\n" + table_of(12, "").substr(20)}}, run_args,
               "lab.zone: serial 6 -> 7\n", "", 0, {"hosts.db", "lab.zone"}},
    UpdateCase{"a comment changed: no serial raised", {{"hosts", table_of(12, "# our lab\n")}},
               run_args, "", "", 0, {"hosts.db"}},
    UpdateCase{"nothing changed: no file touched", {}, run_args, "", ""},
    UpdateCase{"an include dated in the future raises nothing", {}, run_args, "", "", 0, {},
               zones, {{"hosts.db", future}, {"rev.db", future}}},
    UpdateCase{"a date serial raised by the rule", {{"hosts", added},
               {"lab.zone", lab_zone("2999123100")}}, run_args,
               "lab.zone: serial 2999123100 -> 2999123101\nrev.zone: serial 6 -> 7\n", "", 0,
               {"hosts.db", "rev.db", "lab.zone", "rev.zone"}},
    UpdateCase{"a broken serial: nothing replaced", {{"hosts", added}, {"lab.zone", lab_zone("6x")}},
               run_args, "", "lab.zone:3: 6x: serial is not a number from 0 to 4294967295\n" +
               problems_1, 1, {}},
    UpdateCase{"an include of a missing file that the run does not write", {{"hosts", added},
               {"lab.zone", lab_zone("6", "$INCLUDE gone.db\n")}}, run_args, "",
               "lab.zone:6: $INCLUDE gone.db: No such file or directory\n" + problems_1, 1,
               {}},
    UpdateCase{"a zone file that cannot be read: nothing replaced", {{"hosts", added}}, run_args,
               "", "gone.zone: No such file or directory\n" + problems_1, 1, {},
               zones + std::vector<std::string>{"--zone", "gone.zone"}},
    UpdateCase{"a reverse left out for a new zone whose file includes its output",
               {{"hosts", added}, {"new.zone", zone_text("1.10.in-addr.arpa", "1",
                                                         "$INCLUDE new.db\n")}}, run_args,
               "", "new.zone:5: $INCLUDE new.db: No such file or directory\n" + problems_1, 1,
               {}, zones + std::vector<std::string>{"--zone", "new.zone"}},
    UpdateCase{"a table half cut: refused", {{"hosts", cut}}, run_args, "",
               "hosts.db: would remove 8 of 13 records\nrev.db: would remove 8 of 12 records\n"
               "hostzone: hosts: 2 problems: no file replaced\n", 1, {}},
    UpdateCase{"a table half cut, forced", {{"hosts", cut}}, run_args + std::vector<std::string>{
               "--force"}, "lab.zone: serial 6 -> 7\nrev.zone: serial 6 -> 7\n", "", 0,
               {"hosts.db", "rev.db", "lab.zone", "rev.zone"}},
    UpdateCase{"a third of the records removed, below the guard", {{"hosts", table_of(9)}},
               run_args, "lab.zone: serial 6 -> 7\nrev.zone: serial 6 -> 7\n", "", 0,
               {"hosts.db", "rev.db", "lab.zone", "rev.zone"}},
    UpdateCase{"an output in no zone file", {{"hosts", added}}, run_args,
               "lab.zone: serial 6 -> 7\n", "rev.db: warning: in no zone file\n", 0,
               {"hosts.db", "rev.db", "lab.zone"}, {"--zone", "lab.zone"}},
    UpdateCase{"a zone file that includes no output", {{"hosts", added},
               {"other.zone", zone_text("other", "1", "")}}, run_args,
               "lab.zone: serial 6 -> 7\nrev.zone: serial 6 -> 7\n",
               "other.zone: warning: includes no file that this run writes\n", 0,
               {"hosts.db", "rev.db", "lab.zone", "rev.zone"},
               zones + std::vector<std::string>{"--zone", "other.zone"}},
    UpdateCase{"a plan of a host added and a comment changed",
               {{"hosts", table_of(12, "# our lab\n") + "10.0.0.50\tnew\n"}},
               run_args + std::vector<std::string>{"--plan"},
               "hosts.db:\n+ new.lab.\tIN\tA\t10.0.0.50\n"
               "rev.db:\n+ 50.0.0.10.in-addr.arpa.\tIN\tPTR\tnew.lab.\n"
               "lab.zone: serial 6 -> 7\nrev.zone: serial 6 -> 7\nhostzone: 4 files would change\n",
               "", 0, {}},
    UpdateCase{"a plan of a host moved", {{"hosts", moved}},
               run_args + std::vector<std::string>{"--plan"},
               "hosts.db:\n- h8.lab.\tIN\tA\t10.0.0.9\n+ h8.lab.\tIN\tA\t10.0.0.99\n"
               "rev.db:\n- 9.0.0.10.in-addr.arpa.\tIN\tPTR\th8.lab.\n"
               "+ 99.0.0.10.in-addr.arpa.\tIN\tPTR\th8.lab.\n"
               "lab.zone: serial 6 -> 7\nrev.zone: serial 6 -> 7\nhostzone: 4 files would change\n",
               "", 0, {}},
    UpdateCase{"a plan of a comment alone", {{"hosts", table_of(12, "# our lab\n")}},
               run_args + std::vector<std::string>{"--plan"},
               "hosts.db: comments only\nhostzone: 1 file would change\n", "", 0, {}},
    UpdateCase{"a plan of nothing", {}, run_args + std::vector<std::string>{"--plan"},
               "hostzone: no file would change\n", ""},
    UpdateCase{"a plan of a table half cut", {{"hosts", cut}},
               run_args + std::vector<std::string>{"--plan"}, "",
               "hosts.db: would remove 8 of 13 records\nrev.db: would remove 8 of 12 records\n"
               "hostzone: hosts: 2 problems: no file replaced\n", 1, {}},
    UpdateCase{"a plan of a broken serial", {{"hosts", added}, {"lab.zone", lab_zone("6x")}},
               run_args + std::vector<std::string>{"--plan"}, "",
               "lab.zone:3: 6x: serial is not a number from 0 to 4294967295\n" + problems_1, 1,
               {}}
), case_name<UpdateCase>);
// clang-format on

// The misuse case writes its usage: its reports are checked only for their start.
TEST(UpdateMisuse, NewOptionsBesideCheckOrSerial) {
    TempDir dir;
    made(dir);
    for (const auto& [args, report] :
         {std::pair{std::vector<std::string>{"--check", "--zone", "lab.zone", "hosts"},
                    "hostzone: --check: writes no file: no --zone, --plan or --force\n"},
          std::pair{std::vector<std::string>{"--check", "--force", "hosts"},
                    "hostzone: --check: writes no file: no --zone, --plan or --force\n"},
          std::pair{std::vector<std::string>{"--serial", "--plan", "lab.zone"},
                    "hostzone: --serial: takes no other option\n"}}) {
        const Outcome o = run(Invocation{HOSTZONE_BINARY, args, {}, dir.path(), {}});
        EXPECT_EQ(o.status, 2);
        EXPECT_NE(o.err.find(report), std::string::npos) << o.err;
    }
}

// A plan on a fresh directory, before any record file exists, shows every
// record to be added and makes no file; the run then makes what it showed.
TEST(UpdatePlan, BeforeAnyRecordFileMakesNothing) {
    TempDir dir;
    dir.write("hosts", table_of(2));
    dir.write("lab.zone", lab_zone("5"));
    dir.write("rev.zone", rev_zone("5"));
    const auto before = contents(dir);
    const std::vector<std::string> plan = {"--plan"};
    const Outcome o =
        run(Invocation{HOSTZONE_BINARY, run_args + plan + zones + paths, {}, dir.path(), {}});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "hosts.db:\n+ ns.lab.\tIN\tA\t10.0.0.1\n+ dns.lab.\tIN\tCNAME\tns.lab.\n"
                     "+ h1.lab.\tIN\tA\t10.0.0.2\n"
                     "rev.db:\n+ 1.0.0.10.in-addr.arpa.\tIN\tPTR\tns.lab.\n"
                     "+ 2.0.0.10.in-addr.arpa.\tIN\tPTR\th1.lab.\n"
                     "lab.zone: serial 5 -> 6\nrev.zone: serial 5 -> 6\n"
                     "hostzone: 4 files would change\n");
    EXPECT_EQ(contents(dir), before);
}

// On a terminal the plan's lines are escaped as the echo is: the name of a
// record file here, since the records escape what a master file would read.
TEST(UpdatePlan, EscapesOnATerminal) {
    TempDir dir;
    dir.write("hosts", table_of(2));
    Invocation inv{HOSTZONE_BINARY,
                   {"--plan", "--quiet", "--origin", "lab", "hosts", "h\x1b.db"},
                   {},
                   dir.path(),
                   {}};
    inv.stdout_terminal = true;
    const Outcome o = run(inv);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "h\\x1b.db:\n+ ns.lab.\tIN\tA\t10.0.0.1\n+ dns.lab.\tIN\tCNAME\tns.lab.\n"
                     "+ h1.lab.\tIN\tA\t10.0.0.2\nhostzone: 1 file would change\n");
}

// A rename that fails after the zone file's, at the record file's, leaves the
// zone's serial raised over the old records: never new records under an old
// serial.
TEST(UpdateOrder, AFailurePartWayLeavesARaisedSerialOverOldRecords) {
    if (access(strace.c_str(), X_OK) != 0)
        GTEST_SKIP() << "needs " << strace << " to inject faults";
    TempDir dir;
    made(dir);
    dir.write("hosts", added);
    const std::string records = dir.read("hosts.db");
    const std::vector<std::string> lab = {"--zone", "lab.zone"};
    const std::vector<std::string> traced = {"-o",           "/dev/null",
                                             "-e",           "trace=renameat",
                                             "-e",           "inject=renameat:error=EIO:when=2",
                                             HOSTZONE_BINARY};
    const Outcome o = run(Invocation{
        strace, traced + run_args + lab + paths, {"ASAN_OPTIONS=detect_leaks=0"}, dir.path(), {}});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "rev.db: warning: in no zone file\nhosts.db: Input/output error\n");
    EXPECT_EQ(dir.read("lab.zone"), lab_zone("7"));
    EXPECT_EQ(dir.read("hosts.db"), records);
    // The next good run puts the records in place under a higher serial.
    const Outcome next =
        run(Invocation{HOSTZONE_BINARY, run_args + lab + paths, {}, dir.path(), {}});
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_EQ(next.out, "lab.zone: serial 7 -> 8\n");
}

// A zone file edited while the run waits to rewrite it in place (it has a
// second link) is a problem: the edit stays, and no file is replaced.
TEST(UpdateZone, ChangedWhileReadReplacesNothing) {
    TempDir dir;
    made(dir);
    dir.write("hosts", added);
    const std::string zone = dir.path() + "/lab.zone";
    ASSERT_EQ(link(zone.c_str(), (dir.path() + "/lab.link").c_str()), 0);
    const std::string records = dir.read("hosts.db");
    const int held = open(zone.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_TRUE(held >= 0 && flock(held, LOCK_EX) == 0);
    Running update(Invocation{HOSTZONE_BINARY, run_args + zones + paths, {}, dir.path(), {}});
    // The run waits for the lock once it has read the zone file.
    for (int tries = 0; tries < 1000; ++tries) {
        std::string locks;
        const std::string pid = " " + std::to_string(update.pid()) + " ";
        FILE* f = fopen("/proc/locks", "r");
        for (char line[512]; f != nullptr && fgets(line, sizeof line, f) != nullptr;)
            locks += line;
        if (f != nullptr)
            fclose(f);
        if (locks.find("->") != std::string::npos && locks.find(pid) != std::string::npos)
            break;
        usleep(1000);
    }
    const std::string edited = lab_zone("6") + "mx\tIN\tA\t10.0.0.99\n";
    {
        FILE* f = fopen(zone.c_str(), "w");
        ASSERT_NE(f, nullptr);
        fputs(edited.c_str(), f);
        fclose(f);
    }
    close(held);
    const Outcome o = update.wait();
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "lab.zone: changed while it was read: not replaced\n");
    EXPECT_EQ(dir.read("lab.zone"), edited);
    EXPECT_EQ(dir.read("hosts.db"), records);
}

} // namespace
