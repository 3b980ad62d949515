// seenlist through its command line: each case sets up a working directory
// (its "users.dat" is the default user file of the test build), runs the
// program there and compares status, standard output and standard error.
#include "runner.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

using testing_support::case_name;
using testing_support::Invocation;
using testing_support::run;
using testing_support::TempDir;
using namespace std::string_literals;

namespace {

struct Case {
    std::string label;
    std::vector<std::string> args = {};
    std::map<std::string, std::string> files = {}; // name -> contents, in the working directory
    int status = 0;
    std::string out = {};
    std::string err = {};
    std::string tz = "UTC";
    std::vector<std::string> dirs = {}; // directories to make in the working directory
    std::string stdout_path = {};       // empty: captured
    bool terminal = false;              // standard output on a terminal, captured
    int closed_fd = -1;                 // a standard descriptor the program starts without
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.label;
}

class Seenlist : public ::testing::TestWithParam<Case> {};

TEST_P(Seenlist, Run) {
    const Case& c = GetParam();
    TempDir dir;
    dir.populate(c.files, c.dirs);
    Invocation inv{SEENLIST_TEST_BINARY, c.args, {"TZ=" + c.tz}, dir.path(), c.stdout_path};
    inv.stdout_terminal = c.terminal;
    inv.closed_fd = c.closed_fd;
    const auto o = run(inv);
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(o.out, c.out);
    EXPECT_EQ(o.err, c.err);
}

const std::string nov14 = "Tue Nov 14 22:13:20 2023"; // 1700000000 in UTC
const std::string jul22 = "Sat Jul 22 04:26:40 2023"; // 1690000000 in UTC
const std::string never = "(never/disconnected)";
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
         "a\t(invalid time)\nb\t(invalid time)\n", ""}
), case_name<Case>);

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
    {"5 -nAnn Lee", " Name=Ann"},
    {"5 -nBob X", " Name=Bob Xpert"},
    {"5 - X -", " Xpert"},
    {"5 -xValue anprxcm", ""},
    {"5 AA", " AreaPrompt AreaPrompt"},
    {"5", ""},
};

std::vector<Case> settings_cases() {
    std::vector<Case> cases;
    for (const auto& [flags, words] : settings) {
        std::string time = flags.substr(0, flags.find(' '));
        std::string shown = time == "0" ? never
                            : time == "5" ? "Thu Jan  1 00:00:05 1970"
                                          : "Thu Jan  1 00:01:40 1970";
        cases.push_back(Case{"flags " + flags, {"-v", "users"}, {{"users", "u " + flags + "\n"}},
                             0, "u\t" + shown + words + "\n", ""});
    }
    cases.push_back(Case{"a negative time is an item that prints nothing", {"-v", "users"},
                         {{"users", "u -5 X\n"}}, 0, "u\tWed Dec 31 23:59:55 1969 Xpert\n", ""});
    cases.push_back(Case{"a minus sign before a zero time still begins a value", {"-v", "users"},
                         {{"users", "u -0M5 X\n"}}, 0, "u\t" + never + " Xpert\n", ""});
    cases.push_back(Case{"a setting right after the digits of a time", {"-v", "users"},
                         {{"users", "u +5M3 X\nv 5P\n"}}, 0,
                         "u\tThu Jan  1 00:00:05 1970 More=3 Xpert\n"
                         "v\tThu Jan  1 00:00:05 1970 LineMode\n", ""});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Settings, Seenlist, ::testing::ValuesIn(settings_cases()), case_name<Case>);

const std::string long_value(300, 'z');
const std::string long_name(300, 'n');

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
         "seenlist: stdout: No space left on device\n", "UTC", {}, "/dev/full"},
    Case{"a directory argument is a name", {"alice"}, {{"users.dat", dflt}}, 0,
         "alice\t" + nov14 + "\nALICE\t" + jul22 + "\n", "", "UTC", {"alice"}},
    Case{"a default path that is a directory", {}, {}, 21, "", "users.dat: Is a directory\n",
         "UTC", {"users.dat"}},
    Case{.label = "a closed standard output is reported", .args = {"users"},
         .files = {{"users", dflt}}, .status = 9,
         .err = "seenlist: stdout: Bad file descriptor\n", .closed_fd = 1},
    Case{"control characters go to a file as they are", {"-v", "users"},
         {{"users", "\x1b]0;owned\x07\x7f\xc2\x9b\\ 0 -n\x1b[2J\0\r\x01 X\r\n"s}}, 0,
         "\x1b]0;owned\x07\x7f\xc2\x9b\\\t" + never + " Name=\x1b[2J\0\r\x01 Xpert\n"s, ""}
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

#if defined(__SANITIZE_ADDRESS__)
constexpr bool address_sanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool address_sanitizer = true;
#else
constexpr bool address_sanitizer = false;
#endif
#else
constexpr bool address_sanitizer = false;
#endif

// A line longer than the memory the program may have is reported as a failure
// to read the user file, after the records before it.
TEST(SeenlistMemory, ALineTooLongForMemoryIsReported) {
    if (address_sanitizer)
        GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit allows";
    TempDir dir;
    // A gibibyte of NUL bytes with no line feed, in a sparse file.
    const std::string huge = dir.write("huge", "a 0\nb 1700000000\n");
    std::filesystem::resize_file(huge, std::uintmax_t{1} << 30);
    const struct {
        std::string file;
        std::string out;
    } cases[] = {
        {"/dev/zero", ""},
        {huge, "a\t" + never + "\nb\t" + nov14 + "\n"},
    };
    for (const auto& c : cases) {
        Invocation inv{SEENLIST_TEST_BINARY, {c.file}, {"TZ=UTC"}, dir.path(), {}};
        inv.memory_limit = std::size_t{64} << 20;
        const auto o = run(inv);
        EXPECT_EQ(o.status, 12) << c.file;
        EXPECT_EQ(o.out, c.out) << c.file;
        EXPECT_EQ(o.err, c.file + ": Cannot allocate memory\n") << c.file;
    }
}

} // namespace
