// Both programs against the same work written in gawk (bench/seenlist.awk and
// bench/hostzone.awk), on a few thousand generated lines of every kind that
// bench/gen.awk makes: the outputs must be equal byte for byte.
#include "runner.h"

#include <gtest/gtest.h>

#include <string>

using testing_support::Invocation;
using testing_support::Outcome;
using testing_support::run;
using testing_support::TempDir;

namespace {

const std::string bench_dir = SOURCE_DIR "/bench";
const std::string gawk = GAWK;

// Generates LINES lines of the given kind into dir/name.
void generate(const TempDir& dir, const std::string& kind, const std::string& name) {
    const Outcome o = run(Invocation{
        gawk,
        {"-v", "kind=" + kind, "-v", "n=5000", "-v", "seed=7", "-f", bench_dir + "/gen.awk"},
        {},
        dir.path(),
        dir.path() + "/" + name});
    ASSERT_EQ(o.status, 0) << o.err;
}

class AgainstAwk : public ::testing::Test {
  protected:
    void SetUp() override {
        if (gawk.empty())
            GTEST_SKIP() << "gawk not found: the programs are not compared with the awk scripts";
    }
    TempDir dir;
};

TEST_F(AgainstAwk, Seenlist) {
    generate(dir, "users", "users");
    // Europe/Berlin has summer time, so the local times differ from UTC by
    // two offsets.
    const std::vector<std::string> env{"TZ=Europe/Berlin"};
    for (const bool verbose : {false, true}) {
        std::vector<std::string> args{"users"};
        std::vector<std::string> awk_args{"-f", bench_dir + "/seenlist.awk", "users"};
        if (verbose) {
            args.insert(args.begin(), "-v");
            awk_args.insert(awk_args.begin(), {"-v", "verbose=1"});
        }
        const Outcome program = run(Invocation{SEENLIST_BINARY, args, env, dir.path(), {}});
        const Outcome awk = run(Invocation{gawk, awk_args, env, dir.path(), {}});
        ASSERT_EQ(awk.status, 0) << awk.err;
        EXPECT_EQ(program.status, 0) << program.err;
        EXPECT_NE(program.out, "");
        EXPECT_EQ(program.out, awk.out) << (verbose ? "with -v" : "without -v");
        EXPECT_EQ(program.err, "");
    }
}

TEST_F(AgainstAwk, Hostzone) {
    generate(dir, "hosts", "hosts");
    const Outcome program =
        run(Invocation{HOSTZONE_BINARY, {"hosts", "records"}, {}, dir.path(), {}});
    const Outcome awk = run(Invocation{gawk,
                                       {"-f", bench_dir + "/hostzone.awk", "hosts"},
                                       {},
                                       dir.path(),
                                       dir.path() + "/awk.records"});
    ASSERT_EQ(awk.status, 0) << awk.err;
    EXPECT_EQ(program.status, 0) << program.err;
    const std::string records = dir.read("records");
    EXPECT_NE(records, "");
    EXPECT_EQ(records, dir.read("awk.records"));
    // The program's echo begins with its banner, which the script does not write.
    const std::size_t banner_end = program.err.find('\n');
    ASSERT_NE(banner_end, std::string::npos);
    EXPECT_EQ(program.err.substr(banner_end + 1), awk.err);
}

} // namespace
