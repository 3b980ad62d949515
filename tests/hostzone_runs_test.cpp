// The threaded conversion against the single-threaded one: over the same
// host table, in runs of many sizes and on several threads, the records and
// the echo must come out byte for byte the same.
#include "hostzone.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

struct Output {
    std::string records;
    std::string echo;
};

// The table converted by convert(), or by convert_in_parallel() when workers
// are given.
Output converted(std::string_view table, unsigned workers = 0, std::size_t run = 0) {
    hostzone::LineReader hosts(table);
    hostzone::Writer records;
    hostzone::Writer echo;
    const hostzone::ConvertResult r =
        workers == 0 ? hostzone::convert(hosts, records, echo)
                     : hostzone::convert_in_parallel(hosts, records, echo, workers, run);
    EXPECT_EQ(r.read_error, 0);
    EXPECT_EQ(r.record_error, 0);
    return Output{std::string(records.view()), std::string(echo.view())};
}

// A table with every kind of line, numbered so that a line out of place or
// twice shows, and some longer than the shorter runs.
std::string mixed_table(int lines) {
    std::string t;
    for (int i = 0; i < lines; ++i) {
        const std::string n = std::to_string(i);
        switch (i % 9) {
        case 0:
            t += "# comment " + n + "\n";
            break;
        case 1:
            t += "192.0.2." + std::to_string(i % 256) + " host" + n + ".example h" + n + "\n";
            break;
        case 2:
            t += "10.0.0.1\tshort" + n + "\tlong" + n + ".example.net.\r\n";
            break;
        case 3:
            t += "2001:db8::" + n + " v6-" + n + ".example # note " + n + "\n";
            break;
        case 4:
            t += i % 2 == 0 ? "\n" : "ab\n";
            break;
        case 5:
            t += "   # indented comment " + n + "\n";
            break;
        case 6:
            t += "192.0.2.9 " + std::string(100 + i % 50, 'x') + " y" + n + "\n";
            break;
        case 7:
            t += "192.0.2.7 only" + n + ".example.\n";
            break;
        default:
            t += "192.0.2.8 dots" + n + "... alias" + n + "..\n";
            break;
        }
    }
    return t;
}

TEST(Runs, GiveTheSameOutputAsOneThread) {
    const std::string tables[] = {
        "",
        "\n\n\n",
        "192.0.2.1 a.b a",
        "# no line feed at the end\n192.0.2.1 a.b a\n192.0.2.2 c",
        "192.0.2.1 " + std::string(5000, 'n') + " alias\n192.0.2.2 after.example\n",
        mixed_table(3000),
    };
    for (const std::string& table : tables) {
        const Output expected = converted(table);
        for (unsigned workers : {2U, 3U, 7U}) {
            for (std::size_t run : {std::size_t{1}, std::size_t{5}, std::size_t{64},
                                    std::size_t{1000}, std::size_t{32} * 1024}) {
                const Output got = converted(table, workers, run);
                EXPECT_EQ(got.records, expected.records)
                    << workers << " workers, runs of " << run << ", table of " << table.size();
                EXPECT_EQ(got.echo, expected.echo)
                    << workers << " workers, runs of " << run << ", table of " << table.size();
            }
        }
    }
}

} // namespace
