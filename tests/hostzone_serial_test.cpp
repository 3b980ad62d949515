// hostzone --serial through its command line: each case writes zone files and
// the files that they include, with set modification times, which no longer
// count, runs the program in their directory and compares the status, the
// output, the reports and every file's bytes afterwards; a zone file that it
// raised must still load.
#include "runner.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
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

// The zone files' time, and a time before and after it.
constexpr std::time_t zone_time = 1577836800; // 2020-01-01
constexpr std::time_t before = zone_time - 86400 * 365;
constexpr std::time_t after = zone_time + 86400 * 366;

struct File {
    std::string bytes;
    std::time_t mtime = zone_time;
};

struct SerialCase {
    std::string label;
    std::vector<std::string> args; // after --serial
    std::map<std::string, File> files;
    // The files that change, and their bytes afterwards, "{today}" standing
    // for today's date as YYYYMMDD; every other file must stay as it was.
    std::map<std::string, std::string> changed = {};
    std::string out = {};
    std::string err = {};
    int status = 0;
};

// Local time in the table's runs is 14 hours ahead of UTC.
const std::string time_zone = "UTC-14";

// Today's date as YYYYMMDD in the time zone.
std::string today(const std::string& zone = time_zone) {
    setenv("TZ", zone.c_str(), 1);
    tzset();
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char date[16];
    std::strftime(date, sizeof date, "%Y%m%d", &tm);
    return date;
}

std::string with_today(std::string text, const std::string& zone = time_zone) {
    for (std::size_t at = text.find("{today}"); at != std::string::npos; at = text.find("{today}"))
        text.replace(at, 7, today(zone));
    return text;
}

std::time_t mtime_of(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_mtim.tv_sec : -1;
}

class Serial : public ::testing::TestWithParam<SerialCase> {};

TEST_P(Serial, Run) {
    const SerialCase& c = GetParam();
    TempDir dir;
    for (const auto& [name, file] : c.files) {
        const std::string path = dir.write(name, with_today(file.bytes));
        const timespec times[2] = {{file.mtime, 0}, {file.mtime, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << name;
    }
    std::vector<std::string> args = {"--serial"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto o = run(Invocation{HOSTZONE_BINARY, args, {"TZ=" + time_zone}, dir.path(), {}});
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(o.out, with_today(c.out));
    EXPECT_EQ(o.err, c.err);
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path()))
        ++entries;
    EXPECT_EQ(entries, c.files.size()) << "a file made or removed";
    for (const auto& [name, file] : c.files) {
        const auto changed = c.changed.find(name);
        if (changed == c.changed.end()) {
            EXPECT_EQ(dir.read(name), with_today(file.bytes)) << name;
            EXPECT_EQ(mtime_of(dir.path() + "/" + name), file.mtime) << name << " touched";
            continue;
        }
        EXPECT_EQ(dir.read(name), with_today(changed->second)) << name;
        if (std::string(NAMED_CHECKZONE).empty())
            continue;
        const auto loaded =
            run(Invocation{NAMED_CHECKZONE, {"-k", "fail", "lab", name}, {}, dir.path(), {}});
        EXPECT_EQ(loaded.status, 0) << name << ": " << loaded.out << loaded.err;
    }
}

const std::string hosts = "ns\tIN\tA\t10.0.0.1\n";
const std::string head = "$ORIGIN lab.\n$TTL 3600\n";
const std::string tail = "@\tIN\tNS\tns.lab.\n$INCLUDE hosts.db\n";

// A zone whose SOA record is on one line with the serial given.
std::string one_line(const std::string& serial) {
    return head + "@\tIN\tSOA\tns.lab. hostmaster.lab. " + serial + " 3600 600 86400 3600\n" + tail;
}

// A raised zone file lab.zone, whose include is newer.
SerialCase raises(const std::string& label, const std::string& zone, const std::string& raised,
                  const std::string& from, const std::string& to) {
    return {label,
            {"lab.zone"},
            {{"lab.zone", {zone}}, {"hosts.db", {hosts, after}}},
            {{"lab.zone", raised}},
            "lab.zone: serial " + from + " -> " + to + "\n"};
}

// A zone file lab.zone that stays as it is, after the report err.
SerialCase refused(const std::string& label, const std::string& zone, const std::string& err) {
    return {label, {"lab.zone"}, {{"lab.zone", {zone}}, {"hosts.db", {hosts, after}}}, {}, "", err,
            1};
}

const std::string several_lines = head +
                                  "lab. 3600 in soa ns.lab. (\n"
                                  "\thostmaster.lab. ; who ( to ask\n"
                                  "\t7 ; serial, a counter\n"
                                  "\t3600 600 86400 3600 )\n" +
                                  tail;

// clang-format off
INSTANTIATE_TEST_SUITE_P(Zones, Serial, ::testing::Values(
    raises("a date serial of an earlier day", one_line("2024010101"), one_line("{today}00"),
           "2024010101", "{today}00"),
    raises("a date serial of today", one_line("{today}05"), one_line("{today}06"),
           "{today}05", "{today}06"),
    raises("a date serial from the future", one_line("2999123100"), one_line("2999123101"),
           "2999123100", "2999123101"),
    raises("no date: February 31", one_line("2024023101"), one_line("2024023102"),
           "2024023101", "2024023102"),
    raises("a counter", one_line("1"), one_line("2"), "1", "2"),
    raises("the last serial", one_line("4294967295"), one_line("0"), "4294967295", "0"),
    raises("several lines, comments inside the parentheses", several_lines,
           head + "lab. 3600 in soa ns.lab. (\n\thostmaster.lab. ; who ( to ask\n"
                  "\t8 ; serial, a counter\n\t3600 600 86400 3600 )\n" + tail, "7", "8"),
    raises("no owner, a class before the TTL, after quotes and escapes",
           head + "@ NS ns.lab.\nt TXT \"SOA ( ;\" a\\;b\n@ A 10.0.0.9\n"
                  "  In 1h Soa ns.lab. hostmaster.lab. (12 3600 600 86400 3600)\n"
                  "$include \"hosts.db\" lab.\n",
           head + "@ NS ns.lab.\nt TXT \"SOA ( ;\" a\\;b\n@ A 10.0.0.9\n"
                  "  In 1h Soa ns.lab. hostmaster.lab. (13 3600 600 86400 3600)\n"
                  "$include \"hosts.db\" lab.\n",
           "12", "13"),
    SerialCase{"an include older than the zone file: raised all the same", {"lab.zone"},
               {{"lab.zone", {one_line("5")}}, {"hosts.db", {hosts, before}}},
               {{"lab.zone", one_line("6")}}, "lab.zone: serial 5 -> 6\n"},
    SerialCase{"an include as old as the zone file: raised all the same", {"lab.zone"},
               {{"lab.zone", {one_line("5")}}, {"hosts.db", {hosts, zone_time}}},
               {{"lab.zone", one_line("6")}}, "lab.zone: serial 5 -> 6\n"},
    SerialCase{"one newer include of two", {"lab.zone"},
               {{"lab.zone", {one_line("5") + "$INCLUDE old.db\n"}},
                {"hosts.db", {hosts, after}}, {"old.db", {"b IN A 10.0.0.2\n", before}}},
               {{"lab.zone", one_line("6") + "$INCLUDE old.db\n"}},
               "lab.zone: serial 5 -> 6\n"},
    refused("no SOA record", head + tail, "lab.zone:4: no SOA record\n"),
    refused("an SOA record without a serial", head + "@ IN SOA ns.lab. hostmaster.lab.\n" + tail,
            "lab.zone:3: SOA record without a serial\n"),
    refused("a serial with letters", one_line("2024a"),
            "lab.zone:3: 2024a: serial is not a number from 0 to 4294967295\n"),
    refused("a serial past 32 bits", one_line("4294967296"),
            "lab.zone:3: 4294967296: serial is not a number from 0 to 4294967295\n"),
    refused("a missing include", one_line("5") + "$INCLUDE gone.db\n",
            "lab.zone:6: $INCLUDE gone.db: No such file or directory\n"),
    refused("an include that is a directory", one_line("5") + "$INCLUDE .\n",
            "lab.zone:6: $INCLUDE .: Is a directory\n"),
    SerialCase{"two zone files, of which one fails", {"bad.zone", "lab.zone"},
               {{"bad.zone", {head + tail}}, {"lab.zone", {one_line("5")}},
                {"hosts.db", {hosts, after}}},
               {{"lab.zone", one_line("6")}}, "lab.zone: serial 5 -> 6\n",
               "bad.zone:4: no SOA record\n", 1},
    SerialCase{"a zone file that cannot be opened", {"gone.zone", "lab.zone"},
               {{"lab.zone", {one_line("5")}}, {"hosts.db", {hosts, after}}},
               {{"lab.zone", one_line("6")}}, "lab.zone: serial 5 -> 6\n",
               "gone.zone: No such file or directory\n", 1},
    refused("a missing include before a serial with letters",
            head + "$INCLUDE gone.db\n@ IN SOA ns.lab. hostmaster.lab. 20x 1 1 1 1\n",
            "lab.zone:3: $INCLUDE gone.db: No such file or directory\n"),
    refused("a serial with letters before a missing include", one_line("20x") + "$INCLUDE gone.db\n",
            "lab.zone:3: 20x: serial is not a number from 0 to 4294967295\n"),
    refused("a parenthesis never closed, over a missing include",
            one_line("5") + "t\tTXT\t( \"a\"\n$INCLUDE gone.db\n",
            "lab.zone:6: parenthesis not closed\n"),
    refused("nested parentheses, the outer never closed",
            one_line("5") + "t\tTXT\t\"a\"\n\t( \"b\"\n\t( \"c\" )\n",
            "lab.zone:7: parenthesis not closed\n"),
    refused("an SOA record whose parenthesis is never closed",
            head + "@\tIN\tSOA\tns.lab. hostmaster.lab. ( 5 3600 600 86400 3600\n" + tail,
            "lab.zone:3: parenthesis not closed\n"),
    raises("escaped parentheses, which open none", one_line("5") + "t\tTXT\ta\\(b \\(\n",
           one_line("6") + "t\tTXT\ta\\(b \\(\n", "5", "6")
), case_name<SerialCase>);
// clang-format on

// A second run raises the serial again: no time rule decides, the zone file
// being newer than its include since the first.
TEST(Serial, ASecondRunRaisesAgain) {
    TempDir dir;
    dir.write("lab.zone", one_line("5"));
    const std::string path = dir.write("hosts.db", hosts);
    const timespec times[2] = {{zone_time, 0}, {zone_time, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (dir.path() + "/lab.zone").c_str(), times, 0), 0);
    const Invocation serial{HOSTZONE_BINARY, {"--serial", "lab.zone"}, {}, dir.path(), {}};
    EXPECT_EQ(run(serial).out, "lab.zone: serial 5 -> 6\n");
    const auto again = run(serial);
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.out + again.err, "lab.zone: serial 6 -> 7\n");
    EXPECT_EQ(dir.read("lab.zone"), one_line("7"));
}

// An include that is a FIFO is looked at, not read: its time counts, and the
// run does not wait for a writer.
TEST(Serial, LooksAtAFifoWithoutWaiting) {
    TempDir dir;
    dir.write("lab.zone", head + "@\tIN\tSOA\tns.lab. hostmaster.lab. 5 1 1 1 1\n$INCLUDE fifo\n");
    ASSERT_EQ(mkfifo((dir.path() + "/fifo").c_str(), 0644), 0);
    const timespec times[2] = {{zone_time, 0}, {zone_time, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (dir.path() + "/lab.zone").c_str(), times, 0), 0);
    Invocation serial{HOSTZONE_BINARY, {"--serial", "lab.zone"}, {}, dir.path(), {}};
    // A run that waits is ended, rather than the test.
    serial.in_child = [] { alarm(10); };
    const auto o = run(serial);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "lab.zone: serial 5 -> 6\n");
}

// Today is the local date: in two time zones 26 hours apart, whose dates
// differ at every moment, a date serial becomes each zone's today.
TEST(Serial, TakesTodayInLocalTime) {
    for (const std::string zone : {"UTC-14", "UTC+12"}) {
        TempDir dir;
        dir.write("lab.zone", one_line("2024010101"));
        dir.write("hosts.db", hosts);
        const timespec times[2] = {{zone_time, 0}, {zone_time, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, (dir.path() + "/lab.zone").c_str(), times, 0), 0);
        const auto o = run(
            Invocation{HOSTZONE_BINARY, {"--serial", "lab.zone"}, {"TZ=" + zone}, dir.path(), {}});
        EXPECT_EQ(o.out, with_today("lab.zone: serial 2024010101 -> {today}00\n", zone)) << zone;
    }
}

// On a terminal the zone file's name is escaped, in a report and in the line
// of a raised serial.
TEST(Serial, EscapesTheNameOnATerminal) {
    TempDir dir;
    dir.write("l\x1b.zone", one_line("5"));
    dir.write("hosts.db", hosts);
    const timespec times[2] = {{zone_time, 0}, {zone_time, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (dir.path() + "/l\x1b.zone").c_str(), times, 0), 0);
    Invocation serial{HOSTZONE_BINARY, {"--serial", "l\x1b.zone"}, {}, dir.path(), {}};
    serial.stdout_terminal = true;
    EXPECT_EQ(run(serial).out, "l\\x1b.zone: serial 5 -> 6\n");
    serial = {HOSTZONE_BINARY, {"--serial", "a\x1b]0;x\a.zone"}, {}, dir.path(), {}};
    serial.stderr_terminal = true;
    const auto o = run(serial);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, "a\\x1b]0;x\\x07.zone: No such file or directory\n");
}

// The zone file in dir, lab.zone, with a one-line SOA record of the serial
// given, at the zones' time, and its include hosts.db at the time given.
void write_zone(const TempDir& dir, const std::string& serial, std::time_t include_time) {
    const std::string zone = dir.write("lab.zone", one_line(serial));
    const std::string include = dir.write("hosts.db", hosts);
    const timespec zone_times[2] = {{zone_time, 0}, {zone_time, 0}};
    const timespec include_times[2] = {{include_time, 0}, {include_time, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, zone.c_str(), zone_times, 0), 0);
    ASSERT_EQ(utimensat(AT_FDCWD, include.c_str(), include_times, 0), 0);
}

// Later than any run of the tests, so that a zone file written as a run
// starts is older than its include.
constexpr std::time_t far_after = 4102444800; // 2100-01-01

// In a run's child: the zone file lab.zone of its directory open to read and
// write on descriptor fd, as a shell's <> makes it.
void zone_open_on(int fd) {
    const int zone = open("lab.zone", O_RDWR);
    if (zone < 0 || dup2(zone, fd) < 0)
        _exit(125);
}

// A zone file that cannot be replaced whole: the text of a raised serial would
// be written over the old from where it was (a descriptor) or taken as it
// comes (a pipe, a FIFO). Each is refused, and nothing is written.
struct Unreplaceable {
    std::string label;
    std::string path;               // the zone file as the command line names it
    bool fifo;                      // lab.zone is a FIFO that a writer fills as the run reads it
    std::function<void()> in_child; // done in the run's child before it starts
};

class Unreplaceables : public ::testing::TestWithParam<Unreplaceable> {};

TEST_P(Unreplaceables, AreRefused) {
    const Unreplaceable& c = GetParam();
    TempDir dir;
    write_zone(dir, "4294967295", far_after);
    const std::string zone = dir.path() + "/lab.zone";
    if (c.fifo) {
        ASSERT_TRUE(std::filesystem::remove(zone) && mkfifo(zone.c_str(), 0644) == 0);
    }
    Invocation serial{HOSTZONE_BINARY, {"--serial", c.path}, {}, dir.path(), {}};
    serial.in_child = [&c] {
        alarm(10); // a run that waits is ended, rather than the test
        c.in_child();
    };
    const Outcome o = run(serial);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, c.path + ": not a regular file named by its path: not replaced\n");
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path()))
        ++entries;
    EXPECT_EQ(entries, 2u) << "a file made or removed";
    if (!c.fifo) {
        EXPECT_EQ(dir.read("lab.zone"), one_line("4294967295"));
        EXPECT_EQ(mtime_of(zone), zone_time);
    }
}

// The text that a pipe or a FIFO brings.
const std::string piped = one_line("4294967295");

// clang-format off
INSTANTIATE_TEST_SUITE_P(ZoneFiles, Unreplaceables, ::testing::Values(
    Unreplaceable{"standard input open on the zone file", "/dev/stdin", false, [] { zone_open_on(0); }},
    Unreplaceable{"a descriptor in /dev/fd", "/dev/fd/3", false, [] { zone_open_on(3); }},
    Unreplaceable{"a descriptor in /proc/self/fd", "/proc/self/fd/3", false, [] { zone_open_on(3); }},
    Unreplaceable{"standard input a pipe", "/dev/stdin", false, [] {
        int ends[2];
        if (pipe(ends) != 0 || write(ends[1], piped.data(), piped.size()) != ssize_t(piped.size()) ||
            close(ends[1]) != 0 || dup2(ends[0], 0) < 0)
            _exit(125);
    }},
    Unreplaceable{"a FIFO", "lab.zone", true, [] {
        if (fork() != 0)
            return;
        const int fifo = open("lab.zone", O_WRONLY);
        _exit(fifo >= 0 && write(fifo, piped.data(), piped.size()) == ssize_t(piped.size()) ? 0 : 1);
    }}
), case_name<Unreplaceable>);
// clang-format on

// A zone file named by a descriptor is read as any zone file is: its problem
// is reported before it is refused as one that cannot be replaced whole.
TEST(Serial, ReadsADescriptor) {
    TempDir dir;
    write_zone(dir, "5x", before);
    Invocation serial{HOSTZONE_BINARY, {"--serial", "/dev/stdin"}, {}, dir.path(), {}};
    serial.in_child = [] { zone_open_on(0); };
    const Outcome o = run(serial);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "/dev/stdin:3: 5x: serial is not a number from 0 to 4294967295\n");
}

// Whether the process waits for a lock, as /proc/locks shows its waiters.
bool waits_for_lock(pid_t pid) {
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);)
        if (line.find("->") != std::string::npos &&
            line.find(" " + std::to_string(pid) + " ") != std::string::npos)
            return true;
    return false;
}

// Whether the process has ended, and waits to be collected.
bool ended(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string fields;
    std::getline(stat, fields);
    const std::size_t name_end = fields.rfind(')');
    return name_end == std::string::npos || fields.substr(name_end + 2, 1) == "Z";
}

// An edit made to the zone file while a run raises its serial, and whether the
// run then sees a file other than the one it read.
struct Edit {
    std::string label;
    std::function<void(const std::string& zone)> edit;
    bool seen;
};

class EditsWhileRead : public ::testing::TestWithParam<Edit> {};

// The run is held where it locks the zone file, which has a second link and
// so is rewritten in place; the edit is made there. An edit seen leaves the
// zone file as the edit made it.
TEST_P(EditsWhileRead, AreKept) {
    const Edit& c = GetParam();
    TempDir dir;
    write_zone(dir, "5", after);
    const std::string zone = dir.path() + "/lab.zone";
    ASSERT_EQ(link(zone.c_str(), (dir.path() + "/lab.link").c_str()), 0);
    // The edit's times are later than the file's, which the clock has passed.
    struct stat st {};
    ASSERT_EQ(stat(zone.c_str(), &st), 0);
    for (timespec now{};
         clock_gettime(CLOCK_REALTIME_COARSE, &now) == 0 &&
         std::tie(now.tv_sec, now.tv_nsec) <= std::tie(st.st_ctim.tv_sec, st.st_ctim.tv_nsec);)
        usleep(1000);
    const int held = open(zone.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_TRUE(held >= 0 && flock(held, LOCK_EX) == 0);
    Running serial(Invocation{HOSTZONE_BINARY, {"--serial", "lab.zone"}, {}, dir.path(), {}});
    while (!waits_for_lock(serial.pid()) && !ended(serial.pid()))
        usleep(1000);
    c.edit(zone);
    const std::string edited = dir.read("lab.zone");
    close(held);
    const Outcome o = serial.wait();
    EXPECT_EQ(o.status, c.seen ? 1 : 0);
    EXPECT_EQ(o.out, c.seen ? "" : "lab.zone: serial 5 -> 6\n");
    EXPECT_EQ(o.err, c.seen ? "lab.zone: changed while it was read: not replaced\n" : "");
    EXPECT_EQ(dir.read("lab.zone"), c.seen ? edited : one_line("6"));
}

// The zone file's first bytes made "; edit" at the same size.
void overwrite_start(const std::string& zone) {
    std::fstream f(zone, std::ios::in | std::ios::out | std::ios::binary);
    f << "; edit\n";
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(ZoneFiles, EditsWhileRead, ::testing::Values(
    Edit{"none", [](const std::string&) {}, false},
    Edit{"a line added", [](const std::string& zone) {
        std::ofstream(zone, std::ios::app) << "b\tIN\tA\t10.0.0.2\n";
    }, true},
    Edit{"bytes changed at the same size", overwrite_start, true},
    Edit{"bytes changed at the same size and time", [](const std::string& zone) {
        overwrite_start(zone);
        const timespec times[2] = {{zone_time, 0}, {zone_time, 0}};
        utimensat(AT_FDCWD, zone.c_str(), times, 0);
    }, true},
    Edit{"the file replaced by another of the same size and time", [](const std::string& zone) {
        std::ofstream(zone + ".new") << one_line("7");
        const timespec times[2] = {{zone_time, 0}, {zone_time, 0}};
        utimensat(AT_FDCWD, (zone + ".new").c_str(), times, 0);
        std::filesystem::rename(zone + ".new", zone);
    }, true}
), case_name<Edit>);
// clang-format on

// Includes that are a FIFO, a device and a terminal's multiplexer are looked
// at and never opened, as strace shows; their times count.
TEST(Serial, OpensNoIncludeThatIsNoRegularFile) {
    const std::string strace = "/usr/bin/strace";
    if (access(strace.c_str(), X_OK) != 0)
        GTEST_SKIP() << "needs " << strace << " to see the calls";
    TempDir dir;
    write_zone(dir, "5", before);
    dir.write("lab.zone",
              one_line("5") + "$INCLUDE fifo\n$INCLUDE /dev/null\n$INCLUDE /dev/ptmx\n");
    const timespec zone_times[2] = {{zone_time, 0}, {zone_time, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (dir.path() + "/lab.zone").c_str(), zone_times, 0), 0);
    ASSERT_EQ(mkfifo((dir.path() + "/fifo").c_str(), 0644), 0);
    const std::string log = dir.path() + "/calls";
    Invocation serial{strace,
                      {"-f", "-o", log, "-e", "trace=open,openat,openat2", HOSTZONE_BINARY,
                       "--serial", "lab.zone"},
                      {"ASAN_OPTIONS=detect_leaks=0"},
                      dir.path(),
                      {}};
    serial.in_child = [] { alarm(10); };
    const Outcome o = run(serial);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "lab.zone: serial 5 -> 6\n"); // the FIFO is newer than the zone file
    const std::string calls = dir.read("calls");
    EXPECT_NE(calls.find("\"lab.zone\""), std::string::npos) << calls;
    EXPECT_NE(calls.find("\"hosts.db\""), std::string::npos) << "a regular include is opened";
    for (const std::string name :
         {"\"fifo\"", "\"null\"", "\"ptmx\"", "/dev/null\"", "/dev/ptmx\""})
        EXPECT_EQ(calls.find(name), std::string::npos) << name << " opened:\n" << calls;
}

// A zone file of 64 MiB whose last entry spans it is read under a limit of its
// size and 32 MiB on the address space: of an entry the reader keeps only what
// the serial needs, and the text is written without a second copy. Where the
// entry's parenthesis is never closed, that is reported.
TEST(Serial, ReadsALargeZoneFileInMemoryNearItsSize) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer needs more address space than the limit allows";
#endif
    std::string fields;
    for (int i = 0; i < 64 * 1024; ++i)
        fields += i % 64 == 63 ? "a\n" : "a ";
    for (const bool closed : {false, true}) {
        TempDir dir;
        write_zone(dir, "5", after);
        std::ofstream zone(dir.path() + "/lab.zone", std::ios::app);
        zone << "t\tTXT\t(\n";
        for (int i = 0; i < 512; ++i)
            zone << fields;
        zone << (closed ? ")\n" : "");
        zone.close();
        const timespec times[2] = {{zone_time, 0}, {zone_time, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, (dir.path() + "/lab.zone").c_str(), times, 0), 0);
        Invocation serial{HOSTZONE_BINARY, {"--serial", "lab.zone"}, {}, dir.path(), {}};
        serial.memory_limit = std::filesystem::file_size(dir.path() + "/lab.zone") + (32 << 20);
        const Outcome o = run(serial);
        EXPECT_EQ(o.status, closed ? 0 : 1) << o.err;
        EXPECT_EQ(o.out, closed ? "lab.zone: serial 5 -> 6\n" : "");
        EXPECT_EQ(o.err, closed ? "" : "lab.zone:6: parenthesis not closed\n");
        if (closed) {
            EXPECT_EQ(dir.read("lab.zone").substr(0, one_line("6").size()), one_line("6"));
        }
    }
}

} // namespace
