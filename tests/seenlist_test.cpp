// seenlist through its command line: each case sets up a working directory
// (its "users.dat" is the default user file of the test build), runs the
// program there and compares status, standard output and standard error.
#include "runner.h"
#include "seenlist.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

using testing_support::case_name;
using testing_support::Invocation;
using testing_support::run;
using testing_support::TempDir;
using namespace std::string_literals;

namespace {

using testing_support::PrintTo;

// The tables fill this by position, so the order of the fields is part of every such case: label,
// args, files, status, out, err, then tz, dirs and stdout_path. A new field belongs at the end
// with a default, or the values of the existing cases shift into the wrong fields. Cases that need
// only a late field use designated initialisers, which C++ accepts only in the order of
// declaration.
struct Case {
    std::string label;
    std::vector<std::string> args = {};
    // The contents are std::string, so a file can hold NUL bytes, provided the literal carries the
    // s suffix; without it the text would stop at the first NUL.
    std::map<std::string, std::string> files = {}; // name -> contents, in the working directory
    // The tables expect 0 when something is listed or help is written, 1 when nothing is listed,
    // and 22 for misuse of the options. The other failures use the Linux errno number whose
    // message stands in err, such as 2 with "No such file or directory" and 28 with "No space left
    // on device".
    int status = 0;
    std::string out = {};
    std::string err = {};
    // The fixture passes this as the only variable in the program's environment, so the zone of
    // the machine that runs the tests has no effect on the expected times.
    std::string tz = "UTC";
    std::vector<std::string> dirs = {}; // directories to make in the working directory
    std::string stdout_path = {};       // empty: captured
    // When this is set, run() does not use stdout_path, so a case gives one or the other.
    bool terminal = false;              // standard output on a terminal, captured
    int closed_fd = -1;                 // a standard descriptor the program starts without
};

// The fixture holds no state: all that varies is in Case, and each table below adds its cases to
// the one test body. GoogleTest refuses two cases of the same name in one table, and case_name
// turns punctuation and spaces into "_", so labels in a table must differ in more than those.
class Seenlist : public ::testing::TestWithParam<Case> {};

// Builds the directory first, then runs the program inside it, since the cases name their files
// relative to it. The directory object lives to the end of the body, so the files outlast the run.
TEST_P(Seenlist, Run) {
    const Case& c = GetParam();
    TempDir dir;
    dir.populate(c.files, c.dirs);
    // The positional values are program, arguments, environment, working directory and standard
    // output path, in the order Invocation declares them. The two fields set afterwards lie
    // further down that struct.
    Invocation inv{SEENLIST_TEST_BINARY, c.args, {"TZ=" + c.tz}, dir.path(), c.stdout_path};
    inv.stdout_terminal = c.terminal;
    inv.closed_fd = c.closed_fd;
    const auto o = run(inv);
    // These are EXPECT and not ASSERT checks, so a failing case shows its status, output and error
    // text together; a wrong status is often explained by the error text.
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(o.out, c.out);
    EXPECT_EQ(o.err, c.err);
}

// The ctime form without its line feed: the tables put " Xpert" and similar words, or the line
// feed itself, after it.
const std::string nov14 = "Tue Nov 14 22:13:20 2023"; // 1700000000 in UTC
const std::string jul22 = "Sat Jul 22 04:26:40 2023"; // 1690000000 in UTC
// Expected for a time of zero, and also for a time that is empty or not a number, since those read
// as zero. A time that is a number but has no local time gives "(invalid time)" instead.
const std::string never = "(never/disconnected)";
// The three records serve several rules at once. Two names differ only in case, so a name argument
// must list both; one time is zero; and the order is neither by time nor by name, so a listing in
// file order differs from a sorted one.
const std::string dflt = "alice 1700000000 P\nBob 0 X\nALICE 1690000000 R\n";

// clang-format off
INSTANTIATE_TEST_SUITE_P(Arguments, Seenlist, ::testing::Values(
    Case{"no arguments read the default file", {}, {{"users.dat", dflt}}, 0,
         "alice\t" + nov14 + "\nBob\t" + never + "\nALICE\t" + jul22 + "\n", ""},
    Case{"unopenable argument is a name matched without case", {"ALICE"}, {{"users.dat", dflt}}, 0,
         "alice\t" + nov14 + "\nALICE\t" + jul22 + "\n", ""},
    Case{"readable argument is the user file", {"users"},
         {{"users.dat", dflt}, {"users", "zed 1700000000 A\n"}}, 0, "zed\t" + nov14 + "\n", ""},
    Case{"dash with no such file is a name", {"-"}, {{"users.dat", dflt + "- 0\n"}}, 0,
         "-\t" + never + "\n", ""},
    Case{"dash is a file name, never standard input", {"-"},
         {{"users.dat", dflt}, {"-", "dash 0\n"}}, 0, "dash\t" + never + "\n", ""},
    Case{"verbose file and names", {"-v", "users", "A", "B"},
         {{"users", "a 0 X\nb 0 P\nc 0 R\n"}}, 0,
         "a\t" + never + " Xpert\nb\t" + never + " LineMode\n", ""},
    Case{"names start at the first argument after the file", {"users", "-v", "A", "-v"},
         {{"users", "A 0 X\n-v 0 P\nB 0 R\n"}}, 0,
         "A\t" + never + " Xpert\n-v\t" + never + " LineMode\n", ""},
    Case{"a later -v is a name when no file opened", {"A", "-v", "B"},
         {{"users.dat", "a 0 X\n-v 0 P\nb 0 R\nc 0 N\n"}}, 0,
         "a\t" + never + "\n-v\t" + never + "\nb\t" + never + "\n", ""},
    Case{"only the exact -v is the switch", {"-vx", "-V", "-verbose"},
         {{"users.dat", "-vx 0 X\n-V 0 P\n-verbose 0 R\nv 0 N\n"}}, 0,
         "-vx\t" + never + "\n-V\t" + never + "\n-verbose\t" + never + "\n", ""},
    Case{"a second file argument is a name", {"users", "users"},
         {{"users", "users 0\nother 0\n"}}, 0, "users\t" + never + "\n", ""},
    Case{"no file at all reports the default path", {"nobody"}, {}, 2, "",
         "users.dat: No such file or directory\n"},
    Case{"empty user file", {"users"}, {{"users", ""}}, 1, "", ""},
    Case{"names that match nothing", {"users", "zoe", "ALICEX"}, {{"users", dflt}}, 1, "", ""},
    Case{"a record matching two names is printed once", {"users", "bob", "BOB"},
         {{"users", dflt}}, 0, "Bob\t" + never + "\n", ""}
), case_name<Case>);

// What makes a line a record: the name is all that stands before the first space, and the time is
// read after it as strtol reads a number. In "a  \t+42x" the name is "a", the second space and the
// tab are skipped, and the reading stops at the x with 42. With CR LF, "b" has no space and gives
// nothing, while a line of one space gives an empty name with no time.
INSTANTIATE_TEST_SUITE_P(Records, Seenlist, ::testing::Values(
    Case{"line without a space is no record", {"users"}, {{"users", "carol\n\nbob 0\n"}}, 0,
         "bob\t" + never + "\n", ""},
    Case{"leading space gives an empty name", {"users"}, {{"users", " 1700000000\n"}}, 0,
         "\t" + nov14 + "\n", ""},
    Case{"empty name matches only the empty argument", {"users", "x", ""},
         {{"users", " 0\nx 0\ny 0\n"}}, 0, "\t" + never + "\nx\t" + never + "\n", ""},
    Case{"empty, zero and non-numeric times", {"users"},
         {{"users", "a \nb 0\nc abc\nd -0\n"}}, 0,
         "a\t" + never + "\nb\t" + never + "\nc\t" + never + "\nd\t" + never + "\n", ""},
    Case{"a tab belongs to the name", {"users"}, {{"users", "a\tb 5\n"}}, 0,
         "a\tb\tThu Jan  1 00:00:05 1970\n", ""},
    Case{"white space and sign before the time", {"users"},
         {{"users", "a  \t+42x\nb \v-1\n"}}, 0,
         "a\tThu Jan  1 00:00:42 1970\nb\tWed Dec 31 23:59:59 1969\n", ""},
    Case{"the same name on several lines", {"users", "bob"}, {{"users", "bob 0\nbob 1700000000\n"}},
         0, "bob\t" + never + "\nbob\t" + nov14 + "\n", ""},
    Case{"last line without a line feed", {"users"}, {{"users", "a 0\nb 1700000000"}}, 0,
         "a\t" + never + "\nb\t" + nov14 + "\n", ""},
    Case{"CR LF lines", {"users"}, {{"users", "a 1700000000\r\nb\r\n \r\n"}}, 0,
         "a\t" + nov14 + "\n\t" + never + "\n", ""}
), case_name<Case>);

// The cases pin the zone and the ends of the number range. 1700000000 is 22:13:20 in UTC and
// 17:13:20 in New York, five hours behind in winter; 1690000000 is only four behind.
// 18446744073709551617 is 2 to the 64th plus 1, so a reading that wrapped would show one second
// past the epoch instead of an invalid time. The first year shown, -2147481748, is the lowest int
// plus 1900, as struct tm counts years from 1900.
INSTANTIATE_TEST_SUITE_P(Times, Seenlist, ::testing::Values(
    Case{"winter and summer in New York", {"users"},
         {{"users", "w 1700000000\ns 1690000000\n"}}, 0,
         "w\tTue Nov 14 17:13:20 2023\ns\tSat Jul 22 00:26:40 2023\n", "", "America/New_York"},
    Case{"summer in Berlin", {"users"}, {{"users", "s 1690000000\n"}}, 0,
         "s\tSat Jul 22 06:26:40 2023\n", "", "Europe/Berlin"},
    Case{"past 2038 the time is not cut to 32 bits", {"users"}, {{"users", "a 2147483648\n"}}, 0,
         "a\tTue Jan 19 03:14:08 2038\n", ""},
    Case{"a five-digit year shows whole", {"users"}, {{"users", "a 253402300800\n"}}, 0,
         "a\tSat Jan  1 00:00:00 10000\n", ""},
    Case{"a three-digit year brings no line feed", {"users"}, {{"users", "a -59000000000\n"}}, 0,
         "a\tThu May 13 15:06:40 100\n", ""},
    Case{"leading zeros past eighteen digits", {"users"},
         {{"users", "a 0000000000000000000001700000000\nb -00000000000000000000000000005\n"}}, 0,
         "a\t" + nov14 + "\nb\tWed Dec 31 23:59:55 1969\n", ""},
    Case{"times with no local time", {"users"},
         {{"users", "a 99999999999999999999\nb -99999999999999999999\n"}}, 0,
         "a\t(invalid time)\nb\t(invalid time)\n", ""},
    Case{"times past 64 bits are cut to the limits, not wrapped", {"users"},
         {{"users", "a 18446744073709551617\nb -18446744073709551617\n"}}, 0,
         "a\t(invalid time)\nb\t(invalid time)\n", ""},
    Case{"the ninth and tenth days of a month", {"users"},
         {{"users", "a 1699574399\nb 1699574400\n"}}, 0,
         "a\tThu Nov  9 23:59:59 2023\nb\tFri Nov 10 00:00:00 2023\n", ""},
    Case{"the years 0 and -1", {"users"}, {{"users", "a -62167219200\nb -62167219201\n"}}, 0,
         "a\tSat Jan  1 00:00:00 0\nb\tFri Dec 31 23:59:59 -1\n", ""},
    Case{"the first and last years that a local time holds", {"users"},
         {{"users", "a -67768040609740800\nb -67768040609740801\n"
                    "c 67767976233532799\nd 67767976233532800\n"}}, 0,
         "a\tThu Jan  1 00:00:00 -2147481748\nb\t(invalid time)\n"
         "c\tTue Dec 31 23:59:59 2147483647\nd\t(invalid time)\n", ""}
), case_name<Case>);

// Each pair is what follows the name in a record, and the words that -v must add after the time,
// with their leading space. The text must begin with the time 0, 5 or 100, because settings_cases
// knows how to show only these. The words come in the order of the items and are repeated when an
// item is: "AA" gives AreaPrompt twice. A value after "-" and its letter runs to the next space,
// so a tab stays inside it, and an empty value prints nothing.
const std::vector<std::pair<std::string, std::string>> settings = {
    {"100 XCTM24", " Xpert via_Telnet More=24"},
    {"0 -nBob -hHome -eR A", " Name=Bob Hbbs=Home ReplyTo=R AreaPrompt"},
    {"5 CN CA CZ P R N", " via_NetRom via_AX.25 LineMode ReplyTo NetromPrompt"},
    {"5 -eOTHER R", " ReplyTo=OTHER ReplyTo"},
    {"5 -eR\tX P", " ReplyTo=R\tX LineMode"},
    {"5 -n X -h", " Xpert"},
    {"5 C", ""},
    {"5 M", " More=0"},
    {"5 M -3X", " More=-3"},
    {"5 CX C-nBob", ""},
    {"5 MX M-nBob", " More=0 More=0"},
    {"5 M99999999999 M-99999999999", " More=2147483647 More=-2147483648"},
    {"5 M0000000000000000000000024 M-2147483648", " More=24 More=-2147483648"},
    {"5 M18446744073709551617 M-18446744073709551617", " More=2147483647 More=-2147483648"},
    {"5 M0x1A", " More=0 AreaPrompt"},
    {"5 -nAnn Lee", " Name=Ann"},
    {"5 -nBob X", " Name=Bob Xpert"},
    {"5 - X -", " Xpert"},
    {"5 -xValue anprxcm", ""},
    {"5 AA", " AreaPrompt AreaPrompt"},
    {"5", ""},
};

// Turns each row of settings into a case with a single record, then adds the cases whose time is
// written in a way the rows cannot express.
std::vector<Case> settings_cases() {
    std::vector<Case> cases;
    for (const auto& [flags, words] : settings) {
        // For the row "5", which has no space, find returns npos and substr then takes the whole
        // text, so the time is still "5".
        std::string time = flags.substr(0, flags.find(' '));
        // Whatever is neither "0" nor "5" is shown as 100 seconds past the epoch, 00:01:40. A row
        // with another time needs a branch of its own here, or its expected line is wrong.
        std::string shown = time == "0" ? never
                            : time == "5" ? "Thu Jan  1 00:00:05 1970"
                                          : "Thu Jan  1 00:01:40 1970";
        // The row's text is its label, so two rows that differ only in punctuation, such as "5
        // M-1" and "5 M 1", could end up with the same test name.
        cases.push_back(Case{"flags " + flags, {"-v", "users"}, {{"users", "u " + flags + "\n"}},
                             0, "u\t" + shown + words + "\n", ""});
    }
    // The settings are looked for from the time onwards, not after it. So "-5" is met as an item
    // that begins a value, is ended by the space, and gives no word; the X behind it is still
    // found.
    cases.push_back(Case{"a negative time is an item that prints nothing", {"-v", "users"},
                         {{"users", "u -5 X\n"}}, 0, "u\tWed Dec 31 23:59:55 1969 Xpert\n", ""});
    // Here the value begun by the minus sign takes in "0M5" up to the space. No More=5 may appear,
    // although M5 on its own would give it.
    cases.push_back(Case{"a minus sign before a zero time still begins a value", {"-v", "users"},
                         {{"users", "u -0M5 X\n"}}, 0, "u\t" + never + " Xpert\n", ""});
    // Without a minus sign the time begins no value, so a letter directly behind its digits
    // counts: "+5M3" is the time 5 and then More=3, and "5P" is the time 5 and then LineMode.
    cases.push_back(Case{"a setting right after the digits of a time", {"-v", "users"},
                         {{"users", "u +5M3 X\nv 5P\n"}}, 0,
                         "u\tThu Jan  1 00:00:05 1970 More=3 Xpert\n"
                         "v\tThu Jan  1 00:00:05 1970 LineMode\n", ""});
    return cases;
}

// GoogleTest calls the generator when it registers the tests, after the file's static objects have
// been built, so settings is already filled when settings_cases reads it.
INSTANTIATE_TEST_SUITE_P(Settings, Seenlist, ::testing::ValuesIn(settings_cases()), case_name<Case>);

// Used both as a value after -n, where all 300 characters must be shown, and as a bare item of
// lower-case letters, which gives no word and must not hide the P behind it.
const std::string long_value(300, 'z');
const std::string long_name(300, 'n');

// Several cases rest on special Linux files: /proc/self/mem can be opened but fails when read at
// address zero, and /dev/full fails each write with "No space left on device". A directory given
// as an argument is taken for a name and the default file is read, but a default path that is a
// directory has nothing to fall back on and is reported.
INSTANTIATE_TEST_SUITE_P(Faults, Seenlist, ::testing::Values(
    Case{"a long line is one record", {"-v", "users"},
         {{"users", "u 0 -n" + long_value + " X\n" + long_name + " 0 " + long_value + " P\n"}}, 0,
         "u\t" + never + " Name=" + long_value + " Xpert\n" + long_name + "\t" + never +
             " LineMode\n", ""},
    Case{"a value at the line end carries no line end", {"-v", "users"},
         {{"users", "bob 5 -nBob\r\nann 5 -n\r\ncy 5 -n\neve 5 -hX\r"}}, 0,
         "bob\tThu Jan  1 00:00:05 1970 Name=Bob\nann\tThu Jan  1 00:00:05 1970\n"
         "cy\tThu Jan  1 00:00:05 1970\neve\tThu Jan  1 00:00:05 1970 Hbbs=X\n", ""},
    Case{"a read error is reported", {"/proc/self/mem"}, {}, 5, "",
         "/proc/self/mem: Input/output error\n"},
    Case{"a write error is reported", {"users"}, {{"users", "a 0\n"}}, 28, "",
         "seenlist: standard output: No space left on device\n", "UTC", {}, "/dev/full"},
    Case{"a directory argument is a name", {"alice"}, {{"users.dat", dflt}}, 0,
         "alice\t" + nov14 + "\nALICE\t" + jul22 + "\n", "", "UTC", {"alice"}},
    Case{"a default path that is a directory", {}, {}, 21, "", "users.dat: Is a directory\n",
         "UTC", {"users.dat"}},
    Case{.label = "a closed standard output is reported", .args = {"users"},
         .files = {{"users", dflt}}, .status = 9,
         .err = "seenlist: standard output: Bad file descriptor\n", .closed_fd = 1},
    Case{"control characters go to a file as they are", {"-v", "users"},
         {{"users", "\x1b]0;owned\x07\x7f\xc2\x9b\\ 0 -n\x1b[2J\0\r\x01 X\r\n"s}}, 0,
         "\x1b]0;owned\x07\x7f\xc2\x9b\\\t" + never + " Name=\x1b[2J\0\r\x01 Xpert\n"s, ""}
), case_name<Case>);

// Compared to the byte in two places: alone on standard output with status 0 for --help, and on
// standard error behind the complaint with status 22 for misuse. A change to the program's help
// text has to be made here too.
const std::string usage =
    "usage: seenlist [-v] [--sort] [--iso] [--before DAYS] [--since DAYS]\n"
    "                [user-file] [name ...]\n"
    "       seenlist --help\n"
    "       seenlist --version\n"
    "  -v             follow each time with the record's settings in words\n"
    "  --sort         list the users most recently seen first\n"
    "  --iso          show times as 2023-11-15T01:13:20+01:00\n"
    "  --before DAYS  list only the users not seen for DAYS days, and those never seen\n"
    "  --since DAYS   list only the users seen in the last DAYS days\n"
    "  --             end the options: the next argument is tried as the user file\n"
    "  --help         write this text and exit\n"
    "  --version      write the version and exit\n";
// Written to standard output with status 0. When both --version and --help are given, the first
// one decides, so the tables expect either this text or the usage, not both.
const std::string version = "seenlist (hostutils) 1.0\n"
                            "Copyright (c) 2026 The hostutils authors; ISC licence.\n";
// The records of dflt under --sort: 1700000000 before 1690000000, and the zero time of Bob at the
// end although it stands second in the file.
const std::string sorted = "alice\t" + nov14 + "\nALICE\t" + jul22 + "\nBob\t" + never + "\n";
// The same records with --iso alone, so they keep the order of the file. A time of zero is shown
// by the same words as in the ctime form.
const std::string iso = "alice\t2023-11-14T22:13:20+00:00\nBob\t" + never +
                        "\nALICE\t2023-07-22T04:26:40+00:00\n";

// Options are read where -v is: before the file, and after it up to the
// first name.
INSTANTIATE_TEST_SUITE_P(Options, Seenlist, ::testing::Values(
    Case{"sort before the file", {"--sort", "users"}, {{"users", dflt}}, 0, sorted, ""},
    Case{"sort after the file", {"users", "--sort"}, {{"users", dflt}}, 0, sorted, ""},
    Case{"iso before the file", {"--iso", "users"}, {{"users", dflt}}, 0, iso, ""},
    Case{"iso after the file", {"users", "--iso"}, {{"users", dflt}}, 0, iso, ""},
    Case{"sort and iso with -v mixed in and names", {"--iso", "-v", "users", "--sort", "alice"},
         {{"users", dflt}}, 0,
         "alice\t2023-11-14T22:13:20+00:00 LineMode\nALICE\t2023-07-22T04:26:40+00:00 ReplyTo\n",
         ""},
    Case{"an option after the first name is a name", {"bob", "--sort", "-v"},
         {{"users.dat", dflt + "--sort 1700000000 X\n"}}, 0,
         "Bob\t" + never + "\n--sort\t" + nov14 + "\n", ""},
    Case{"-- before a file named --sort", {"-v", "--", "--sort"},
         {{"users.dat", dflt}, {"--sort", "zed 0 X\namy 1700000000 P\n"}}, 0,
         "zed\t" + never + " Xpert\namy\t" + nov14 + " LineMode\n", ""},
    Case{"-- before a name", {"--", "--iso"}, {{"users.dat", dflt + "--iso 0\n"}}, 0,
         "--iso\t" + never + "\n", ""},
    Case{"-- after the file ends the options", {"users", "--", "-v", "--sort"},
         {{"users", "-v 0 X\n--sort 0 X\nb 0 X\n"}}, 0,
         "-v\t" + never + "\n--sort\t" + never + "\n", ""},
    Case{"an unknown option", {"--verbose", "users"}, {{"users", dflt}}, 22, "",
         "seenlist: --verbose: unknown option\n" + usage},
    Case{"an unknown option after the file", {"users", "-v", "--sorted"}, {{"users", dflt}}, 22,
         "", "seenlist: --sorted: unknown option\n" + usage},
    Case{"help reads no file", {"--help"}, {}, 0, usage, ""},
    Case{"help after the file and before names", {"-v", "users", "--help", "bob"},
         {{"users", dflt}}, 0, usage, ""},
    Case{"the first of help and version wins", {"--version", "--help"}, {}, 0, version, ""},
    Case{"version after other options", {"--sort", "-v", "--version", "--bogus"}, {}, 0,
         version, ""},
    Case{"an unknown option before help", {"--bogus", "--help"}, {}, 22, "",
         "seenlist: --bogus: unknown option\n" + usage},
    Case{"help before an unknown option", {"--help", "--bogus"}, {}, 0, usage, ""},
    Case{"help after a name is a name", {"bob", "--help"}, {{"users.dat", dflt}}, 0,
         "Bob\t" + never + "\n", ""},
    Case{"help to a full standard output", {"--help"}, {}, 28, "",
         "seenlist: standard output: No space left on device\n", "UTC", {}, "/dev/full"}
), case_name<Case>);

// Two pairs of equal times, 300 and 100, test that ties keep their order. Zero, a number past 64
// bits and an empty time are three ways to have no time, and -50 is a real time before the epoch
// that must still come ahead of them. The names "c" and "C" let one name argument select two
// records.
const std::string by_time = "a 100 P\nb 0\nc 300\nd 99999999999999999999\ne 100\nf 300\n"
                            "g \nh -50 X\nC 200\n";

// Enough records for a sort to reorder equal times if it could: each of
// three times in turn, and a zero time now and then.
Case many_equal_times() {
    // Indexed by the time less one, since a time of zero has no entry here and is shown as never.
    const char* const shown[] = {"Thu Jan  1 00:00:01 1970", "Thu Jan  1 00:00:02 1970",
                                 "Thu Jan  1 00:00:03 1970"};
    std::string users;
    // One string for each time from 0 to 3, which hides the file-level by_time inside this
    // function. Lines are appended as the records are made, so each string is already in file
    // order, and the expected listing needs no sort of its own.
    std::string by_time[4];
    for (int i = 0; i < 200; ++i) {
        // Records 0 to 3 get the times 0, 2, 3 and 1, record 7 gets 0 and record 8 gets 3. Equal
        // times are thus spread through the file, and a sort that is not stable has many chances
        // to swap them.
        const int t = i % 7 == 0 ? 0 : i % 3 + 1;
        // The number makes each name unique, so two records of equal time that changed places show
        // up as a difference in the output.
        const std::string name = std::string("n").append(std::to_string(i));
        users += name + " " + std::to_string(t) + "\n";
        by_time[t] += name + "\t" + (t == 0 ? never : shown[t - 1]) + "\n";
    }
    // Joined from the greatest time down to 1, with the records without a time last, which is the
    // order --sort promises.
    return Case{"equal times among many keep the order of the file", {"--sort", "users"},
                {{"users", users}}, 0, by_time[3] + by_time[2] + by_time[1] + by_time[0], ""};
}

// From by_time the order is c and f at 300, C at 200, a and e at 100, h at -50, and then b, d and
// g. The last three differ in what they show, "(invalid time)" against never, but rank as equal
// and so stay in file order. Names filter the records and do not set their order: the arguments "c
// h b A" still give c, C, a, h, b.
INSTANTIATE_TEST_SUITE_P(Sort, Seenlist, ::testing::Values(
    Case{"most recent first, equal times in file order, no time last", {"--sort", "users"},
         {{"users", by_time}}, 0,
         "c\tThu Jan  1 00:05:00 1970\nf\tThu Jan  1 00:05:00 1970\n"
         "C\tThu Jan  1 00:03:20 1970\na\tThu Jan  1 00:01:40 1970\n"
         "e\tThu Jan  1 00:01:40 1970\nh\tWed Dec 31 23:59:10 1969\n"
         "b\t" + never + "\nd\t(invalid time)\ng\t" + never + "\n", ""},
    Case{"after the name filter, with settings", {"--sort", "-v", "users", "c", "h", "b", "A"},
         {{"users", by_time}}, 0,
         "c\tThu Jan  1 00:05:00 1970\nC\tThu Jan  1 00:03:20 1970\n"
         "a\tThu Jan  1 00:01:40 1970 LineMode\nh\tWed Dec 31 23:59:10 1969 Xpert\n"
         "b\t" + never + "\n", ""},
    Case{"with iso times", {"--sort", "--iso", "users", "d", "f", "h"}, {{"users", by_time}}, 0,
         "f\t1970-01-01T00:05:00+00:00\nh\t1969-12-31T23:59:10+00:00\nd\t(invalid time)\n", ""},
    Case{"in another zone the order is the same", {"--sort", "users"},
         {{"users", dflt}}, 0,
         "alice\tTue Nov 14 17:13:20 2023\nALICE\tSat Jul 22 00:26:40 2023\nBob\t" + never + "\n",
         "", "America/New_York"},
    many_equal_times(),
    Case{"CR LF lines, a value at each line end", {"--sort", "-v", "users"},
         {{"users", "a 5 -nAnn\r\nb 6 -nBob\r\nc\r\n"}}, 0,
         "b\tThu Jan  1 00:00:06 1970 Name=Bob\na\tThu Jan  1 00:00:05 1970 Name=Ann\n", ""},
    Case{"nothing to sort", {"--sort", "users", "zoe"}, {{"users", by_time}}, 1, "", ""},
    Case{"a sorted listing to a full standard output", {"--sort", "users"}, {{"users", dflt}}, 28,
         "", "seenlist: standard output: No space left on device\n", "UTC", {}, "/dev/full"},
    Case{.label = "names escaped on a terminal", .args = {"--sort", "-v", "users"},
         .files = {{"users", "a\x1b 5 -n\x07\nb 6\n"}},
         .out = "b\tThu Jan  1 00:00:06 1970\na\\x1b\tThu Jan  1 00:00:05 1970 Name=\\x07\n",
         .terminal = true}
), case_name<Case>);

// A sorted listing long enough for its kept lines to grow many times, with
// one line longer than the output buffer and times before 1970 and after
// 2038, holds the lines of the unsorted listing, most recent first, those of
// equal times and those without a time in the order of the file.
TEST(SeenlistSort, ManyRecordsAndALongLineComeOutInOrder) {
    TempDir dir;
    std::string users;
    // Runs parallel to the records: entry i is the time of record i, and later of line i of the
    // unsorted listing.
    std::vector<std::int64_t> times;
    // A fixed start makes the times the same on each run, so a failure can be repeated.
    std::uint64_t seed = 1;
    for (int i = 0; i < 60000; ++i) {
        // Unsigned arithmetic wraps modulo 2 to the 64th by the rules of the language, which the
        // generator depends on; with a signed type the overflow would be undefined.
        seed = seed * 6364136223846793005U + 1442695040888963407U;
        // 3,000 times from 1653 to 2286, each about 20 times over.
        const auto t =
            i % 11 == 0 ? 0 : static_cast<std::int64_t>(seed >> 33) % 3000 * 6666667 - 10000000000;
        times.push_back(t);
        users.append("u").append(std::to_string(i)).append(" ").append(std::to_string(t));
        users.append(" X");
        // One record gets a value of 3145728 characters. Its index is no multiple of 11, so it has
        // a time and must be moved by the sort with its whole length.
        if (i == 30000)
            users.append(" -n").append(std::size_t{3} << 20, 'z');
        users.append("\n");
    }
    const std::string path = dir.write("users", users);
    const std::vector<std::string> env = {"TZ=UTC"};
    // The unsorted listing supplies the lines of the expected result, so this test checks the
    // order and completeness of a sort, while the form of the lines is left to the tables above.
    const auto listed = run({SEENLIST_TEST_BINARY, {"-v", path}, env, dir.path(), {}});
    const auto sorted = run({SEENLIST_TEST_BINARY, {"--sort", "-v", path}, env, dir.path(), {}});

    std::vector<std::string> lines;
    for (std::size_t begin = 0; begin < listed.out.size();) {
        // The position after the line feed, so each piece keeps its line end and the pieces can be
        // joined again without adding anything.
        const std::size_t end = listed.out.find('\n', begin) + 1;
        lines.push_back(listed.out.substr(begin, end - begin));
        begin = end;
    }
    // This has to stop the test: the indices below run over times, and with fewer lines than
    // records lines[i] would reach past the end of the vector.
    ASSERT_EQ(lines.size(), times.size());
    // Sorting indices instead of lines avoids moving the long line about, and lets the comparison
    // look up the time of each record.
    std::vector<std::size_t> order(times.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    // A record without a time goes after any that has one, and two without are equal, because
    // neither is then less than the other. stable_sort needs such a strict ordering, and keeps
    // equal records in file order.
    std::stable_sort(order.begin(), order.end(), [&times](std::size_t a, std::size_t b) {
        return times[b] == 0 ? times[a] != 0 : times[a] != 0 && times[a] > times[b];
    });
    std::string expected;
    for (const std::size_t i : order)
        expected += lines[i];
    EXPECT_EQ(sorted.status, 0);
    EXPECT_EQ(sorted.err, "");
    // The sizes are compared separately because the check of the contents below gives only true or
    // false: printing two strings of more than three megabytes would bury the result.
    EXPECT_EQ(sorted.out.size(), expected.size());
    EXPECT_TRUE(sorted.out == expected);
}

// The ISO form in cases that a reader can check by hand; the zones at large
// are checked against Python below.
INSTANTIATE_TEST_SUITE_P(Iso, Seenlist, ::testing::Values(
    Case{"around the epoch", {"--iso", "users"}, {{"users", "a -1\nb 1\nc 0\n"}}, 0,
         "a\t1969-12-31T23:59:59+00:00\nb\t1970-01-01T00:00:01+00:00\nc\t" + never + "\n", ""},
    Case{"the years 0000 to 9999 and no others", {"--iso", "users"},
         {{"users", "a -62167219200\nb -62167219201\nc 253402300799\nd 253402300800\n"}}, 0,
         "a\t0000-01-01T00:00:00+00:00\nb\t(invalid time)\nc\t9999-12-31T23:59:59+00:00\n"
         "d\t(invalid time)\n", ""},
    Case{"a year that ctime shows is past the form", {"users", "--iso", "-v"},
         {{"users", "a 99999999999999999999 X\nb 253402300800 X\n"}}, 0,
         "a\t(invalid time) Xpert\nb\t(invalid time) Xpert\n", ""},
    Case{"half an hour east", {"--iso", "users"}, {{"users", "a 1700000000\n"}}, 0,
         "a\t2023-11-15T03:43:20+05:30\n", "", "Asia/Kolkata"},
    Case{"local mean time east, cut to the minute", {"--iso", "users"},
         {{"users", "a -3000000000\n"}}, 0, "a\t1874-12-07T19:33:00+00:53\n", "",
         "Europe/Berlin"},
    Case{"local mean time west, cut to the minute", {"--iso", "users"},
         {{"users", "a -3000000000\n"}}, 0, "a\t1874-12-07T13:44:00-04:56\n", "",
         "America/New_York"},
    Case{"local mean time cut to the minute back into the year before", {"--iso", "users"},
         {{"users", "a -2840143998\n"}}, 0, "a\t1879-12-31T23:59:42+00:53\n", "",
         "Europe/Berlin"},
    Case{.label = "values escaped on a terminal", .args = {"--iso", "-v", "users"},
         .files = {{"users", "a\x7f 0 -h\x1b\n"}},
         .out = "a\\x7f\t" + never + " Hbbs=\\x1b\n", .terminal = true}
), case_name<Case>);

// Standard output on a terminal: the control characters of names and values
// are shown escaped, everything else as it is.
INSTANTIATE_TEST_SUITE_P(Terminal, Seenlist, ::testing::Values(
    Case{.label = "a name that would set the window title", .args = {"users"},
         .files = {{"users", "\x1b]0;owned\x07 1700000000\n"}},
         .out = "\\x1b]0;owned\\x07\t" + nov14 + "\n", .terminal = true},
    Case{.label = "colours, bell and delete in values", .args = {"-v", "users"},
         .files = {{"users", "u 0 -n\x1b[31mRed\x1b[0m -h\x07\x7f X\n"}},
         .out = "u\t" + never + " Name=\\x1b[31mRed\\x1b[0m Hbbs=\\x07\\x7f Xpert\n",
         .terminal = true},
    Case{.label = "every C0 control but tab", .args = {"users"},
         .files = {{"users", "\0\x01\x08\t\x0b\x0c\r\x1a\x1f 0\n"s}},
         .out = "\\x00\\x01\\x08\t\\x0b\\x0c\\x0d\\x1a\\x1f\t" + never + "\n",
         .terminal = true},
    Case{.label = "C1 controls in UTF-8 and their neighbours", .args = {"-v", "users"},
         .files = {{"users", "c\xc2\x80\xc2\x9b" "2J\xc2\x9f 0 -n\xc2\x7f\xc2\xa0\xc3\x80\xc2 -h\xc2\n"}},
         .out = "c\\xc2\\x80\\xc2\\x9b2J\\xc2\\x9f\t" + never +
                " Name=\xc2\\x7f\xc2\xa0\xc3\x80\xc2 Hbbs=\xc2\n",
         .terminal = true},
    Case{.label = "bytes beside the C1 controls and the backslash", .args = {"-v", "users"},
         .files = {{"users", "~\x80\x9f\xc1\x9b\xc2\xc2\x9b\\\x1f 0 -n\xc2\\\xc2\xc2\x80\x20\n"}},
         .out = "~\x80\x9f\xc1\x9b\xc2\\xc2\\x9b\\\\\\x1f\t" + never +
                " Name=\xc2\\\\\xc2\\xc2\\x80\n",
         .terminal = true},
    Case{.label = "ordinary UTF-8 and tabs are unchanged", .args = {"-v", "users", "j\xc3\xbcrgen"},
         .files = {{"users", "J\xc3\xbcrgen 1700000000 -nJ\xc3\xbcrgen\tM\xc3\xbcller M5\n"}},
         .out = "J\xc3\xbcrgen\t" + nov14 + " Name=J\xc3\xbcrgen\tM\xc3\xbcller More=5\n",
         .terminal = true},
    Case{.label = "a backslash is doubled", .args = {"-v", "users"},
         .files = {{"users", "a\\x1b 0 -n\\\\\n"}},
         .out = "a\\\\x1b\t" + never + " Name=\\\\\\\\\n", .terminal = true},
    Case{.label = "the line end is no part of a value", .args = {"-v", "users"},
         .files = {{"users", "u 0 -nBob\r\nv\r 0\r\n"}},
         .out = "u\t" + never + " Name=Bob\nv\\x0d\t" + never + "\n", .terminal = true}
), case_name<Case>);

// clang-format on

// The local time and offset of each moment as Python's zoneinfo, which
// reads the zone files itself, has them. An offset with seconds is cut to
// whole minutes toward zero, and the time shown is the moment at that offset.
const char iso_oracle[] = R"(import sys
from datetime import datetime, timedelta, timezone
from zoneinfo import ZoneInfo
zone = ZoneInfo(sys.argv[1])
for line in open(sys.argv[2]):
    name, t = line.split()
    t = int(t)
    minutes = int(datetime.fromtimestamp(t, zone).utcoffset().total_seconds() / 60)
    shown = datetime.fromtimestamp(t, timezone.utc) + timedelta(minutes=minutes)
    sign = "-" if minutes < 0 else "+"
    m = abs(minutes)
    print(f"{name}\t{shown:%Y-%m-%dT%H:%M:%S}{sign}{m // 60:02}:{m % 60:02}")
)";

// Moments at which a zone of the table changes its offset, and the hour
// around each is listed.
const std::int64_t changes[] = {
    1711846800, 1729990800, // Europe/Berlin, 2024
    1710054000, 1730613600, // America/New_York, 2024
    1712415600, 1728142200, // Australia/Lord_Howe, 2024, by half an hour
    -891581400, -764145000, // Asia/Kolkata, 1941 and 1945
};
// None of these may be 0, nor may a listed change: the program shows a zero time as never seen,
// where Python prints the first moment of 1970. The last moment lies in 1874, when Berlin and New
// York still kept local mean time, so it tests an offset with seconds.
const std::int64_t ordinary[] = {1700000000, 1690000000, 86400, -1, -86400 * 365 * 30, -3000000000};

// The parameter is the name of a zone, given to Python as an argument and to the program as TZ.
class IsoZone : public ::testing::TestWithParam<std::string> {};

// Both programs read the same users file in the same directory, and their whole outputs are
// compared, so the records must appear in the same order and form. Each zone gets the changes of
// the other zones too, which are ordinary moments to it.
TEST_P(IsoZone, MatchesPython) {
    TempDir dir;
    // The child gets only the environment listed in its Invocation, so without this the shell
    // might not find a python3 that the caller's PATH holds. getenv returns null for a missing
    // variable, and a std::string must not be built from null.
    const std::string path = "PATH=" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "");
    // The script text becomes part of a shell command, so callers quote what the shell must not
    // split. With exec Python takes the place of the shell, and its exit status is the one that
    // run() reports.
    const auto python = [&](const std::string& script) {
        return run(Invocation{"/bin/sh", {"-c", "exec python3 " + script}, {path}, dir.path(), {}});
    };
    // The import fails where Python is too old to have zoneinfo, and the shell fails where there
    // is no python3 at all; both end with a status other than 0 and skip the test instead of
    // failing it.
    if (python("-c 'import zoneinfo'").status != 0)
        GTEST_SKIP() << "python3 with zoneinfo not found: the ISO times are not checked";
    std::string users;
    std::size_t n = 0;
    // Numbers the records u0, u1 and so on, so a line that differs names the moment at fault.
    const auto add = [&](std::int64_t t) {
        users.append("u")
            .append(std::to_string(n++))
            .append(" ")
            .append(std::to_string(t))
            .append("\n");
    };
    for (const std::int64_t t : ordinary)
        add(t);
    // For Berlin's change at 1711846800 the second before is 01:59:59+01:00 and the change itself
    // is 03:00:00+02:00, so being wrong by one second at the boundary shows. With the ordinary
    // moments this makes 62 records.
    for (const std::int64_t change : changes)
        for (const std::int64_t d : {-3600, -1800, -1, 0, 1, 1800, 3599})
            add(change + d);
    dir.write("users", users);
    dir.write("oracle.py", iso_oracle);
    const auto expected = python("oracle.py '" + GetParam() + "' users");
    // An empty or partial output from a failed script must not serve as the expected text, so the
    // test ends here and shows what Python wrote to standard error.
    ASSERT_EQ(expected.status, 0) << expected.err;
    const auto o = run(
        Invocation{SEENLIST_TEST_BINARY, {"--iso", "users"}, {"TZ=" + GetParam()}, dir.path(), {}});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, expected.out);
    EXPECT_EQ(o.err, "");
}

// The parameters are plain strings with no label, so case_name does not accept them, and the
// lambda makes the names. It replaces the slash, which GoogleTest does not allow in a test name.
INSTANTIATE_TEST_SUITE_P(Zones, IsoZone,
                         ::testing::Values("Europe/Berlin", "America/New_York", "Asia/Kolkata",
                                           "Australia/Lord_Howe", "UTC"),
                         [](const auto& info) { return testing_support::test_name(info.param); });

// Comes after the option and the value as given, as in "seenlist: --before -1: not a number of
// days". The greatest value taken is 106751991167300: times 86400 it is 9223372036854720000, which
// still fits in a signed 64-bit number, while one day more gives 9223372036854806400, which does
// not.
const std::string not_days = ": not a number of days\n" + usage;

// A wrong number of days is misuse, found before any file is read: reading
// /proc/self/mem would fail.
// clang-format off
INSTANTIATE_TEST_SUITE_P(Days, Seenlist, ::testing::Values(
    Case{"a negative number of days", {"--before", "-1", "users"}, {{"users", dflt}}, 22, "",
         "seenlist: --before -1" + not_days},
    Case{"a fraction of a day", {"users", "--since", "1.5"}, {{"users", dflt}}, 22, "",
         "seenlist: --since 1.5" + not_days},
    Case{"a word for days", {"--before=x", "users"}, {{"users", dflt}}, 22, "",
         "seenlist: --before x" + not_days},
    Case{"no days after the equals sign", {"--since=", "users"}, {{"users", dflt}}, 22, "",
         "seenlist: --since " + not_days},
    Case{"an empty argument for days", {"--before", "", "users"}, {{"users", dflt}}, 22, "",
         "seenlist: --before " + not_days},
    Case{"a sign before the days", {"--since", "+1", "users"}, {{"users", dflt}}, 22, "",
         "seenlist: --since +1" + not_days},
    Case{"more days than a time can span", {"--before", "106751991167301"}, {{"users.dat", dflt}},
         22, "", "seenlist: --before 106751991167301" + not_days},
    Case{"days past every integer", {"--since=99999999999999999999"}, {{"users.dat", dflt}}, 22,
         "", "seenlist: --since 99999999999999999999" + not_days},
    Case{"the most days a time can span", {"--before", "106751991167300", "users"},
         {{"users", dflt}}, 0, "Bob\t" + never + "\n", ""},
    Case{"no file is read after wrong days", {"/proc/self/mem", "--before", "x"}, {}, 22, "",
         "seenlist: --before x" + not_days},
    Case{"days missing at the end", {"users", "--since"}, {{"users", dflt}}, 22, "",
         "seenlist: --since: needs a number of days\n" + usage},
    Case{"the next argument is the days, whatever it is", {"--before", "--help"}, {}, 22, "",
         "seenlist: --before --help" + not_days},
    Case{"wrong days before help", {"--since", "x", "--help"}, {}, 22, "",
         "seenlist: --since x" + not_days},
    Case{"help before wrong days", {"--help", "--since", "x"}, {}, 0, usage, ""},
    Case{"an option without a value takes no equals sign", {"--sort=yes", "users"},
         {{"users", dflt}}, 22, "", "seenlist: --sort=yes: takes no argument\n" + usage},
    Case{"days after the first name are names", {"bob", "--before", "1"},
         {{"users.dat", dflt + "--before 0\n1 0\n"}}, 0,
         "Bob\t" + never + "\n--before\t" + never + "\n1\t" + never + "\n", ""},
    Case{"--before and --since after -- are the file and names", {"--", "--before", "1"},
         {{"--before", "1 0\n2 0\n"}}, 0, "1\t" + never + "\n", ""}
), case_name<Case>);
// clang-format on

// The records of a user file at times around the boundaries of one day and of
// none before now, each far enough from its boundary that the second or two
// between making the file and the program reading the time cannot move it
// across; never seen, a time that cannot be shown, and a time to come.
struct AroundNow {
    // Also the key by which PeriodCase::listed refers to a record.
    std::string name;
    std::int64_t seconds_ago; // 0: the time is `time` instead
    // When it is not empty it is written to the file as it stands and seconds_ago is ignored,
    // which allows times that no calculation from now could give.
    std::string time = {};
};
// The two edge records lie 120 seconds to either side of one day ago, and a negative number of
// seconds is a time to come. "ancient" is -5, a true time before the epoch, and must not be
// treated as one never seen.
const AroundNow around_now[] = {
    {"old", 86400 + 3600},
    {"Edge_old", 86400 + 120},
    {"edge_new", 86400 - 120},
    {"recent", 120},
    {"soon", -120},
    {"future", -86400 * 30},
    {"never", 0, "0"},
    {"invalid", 0, "99999999999999999999"},
    {"ancient", 0, "-5"},
};

// Names what must remain of the around_now records under some options. An expected order is not
// needed, since the test takes the order from a listing made without the days.
struct PeriodCase {
    std::string label;
    std::vector<std::string> args; // before the user file
    std::set<std::string> listed;  // the names of the records listed
    // Given to the program after the user file, where they select records by name without regard
    // to case.
    std::vector<std::string> names = {};
};

// Tests instantiated from this fixture belong to a suite with the prefix "Days/", so GoogleTest
// keeps them apart from the plain tests below that use the same suite name.
class SeenlistPeriod : public ::testing::TestWithParam<PeriodCase> {};

// The listing with the days must be the listing without them, with the same
// other options, less the lines of the records left out.
TEST_P(SeenlistPeriod, ListsTheRecordsOfThePeriod) {
    const PeriodCase& c = GetParam();
    TempDir dir;
    // Read once, so all records are placed from one moment. The program reads its own clock a
    // little later, which the margins in around_now absorb.
    const std::int64_t now = std::time(nullptr);
    std::string users;
    for (const AroundNow& r : around_now)
        users += r.name + " " + (r.time.empty() ? std::to_string(now - r.seconds_ago) : r.time) +
                 " X -nName\n";
    dir.write("users", users);
    std::vector<std::string> other; // the options other than the days
    // Copies the options but drops the days in both spellings: for "--before 1" the inner step
    // also passes over the value, while "--before=1" is a single argument. From "--sort -v
    // --before 1" there remains "--sort -v".
    for (std::size_t i = 0; i < c.args.size(); ++i) {
        if (c.args[i] == "--before" || c.args[i] == "--since")
            ++i;
        else if (!c.args[i].starts_with("--before=") && !c.args[i].starts_with("--since="))
            other.push_back(c.args[i]);
    }
    // Puts the user file after the options and the names after the file, because an option that
    // follows a name is read as a name. The arguments are taken by value, so neither caller's list
    // is changed.
    const auto with = [&c](std::vector<std::string> args) {
        args.emplace_back("users");
        args.insert(args.end(), c.names.begin(), c.names.end());
        return args;
    };
    const auto all = run({SEENLIST_TEST_BINARY, with(other), {"TZ=UTC"}, dir.path(), {}});
    const auto o = run({SEENLIST_TEST_BINARY, with(c.args), {"TZ=UTC"}, dir.path(), {}});
    std::string expected;
    for (std::size_t begin = 0; begin < all.out.size();) {
        const std::size_t end = all.out.find('\n', begin) + 1;
        const std::string line = all.out.substr(begin, end - begin);
        // The name of a record ends at the first tab of its line. Lines are kept in the order of
        // the full listing, so with --sort the expected text is sorted as well.
        if (c.listed.count(line.substr(0, line.find('\t'))) != 0)
            expected += line;
        begin = end;
    }
    EXPECT_EQ(o.out, expected);
    // The comparison above cannot notice a name that is missing from the full listing as well,
    // since the expected text is made from that listing. Counting the lines against the set does
    // notice it.
    EXPECT_EQ(std::count(o.out.begin(), o.out.end(), '\n'), c.listed.size());
    // A period that leaves no record ends like names that match nothing, with status 1 and no
    // message.
    EXPECT_EQ(o.status, c.listed.empty() ? 1 : 0);
    EXPECT_EQ(o.err, "");
}

// The records without a time. Any --before lists them, however many days it names, and --since
// never does, so with the greatest number of days only they remain before it.
const std::set<std::string> untimed = {"never", "invalid"};

// clang-format off
INSTANTIATE_TEST_SUITE_P(Days, SeenlistPeriod, ::testing::Values(
    PeriodCase{"before a day", {"--before", "1"},
               {"old", "Edge_old", "ancient", "never", "invalid"}},
    PeriodCase{"since a day", {"--since=1"},
               {"edge_new", "recent", "soon", "future"}},
    PeriodCase{"before no days", {"--before=0"},
               {"old", "Edge_old", "edge_new", "recent", "ancient", "never", "invalid"}},
    PeriodCase{"since no days", {"--since", "0"}, {"soon", "future"}},
    PeriodCase{"between a day and a year", {"--since", "365", "--before", "1"},
               {"old", "Edge_old"}},
    PeriodCase{"a period with nothing in it", {"--since", "1", "--before", "1"}, {}},
    PeriodCase{"the last of each option counts", {"--before", "0", "--before", "1"},
               {"old", "Edge_old", "ancient", "never", "invalid"}},
    PeriodCase{"with names", {"--before", "1"}, {"Edge_old", "never"}, {"edge_OLD", "never"}},
    PeriodCase{"sorted, with settings", {"--sort", "-v", "--before", "1"},
               {"old", "Edge_old", "ancient", "never", "invalid"}},
    PeriodCase{"sorted, since", {"--since", "1", "--sort"},
               {"edge_new", "recent", "soon", "future"}},
    PeriodCase{"iso, before", {"--iso", "--before", "1"},
               {"old", "Edge_old", "ancient", "never", "invalid"}},
    PeriodCase{"since ever", {"--since", "106751991167300"},
               {"old", "Edge_old", "edge_new", "recent", "soon", "future", "ancient"}},
    PeriodCase{"before ever", {"--before", "106751991167300"}, untimed}
), case_name<PeriodCase>);
// clang-format on

// The user file listed with the options at a fixed now: the names of the
// records listed, in order, and the count the listing returns.
std::vector<std::string> listed_at(const std::string& users, const seenlist::ListOptions& opts,
                                   std::int64_t now, long& selected) {
    // Calls list_users directly instead of starting the program, because only then can the test
    // choose the present time. The reader and writer work on plain descriptors, which this
    // function opens and closes.
    TempDir dir;
    const int in = open(dir.write("users", users).c_str(), O_RDONLY);
    const int out = open((dir.path() + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    hostutils::LineReader reader(in);
    hostutils::Writer writer(out);
    selected = seenlist::list_users(reader, writer, opts, now);
    // Must come before the output file is read back, since lines still in the writer's buffer
    // would be missing from it. A failed write shows here as well.
    EXPECT_TRUE(writer.flush());
    // Tells a complete listing from one cut short by a read error, which the names alone would not
    // show.
    EXPECT_EQ(reader.error(), 0);
    close(in);
    close(out);
    std::vector<std::string> names;
    const std::string text = dir.read("out");
    // Takes the text before the first tab of each line and goes on after the line feed, so the
    // names come in the order listed and a repeated record would appear twice.
    for (std::size_t begin = 0; begin < text.size(); begin = text.find('\n', begin) + 1)
        names.push_back(text.substr(begin, text.find('\t', begin) - begin));
    return names;
}

// Each side of each boundary to the second, at a now that the command line
// cannot fix, and at the earliest now, 1970, where the most days before it
// lie before every time.
TEST(SeenlistPeriod, BoundariesToTheSecond) {
    // A fixed moment, so a record can lie exactly on a boundary; with the real clock it would have
    // moved on by the time the program looked.
    constexpr std::int64_t now = 1'700'000'000;
    const std::pair<std::string, std::int64_t> records[] = {
        {"past", now - 86401},
        {"day", now - 86400},
        {"within", now - 86399},
        {"second", now - 1},
        {"now", now},
        {"next", now + 1},
        {"never", 0},
        {"year10000", 253402300800},
    };
    std::string users;
    for (const auto& [name, time] : records)
        users += name + " " + std::to_string(time) + "\n";
    // Stands for an option that was not given, which differs from 0: zero days is a real period
    // that ends or begins at now.
    const std::optional<std::int64_t> none;
    // The two options divide the times without gap or overlap. The boundary second belongs to
    // --since: with one day, the record at now - 86400 is listed by since and not by before, and
    // with zero days the record at now likewise. When both are set a record must satisfy both, so
    // "never" drops out.
    const struct {
        std::optional<std::int64_t> before, since;
        bool iso;
        std::int64_t now;
        // Kept as a vector because the order counts: without sorting, the names must come as they
        // stand in the file.
        std::vector<std::string> listed;
    } cases[] = {
        {1, none, false, now, {"past", "never"}},
        {none, 1, false, now, {"day", "within", "second", "now", "next", "year10000"}},
        {0, none, false, now, {"past", "day", "within", "second", "never"}},
        {none, 0, false, now, {"now", "next", "year10000"}},
        {0, 1, false, now, {"day", "within", "second"}},
        // The ISO form cannot show the year 10000, but the period is a matter
        // of the time, not of the form that shows it.
        {1, none, true, now, {"past", "never"}},
        {none, 0, true, now, {"now", "next", "year10000"}},
        {seenlist::max_days, none, false, now, {"never"}},
        {none,
         seenlist::max_days,
         false,
         0,
         {"past", "day", "within", "second", "now", "next", "year10000"}},
        {1, none, false, 0, {"never"}},
    };
    for (const auto& c : cases) {
        // Made anew for each case, so no option of one case carries over to the next.
        seenlist::ListOptions opts;
        opts.before_days = c.before;
        opts.since_days = c.since;
        opts.iso = c.iso;
        long selected = 0;
        // In the message a missing option appears as -1, which no case uses as a number of days.
        EXPECT_EQ(listed_at(users, opts, c.now, selected), c.listed)
            << c.before.value_or(-1) << " " << c.since.value_or(-1) << " " << c.iso;
        // The count that list_users returns must agree with the lines it wrote.
        EXPECT_EQ(selected, static_cast<long>(c.listed.size()));
    }
}

// Through the command line, at the real now: whether --before or --since
// lists a record is a matter of its time alone, with or without --iso, which
// cannot show a year outside 0000-9999. The times lie at the edges of the
// ISO form's years (in Tokyo the year 10000 begins nine hours before it does
// in UTC), of the 32-bit times, of the local time, and of the numbers a time
// is read as. A record with no local time has no time, in either form.
TEST(SeenlistPeriod, TheFormOfTheTimeDecidesNothing) {
    // The flag splits the records in two, so each one is expected from exactly one of the options.
    // The records that count as having no time go to --before: zero, a number past 64 bits, and
    // values such as 4611686018427387904 that fit in 64 bits but whose year is beyond what struct
    // tm holds. int32max is still to come only until January 2038.
    const struct {
        std::string name, time;
        bool since; // listed by --since 1, not by --before 1
    } records[] = {
        {"zero", "0", false},
        {"one", "1", false},
        {"int32min", "-2147483648", false},
        {"int32max", "2147483647", true},
        {"int32over", "2147483648", true},
        {"year0", "-62167219200", false},
        {"year_minus1", "-62167219201", false},
        {"year9999end", "253402300799", true},
        {"year10000", "253402300800", true},
        {"far_past", "-62167219200000", false},
        {"far_future", "253402300800000", true},
        {"no_local_past", "-4611686018427387904", false},
        {"no_local_future", "4611686018427387904", false},
        {"int64min", "-9223372036854775808", false},
        {"int64max", "9223372036854775807", false},
        {"past_int64", "99999999999999999999", false},
    };
    std::string users;
    std::vector<std::string> since, before;
    for (const auto& r : records) {
        users += r.name + " " + r.time + "\n";
        (r.since ? since : before).push_back(r.name);
    }
    TempDir dir;
    dir.write("users", users);
    // The zone changes what the ISO form can show: 253402300799 is the last second of 9999 in UTC
    // but 08:59:59 on the first day of 10000 in Tokyo. The lists must stay the same for both.
    for (const std::string tz : {"UTC", "Asia/Tokyo"}) {
        for (const bool iso : {false, true}) {
            for (const std::string option : {"--since", "--before"}) {
                std::vector<std::string> args = {option, "1", "users"};
                // Goes in front because the option and its number must stay next to each other,
                // and anything after the file and a first name would be a name.
                if (iso)
                    args.insert(args.begin(), "--iso");
                const auto o = run({SEENLIST_TEST_BINARY, args, {"TZ=" + tz}, dir.path(), {}});
                std::vector<std::string> listed;
                for (std::size_t begin = 0; begin < o.out.size();
                     begin = o.out.find('\n', begin) + 1)
                    listed.push_back(o.out.substr(begin, o.out.find('\t', begin) - begin));
                EXPECT_EQ(o.status, 0);
                // Compared as vectors, so a record that is lost, repeated or out of file order
                // fails as well as one listed by the wrong option.
                EXPECT_EQ(listed, option == "--since" ? since : before)
                    << tz << (iso ? " --iso " : " ") << option;
            }
        }
    }
}

#if defined(__SANITIZE_ADDRESS__)
// GCC defines the macro tested above when it builds with AddressSanitizer. The answer is kept in a
// constant and not a macro, so the tests that use it are compiled in all builds.
constexpr bool address_sanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang answers through __has_feature, which is asked in an #if of its own: a compiler that lacks
// it could not parse the call even behind an && in the same condition.
constexpr bool address_sanitizer = true;
#else
constexpr bool address_sanitizer = false;
#endif
#else
// Taken by a compiler that has neither way to ask, where the memory tests then run.
constexpr bool address_sanitizer = false;
#endif

// A line longer than the memory the program may have is reported as a failure
// to read the user file, after the records before it; a sorted listing is
// then not written at all, since it would not be the whole answer.
TEST(SeenlistMemory, ALineTooLongForMemoryIsReported) {
    if (address_sanitizer)
        GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit allows";
    TempDir dir;
    // A gibibyte of NUL bytes with no line feed, in a sparse file.
    const std::string huge = dir.write("huge", "a 0\nb 1700000000\n");
    // Extending the file adds zero bytes, which a file system with sparse files does not store.
    // The first two lines stay in front, so the test also shows that records before the long line
    // are listed. Its 1073741824 bytes are far above the limit of 67108864 set below.
    std::filesystem::resize_file(huge, std::uintmax_t{1} << 30);
    // /dev/zero never ends and never yields a line feed, so it has no record before the failure.
    // The same huge file is used with and without --sort, because only the unsorted listing may
    // show the two records already read.
    const struct {
        std::string file;
        std::vector<std::string> options;
        std::string out;
    } cases[] = {
        {"/dev/zero", {}, ""},
        {huge, {}, "a\t" + never + "\nb\t" + nov14 + "\n"},
        {huge, {"--sort"}, ""},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.options;
        args.push_back(c.file);
        Invocation inv{SEENLIST_TEST_BINARY, args, {"TZ=UTC"}, dir.path(), {}};
        inv.memory_limit = std::size_t{64} << 20;
        const auto o = run(inv);
        EXPECT_EQ(o.status, 12) << c.file;
        EXPECT_EQ(o.out, c.out) << c.file;
        EXPECT_EQ(o.err, c.file + ": Cannot allocate memory\n") << c.file;
    }
}

// With --sort, records too many to keep in memory are reported like a line
// too long, and nothing is listed: the records kept so far, sorted, would
// look like the whole answer. Without the limit the same file is listed.
TEST(SeenlistMemory, RecordsTooManyToSortListNothing) {
    if (address_sanitizer)
        GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit allows";
    TempDir dir;
    // Each record is four bytes, so the file has only 16000000 bytes and no long line. What
    // exceeds the limit is the listing kept for sorting, not the reading.
    const std::size_t records = 4'000'000; // their lines take about 170 MB kept
    std::string bytes;
    for (std::size_t i = 0; i < records; ++i)
        bytes += i % 2 == 0 ? "a 1\n" : "b 2\n";
    const std::string path = dir.write("users", bytes);
    // The second set adds --before 0, which selects all these records because their times lie just
    // after the epoch, so the filter must not make the failure look like an empty listing.
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{"--sort"}, {"--sort", "--before", "0", "-v"}}) {
        std::vector<std::string> args = options;
        args.push_back(path);
        Invocation inv{SEENLIST_TEST_BINARY, args, {"TZ=UTC"}, dir.path(), {}};
        inv.memory_limit = std::size_t{64} << 20;
        const auto o = run(inv);
        EXPECT_EQ(o.status, 12);
        EXPECT_EQ(o.err, path + ": Cannot allocate memory\n");
        EXPECT_EQ(o.out, "");
    }
    // The name selects half the records. Each line has 27 characters, so 2000000 of them make
    // 54000000 bytes; comparing only the size avoids building that text a second time.
    const auto o = run({SEENLIST_TEST_BINARY, {"--sort", path, "b"}, {"TZ=UTC"}, dir.path(), {}});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out.size(), records / 2 * std::string("b\tThu Jan  1 00:00:02 1970\n").size());
}

// Under every address-space limit from too little for the program to start
// to enough, seenlist lists the example file as without a limit, or ends
// with status 12 and says that the memory ran out, having listed nothing:
// running out of memory never aborts it, wherever it happens. Below some
// limit the dynamic loader fails before the program runs (status 127).
TEST(SeenlistMemory, EveryAddressSpaceLimitEndsWithItsStatus) {
    if (address_sanitizer)
        GTEST_SKIP() << "AddressSanitizer reserves more address space than the limits allow";
    TempDir dir;
    // The macro has to expand to a string literal, since it is joined to the path by the adjacent
    // literal that follows.
    const std::string users = SOURCE_DIR "/examples/users.dat";
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{}, {"--sort", "-v"}, {"--iso"}}) {
        std::vector<std::string> args = options;
        args.push_back(users);
        Invocation inv{SEENLIST_TEST_BINARY, args, {"TZ=Europe/Berlin"}, dir.path(), {}};
        // Run while memory_limit is still 0, that is without a limit. The same Invocation is then
        // used again with only the limit changed, so any difference comes from the memory.
        const auto whole = run(inv);
        ASSERT_EQ(whole.status, 0);
        std::map<int, int> runs; // by status
        int last = -1;           // the status at the largest limit
        // Goes from 2400000 to exactly 10000000 in 381 runs for each set of options. The small
        // step makes the memory run out at many different points of the program.
        for (std::size_t limit = 2'400'000; limit <= 10'000'000; limit += 20'000) {
            inv.memory_limit = limit;
            const auto o = run(inv);
            ++runs[o.status];
            last = o.status;
            if (o.status == 0) {
                EXPECT_EQ(o.out, whole.out) << limit;
                EXPECT_EQ(o.err, "") << limit;
            } else if (o.status == 12) {
                EXPECT_EQ(o.out, "") << limit;
                // The message names the user file when memory ran out over reading it, and the
                // program otherwise; the test accepts both, since the limit alone does not tell
                // which will come first.
                EXPECT_TRUE(o.err == users + ": Cannot allocate memory\n" ||
                            o.err == "seenlist: Cannot allocate memory\n")
                    << limit << ": " << o.err;
            } else {
                // Any status other than 0 and 12 must be the loader's. A program that aborted
                // would give 128 plus the signal number and fail here, with the limit printed so
                // that the run can be repeated.
                EXPECT_EQ(o.status, 127) << limit << ": " << o.err;
                EXPECT_EQ(o.out, "") << limit;
            }
        }
        // The sweep reaches the program's own failures and ends past them.
        EXPECT_GT(runs[12], 0);
        // The run at the greatest limit must succeed. Otherwise the sweep would have ended too
        // early to compare a listing made near the edge with the one made without a limit.
        EXPECT_EQ(last, 0);
    }
}

} // namespace
