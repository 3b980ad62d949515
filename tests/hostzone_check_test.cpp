// The rules that the conversion and its check share, driven directly: the
// key of a name, which tells when two ways of writing it are one name, and
// the table's text in an output whose writer escapes it.
#include "convert.h"
#include "table.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace {

struct Names {
    std::string a;
    std::string b;
    std::string origin;
    std::string key_of_a;
    bool same;
};

void PrintTo(const Names& c, std::ostream* os) {
    *os << c.a << " " << c.b << " in " << c.origin;
}

class Keys : public ::testing::TestWithParam<Names> {};

// same_name(), compare_names() and name_key() tell one story: two names are
// one when their keys are equal, and are ordered as their keys are.
TEST_P(Keys, OfTwoNames) {
    const Names& c = GetParam();
    EXPECT_EQ(hostzone::name_key(c.a, c.origin), c.key_of_a);
    EXPECT_EQ(hostzone::same_name(c.a, c.b, c.origin), c.same);
    EXPECT_EQ(hostzone::same_name(c.b, c.a, c.origin), c.same);
    const int order = hostzone::compare_names(c.a, c.b, c.origin);
    const std::string key_of_b = hostzone::name_key(c.b, c.origin);
    EXPECT_EQ(order < 0, c.key_of_a < key_of_b);
    EXPECT_EQ(order == 0, c.same);
    EXPECT_EQ(hostzone::compare_names(c.b, c.a, c.origin), -order);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Names, Keys, ::testing::Values(
    Names{"gw", "gw.example.com", "example.com", "gw.example.com", true},
    Names{"GW", "gw.Example.COM.", "example.com", "gw.example.com", true},
    Names{"gw..", "gw.example.com", "example.com", "gw", false},
    Names{"gw", "gw.example.com", "", "gw", false},
    Names{"a.b", "A.B...", "", "a.b", true},
    Names{"net", "net", "net", "net.net", true},
    Names{"net", "net.", "net", "net.net", false},
    Names{"gw", "gwx", "example.com", "gw.example.com", false},
    Names{"gw", "gw-a.example.com", "example.com", "gw.example.com", false},
    Names{"a", "a.example.co", "example.com", "a.example.com", false},
    Names{"...", "", "", "", true}
), [](const ::testing::TestParamInfo<Names>& info) { return "case_" + std::to_string(info.index); });
// clang-format on

int memory_file(std::string_view bytes) {
    const int fd = memfd_create("table", MFD_CLOEXEC);
    EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    lseek(fd, 0, SEEK_SET);
    return fd;
}

std::string contents(int fd) {
    std::string bytes(static_cast<std::size_t>(lseek(fd, 0, SEEK_END)), '\0');
    EXPECT_EQ(pread(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    close(fd);
    return bytes;
}

// The records and reverse records of a table, written by writers that
// escape or not; the echo and reports are not looked at.
using Files = std::pair<std::string, std::string>; // the records, the reverse records

Files converted(std::string_view table, bool escapes, bool loadable) {
    const int hosts_fd = memory_file(table);
    const int records_fd = memory_file({});
    const int reverse_fd = memory_file({});
    const int messages_fd = memory_file({});
    hostzone::LineReader hosts(hosts_fd);
    std::vector<hostzone::Writer> records;
    records.emplace_back(records_fd, false, escapes);
    records.emplace_back(reverse_fd, false, escapes);
    hostzone::Writer messages(messages_fd);
    hostzone::ZoneOptions options;
    options.loadable = loadable;
    options.reverse = true;
    hostzone::convert(hosts, options, {records, messages, "t\x1b"});
    EXPECT_TRUE(records[0].flush() && records[1].flush() && messages.flush());
    close(hosts_fd);
    close(messages_fd);
    return {contents(records_fd), contents(reverse_fd)};
}

const std::string table = "# a bell\a and a CR\r\r\n\x1b[2J\n"
                          "10.0.0.1 a\x1b.example.net b\\.example.net # c\x01\r\n";

// Every piece of the table's text that an output gets, a copied line, a
// comment, a name or an address, goes through the writer's escaping: one
// that escapes shows its control bytes and backslashes as the echo does.
TEST(Conversion, AWriterThatEscapesGetsTheTableTextEscaped) {
    EXPECT_EQ(converted(table, true, false),
              Files("# a bell\\x07 and a CR\\x0d\r\n\\x1b[2J\n## c\\x01\r\n"
                    "a\\\\027.example.net.\tIN\tA\t10.0.0.1\n"
                    "b\\\\\\\\.example.net.\tIN\tCNAME\ta\\\\027.example.net.\n",
                    "1.0.0.10.in-addr.arpa.\tIN\tPTR\ta\\\\027.example.net.\n"));
    EXPECT_EQ(converted(table, true, true).second,
              "; Address to name records of the hosts in t\\x1b\n"
              "1.0.0.10.in-addr.arpa.\tIN\tPTR\ta\\\\027.example.net.\n");
}

// A writer that does not escape gets the same text byte for byte.
TEST(Conversion, AWriterThatDoesNotEscapeGetsTheTableTextAsItIs) {
    EXPECT_EQ(converted(table, false, false),
              Files("# a bell\a and a CR\r\r\n\x1b[2J\n## c\x01\r\n"
                    "a\\027.example.net.\tIN\tA\t10.0.0.1\n"
                    "b\\\\.example.net.\tIN\tCNAME\ta\\027.example.net.\n",
                    "1.0.0.10.in-addr.arpa.\tIN\tPTR\ta\\027.example.net.\n"));
}

} // namespace
