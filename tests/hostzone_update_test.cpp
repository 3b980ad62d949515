// hostzone's update in one run through its command line: --zone raises the
// serials of the zone files whose included outputs change their records, in
// place together with them or not at all; --plan shows it and writes nothing;
// --loadable refuses a table that lost its lines unless --force. Each case
// starts from an update already made, with every file at a set time, and
// compares the status, the output, the reports and every file afterwards.
#include "runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/socket.h>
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
    bool loads = true; // the zones load afterwards: not with the table's comments copied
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
    if (std::string(NAMED_CHECKZONE).empty() || c.status != 0 || !c.loads)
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
    UpdateCase{"a table half cut, without --zone: refused all the same", {{"hosts", cut}},
               run_args, "", "hosts.db: would remove 8 of 13 records\nrev.db: would remove 8 of 12 "
               "records\nhostzone: hosts: 2 problems: no file replaced\n", 1, {}, {}},
    UpdateCase{"a table half cut, without --loadable: no guard", {{"hosts", cut}},
               {"--quiet", "--origin", "lab", "--reverse", "10.0.0.0/24=rev.db"}, "", "", 0,
               {"hosts.db", "rev.db"}, {}, {}, false},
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

// A free port of the loopback address, as the system hands one out.
int free_port() {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    const bool bound = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
                       getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0;
    if (fd >= 0)
        close(fd);
    return bound ? ntohs(address.sin_port) : -1;
}

// The zones of examples/node, each with the file that its zone file includes.
const std::vector<std::pair<std::string, std::string>> node_zones = {
    {"node.example", "node.db"},
    {"127.in-addr.arpa", "127.db"},
    {"0.0.10.in-addr.arpa", "10.0.0.db"},
    {"1.128.44.in-addr.arpa", "44.128.1.db"},
    {"4.4.0.0.8.b.d.0.1.0.0.2.ip6.arpa", "2001-db8-44.db"}};

// Every file of the directory that a run may write: its time and bytes.
std::map<std::string, std::string> snapshot(const TempDir& dir) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        const std::string name = entry.path().filename().string();
        struct stat st {};
        if ((name.ends_with(".zone") || name.ends_with(".db")) &&
            stat(entry.path().c_str(), &st) == 0)
            files[name] = std::to_string(st.st_mtim.tv_sec) + "." +
                          std::to_string(st.st_mtim.tv_nsec) + " " + dir.read(name);
    }
    return files;
}

// The serial of a zone file of examples/node, whose SOA record is one line.
unsigned long serial_in(const std::string& zone_text) {
    std::istringstream in(zone_text);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string owner, klass, type, primary, contact, serial;
        fields >> owner >> klass >> type >> primary >> contact >> serial;
        if (type == "SOA")
            return std::stoul(serial);
    }
    return 0;
}

// The record lines of a file, comments aside, in order.
std::string records_of(const std::string& text) {
    std::string records;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] != ';' && line[0] != '#')
            records += line + "\n";
    return records;
}

// Between two snapshots, for each zone: its serial rose exactly where the
// records that it includes changed, or it is as it was with them.
void expect_together(const TempDir& dir, const std::map<std::string, std::string>& before) {
    const auto after = snapshot(dir);
    const auto text = [](const std::map<std::string, std::string>& files, const std::string& name) {
        const auto at = files.find(name);
        return at == files.end() ? std::string() : at->second.substr(at->second.find(' ') + 1);
    };
    for (const auto& [zone, db] : node_zones) {
        const std::string file = zone + ".zone";
        const bool records = records_of(text(before, db)) != records_of(text(after, db));
        EXPECT_EQ(serial_in(text(after, file)) > serial_in(text(before, file)), records) << zone;
        if (!records) {
            EXPECT_EQ(after.at(file), before.at(file)) << file;
        }
    }
}

// The update script of examples/node against a private named, round by round:
// each good round puts the records and the serials in place together and the
// name server serves them; each failure leaves every file as it was, or the
// records and the serials in place together, and the good run after it
// serves the new records under a higher serial than any served before.
TEST(NameServer, TheUpdateScriptRoundByRound) {
    const std::string named = NAMED;
    const std::string dig = DIG;
    const std::string rndc = RNDC;
    if (std::string(NAMED_CHECKZONE).empty() || named.empty() || dig.empty() || rndc.empty())
        GTEST_SKIP() << "named-checkzone, named, dig or rndc not found";
    TempDir dir;
    for (const auto& entry :
         std::filesystem::directory_iterator(std::string(SOURCE_DIR) + "/examples/node"))
        std::filesystem::copy(entry.path(), dir.path() + "/" + entry.path().filename().string());
    const int port = free_port();
    int control = free_port();
    while (control == port)
        control = free_port();
    ASSERT_GT(port, 0);
    ASSERT_GT(control, 0);
    std::string conf = dir.read("named.conf");
    for (const auto& [from, to] : {std::pair{"port 5300", port}, std::pair{"port 5301", control}})
        for (std::size_t at = conf.find(from); at != std::string::npos; at = conf.find(from))
            conf.replace(at, std::string(from).size(), "port " + std::to_string(to));
    dir.write("named.conf", conf);
    const std::string bin = std::filesystem::path(HOSTZONE_BINARY).parent_path().string() + ":" +
                            std::filesystem::path(NAMED_CHECKZONE).parent_path().string() + ":" +
                            std::filesystem::path(rndc).parent_path().string() + ":/usr/bin:/bin";
    const auto keyed = run(Invocation{
        "/bin/sh", {"-c", "rndc-confgen -a -c rndc.key"}, {"PATH=" + bin}, dir.path(), {}});
    ASSERT_EQ(keyed.status, 0) << keyed.err;
    const std::vector<std::string> rndc_args = {"-k",        "rndc.key", "-s",
                                                "127.0.0.1", "-p",       std::to_string(control)};
    const auto start = [&] {
        const auto started = run(Invocation{named, {"-c", "named.conf"}, {}, dir.path(), {}});
        ASSERT_EQ(started.status, 0) << started.err;
        for (int tries = 0;
             tries < 100 &&
             run(Invocation{
                     rndc, rndc_args + std::vector<std::string>{"status"}, {}, dir.path(), {}})
                     .status != 0;
             ++tries)
            usleep(100000);
    };
    // Stops named and waits for it to end; named writes its pid file some
    // time after it has returned.
    const auto stop = [&] {
        for (int tries = 0; tries < 100 && dir.read("named.pid").empty(); ++tries)
            usleep(50000);
        const std::string pid = dir.read("named.pid");
        if (pid.empty() || kill(std::stoi(pid), SIGTERM) != 0)
            return;
        for (int tries = 0; tries < 100 && kill(std::stoi(pid), 0) == 0; ++tries)
            usleep(50000);
        std::filesystem::remove(dir.path() + "/named.pid");
    };
    struct Stop {
        const std::function<void()>& stop;
        ~Stop() { stop(); }
    };
    const std::function<void()> stopping = stop;
    const Stop stopped{stopping};
    start();
    const auto update = [&](const std::vector<std::string>& first = {}) {
        return run(Invocation{"/bin/sh",
                              std::vector<std::string>{"-e", "./update"} + first + rndc_args,
                              {"PATH=" + bin},
                              dir.path(),
                              {}});
    };
    const auto ask = [&](const std::vector<std::string>& questions) {
        std::vector<std::string> query = {"@127.0.0.1", "-p",        std::to_string(port), "+short",
                                          "+norecurse", "+tries=20", "+timeout=1"};
        return run(Invocation{dig, query + questions, {}, dir.path(), {}}).out;
    };
    // The serials served, asked again for up to ten seconds until they are
    // those of the zone files: a reload loads the zones after rndc returns.
    std::vector<unsigned long> highest(node_zones.size());
    const auto serve_what_is_on_disk = [&] {
        std::string expected, served;
        std::vector<std::string> questions;
        for (const auto& [zone, db] : node_zones) {
            expected += std::to_string(serial_in(dir.read(zone + ".zone"))) + " ";
            questions.insert(questions.end(), {zone, "SOA"});
        }
        for (int tries = 0; tries < 100 && served != expected; ++tries) {
            if (tries > 0)
                usleep(100000);
            std::istringstream answers(ask(questions));
            served.clear();
            for (std::string line; std::getline(answers, line);)
                served += std::to_string(serial_in("@ IN SOA " + line)) + " ";
        }
        EXPECT_EQ(served, expected);
        for (std::size_t i = 0; i < node_zones.size(); ++i)
            highest[i] = std::max(highest[i], serial_in(dir.read(node_zones[i].first + ".zone")));
    };
    const auto edit = [&](const std::string& name, const std::string& from, const std::string& to) {
        std::string text = dir.read(name);
        const std::size_t at = text.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        dir.write(name, text.replace(at, from.size(), to));
    };
    const auto raised_lines = [](const std::string& out) {
        std::string lines;
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);)
            if (line.find(": serial ") != std::string::npos)
                lines += line.substr(0, line.find(':')) + " ";
        return lines;
    };

    // A plan on the fresh copy, before any record file exists, changes nothing.
    auto before = snapshot(dir);
    const auto plan = update({"--plan"});
    EXPECT_EQ(plan.status, 0) << plan.err;
    EXPECT_NE(plan.out.find("hostzone: 10 files would change\n"), std::string::npos) << plan.out;
    EXPECT_EQ(snapshot(dir), before);

    struct Round {
        std::string label;
        std::function<void()> change;
        std::string raised; // the zone files raised, in the order of the script
        std::vector<std::string> question;
        std::string answer;
    };
    const std::vector<Round> good = {
        {"the first update",
         [] {},
         "0.0.10.in-addr.arpa.zone 1.128.44.in-addr.arpa.zone 127.in-addr.arpa.zone "
         "4.4.0.0.8.b.d.0.1.0.0.2.ip6.arpa.zone node.example.zone ",
         {"-x", "10.0.0.2"},
         "ns.node.example.\n"},
        {"a host added",
         [&] { dir.write("node.net", dir.read("node.net") + "10.0.0.5\tfiles.node.example\n"); },
         "0.0.10.in-addr.arpa.zone node.example.zone ",
         {"files.node.example", "A"},
         "10.0.0.5\n"},
        {"a host removed",
         [&] { edit("node.net", "10.0.0.4\tmail.node.example\n", ""); },
         "0.0.10.in-addr.arpa.zone node.example.zone ",
         {"mail.node.example", "A"},
         ""},
        {"a host moved",
         [&] { edit("node.net", "44.128.1.2\t", "44.128.1.20\t"); },
         "1.128.44.in-addr.arpa.zone node.example.zone ",
         {"-x", "44.128.1.20"},
         "hub.node.example.\n"},
        {"an alias renamed",
         [&] { edit("node.net", "\tns1\t", "\tdns1\t"); },
         "node.example.zone ",
         {"dns1.node.example", "CNAME"},
         "ns.node.example.\n"},
        {"a comment changed",
         [&] { edit("node.net", "# name server", "# the name server"); },
         "",
         {"ns1.node.example", "CNAME"},
         ""},
        {"nothing changed", [] {}, "", {"-x", "10.0.0.5"}, "files.node.example.\n"}};
    for (const Round& r : good) {
        SCOPED_TRACE(r.label);
        r.change();
        before = snapshot(dir);
        const auto o = update();
        ASSERT_EQ(o.status, 0) << o.out << o.err;
        EXPECT_EQ(raised_lines(o.out), r.raised);
        if (r.label != "the first update")
            expect_together(dir, before);
        if (r.label == "nothing changed") {
            EXPECT_EQ(snapshot(dir), before) << "a file touched";
        }
        serve_what_is_on_disk();
        EXPECT_EQ(ask(r.question), r.answer);
    }

    // Each failure, then the good run after it with one more host.
    const auto good_run = [&](const std::string& host, const std::string& address) {
        dir.write("node.net", dir.read("node.net") + address + "\t" + host + "\n");
        const std::vector<unsigned long> served = highest;
        before = snapshot(dir);
        const auto o = update();
        ASSERT_EQ(o.status, 0) << o.out << o.err;
        expect_together(dir, before);
        serve_what_is_on_disk();
        EXPECT_GT(highest[0], served[0]) << "node.example not raised over what it served";
        EXPECT_EQ(ask({host, "A"}), address + "\n");
    };
    const auto failed = [&](const std::string& label) {
        SCOPED_TRACE(label);
        const auto o = update();
        EXPECT_NE(o.status, 0) << o.out << o.err;
        return o;
    };

    // A zone file with a broken serial, typed back as it was.
    const std::string zone = dir.read("node.example.zone");
    edit("node.example.zone", " " + std::to_string(serial_in(zone)) + " ", " 7x ");
    dir.write("node.net", dir.read("node.net") + "10.0.0.6\tprinter.node.example\n");
    before = snapshot(dir);
    failed("a broken serial");
    EXPECT_EQ(snapshot(dir), before);
    dir.write("node.example.zone", zone);
    good_run("scanner.node.example", "10.0.0.7");
    EXPECT_EQ(ask({"printer.node.example", "A"}), "10.0.0.6\n");

    // A new zone whose --reverse is left out: its $INCLUDE names no file.
    dir.write("5.0.10.in-addr.arpa.zone",
              "$ORIGIN 5.0.10.in-addr.arpa.\n$TTL 3600\n@\tIN\tSOA\tns.node.example. "
              "hostmaster.node.example. 1 3600 600 86400 3600\n@\tIN\tNS\tns.node.example.\n"
              "$INCLUDE 10.0.5.db\n");
    edit("update", "\t--zone node.example.zone \\\n",
         "\t--zone node.example.zone --zone 5.0.10.in-addr.arpa.zone \\\n");
    dir.write("node.net", dir.read("node.net") + "10.0.5.1\tlab.node.example\n");
    before = snapshot(dir);
    const auto left_out = failed("a --reverse left out");
    EXPECT_NE(left_out.err.find("5.0.10.in-addr.arpa.zone:5: $INCLUDE 10.0.5.db: No such file"),
              std::string::npos)
        << left_out.err;
    EXPECT_EQ(snapshot(dir), before);
    edit("update", "--reverse 10.0.0.0/24=10.0.0.db ",
         "--reverse 10.0.0.0/24=10.0.0.db --reverse 10.0.5.0/24=10.0.5.db ");
    good_run("lab2.node.example", "10.0.5.2");

    // A table cut to its first lines.
    const std::string table = dir.read("node.net");
    std::string cut;
    std::istringstream lines(table);
    for (std::string line; cut.size() < 80 && std::getline(lines, line);)
        cut += line + "\n";
    dir.write("node.net", cut);
    before = snapshot(dir);
    const auto refused = failed("a table half cut");
    EXPECT_NE(refused.err.find("node.db: would remove "), std::string::npos) << refused.err;
    EXPECT_EQ(snapshot(dir), before);
    dir.write("node.net", table);
    good_run("wiki.node.example", "10.0.0.8");

    // The name server stopped: the records and the serials are in place
    // together, and the reload fails.
    stop();
    dir.write("node.net", dir.read("node.net") + "10.0.0.9\tcam.node.example\n");
    before = snapshot(dir);
    failed("the name server stopped");
    expect_together(dir, before);
    start();
    good_run("door.node.example", "10.0.0.10");
    EXPECT_EQ(ask({"cam.node.example", "A"}), "10.0.0.9\n");
}

} // namespace
