// hostzone --serial through its command line: each case writes zone files and
// the files that they include, with set modification times, runs the program
// in their directory and compares the status, the output, the reports and
// every file's bytes afterwards; a zone file that it raised must still load.
#include "runner.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using testing_support::case_name;
using testing_support::Invocation;
using testing_support::run;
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
    SerialCase{"an include older than the zone file", {"lab.zone"},
               {{"lab.zone", {one_line("5")}}, {"hosts.db", {hosts, before}}}},
    SerialCase{"an include as old as the zone file", {"lab.zone"},
               {{"lab.zone", {one_line("5")}}, {"hosts.db", {hosts, zone_time}}}},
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
               "gone.zone: No such file or directory\n", 1}
), case_name<SerialCase>);
// clang-format on

// A second run raises nothing: the zone file is now newer than its include.
TEST(Serial, ASecondRunRaisesNothing) {
    TempDir dir;
    dir.write("lab.zone", one_line("5"));
    const std::string path = dir.write("hosts.db", hosts);
    const timespec times[2] = {{zone_time, 0}, {zone_time, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (dir.path() + "/lab.zone").c_str(), times, 0), 0);
    const Invocation serial{HOSTZONE_BINARY, {"--serial", "lab.zone"}, {}, dir.path(), {}};
    EXPECT_EQ(run(serial).out, "lab.zone: serial 5 -> 6\n");
    const auto again = run(serial);
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.out + again.err, "");
    EXPECT_EQ(dir.read("lab.zone"), one_line("6"));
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

} // namespace
