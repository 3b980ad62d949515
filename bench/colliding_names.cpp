// Writes a host table of names chosen to collide in an index placed by the
// upper half of std::hash<std::string_view>, as a table made against that
// hash would be: colliding_names COUNT BITS writes COUNT lines
// "10.A.B.C hN.example.net" whose names' hashes share the lowest BITS bits of
// their upper half; colliding_names --ordinary COUNT writes as many lines of
// names of the same size taken in order.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

constexpr std::uint64_t first = 100000000; // names of one size: nine digits

std::string name_of(std::uint64_t n) {
    return "h" + std::to_string(n) + ".example.net";
}

void put_line(std::size_t i, std::uint64_t n) {
    std::printf("10.%zu.%zu.%zu %s\n", (i >> 16) & 0xff, (i >> 8) & 0xff, i & 0xff,
                name_of(n).c_str());
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc == 3 && std::string_view(argv[1]) == "--ordinary") {
        const std::size_t count = std::strtoul(argv[2], nullptr, 10);
        for (std::size_t i = 0; i < count; ++i)
            put_line(i, first + i);
        return 0;
    }
    if (argc != 3) {
        std::fprintf(stderr, "Usage: colliding_names COUNT BITS | --ordinary COUNT\n");
        return 2;
    }
    const std::size_t count = std::strtoul(argv[1], nullptr, 10);
    const std::uint64_t mask = (std::uint64_t{1} << std::strtoul(argv[2], nullptr, 10)) - 1;
    // Each thread searches its own stride of numbers; the names found are
    // sorted afterwards, so that the table is the same at each run.
    const unsigned threads = 4;
    std::vector<std::uint64_t> found;
    std::mutex lock;
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            std::vector<std::uint64_t> mine;
            // The digits of the name are counted up in place.
            std::string name = name_of(first + t);
            const std::size_t last = name.find('.') - 1;
            for (std::uint64_t n = first + t; mine.size() < count / threads + 1; n += threads) {
                if (((std::hash<std::string_view>{}(name) >> 32) & mask) == 0)
                    mine.push_back(n);
                for (unsigned k = 0; k < threads; ++k)
                    for (std::size_t d = last; ++name[d] > '9'; --d)
                        name[d] = '0';
            }
            const std::lock_guard<std::mutex> held(lock);
            found.insert(found.end(), mine.begin(), mine.end());
        });
    }
    for (std::thread& w : workers)
        w.join();
    std::sort(found.begin(), found.end());
    for (std::size_t i = 0; i < count; ++i)
        put_line(i, found[i]);
    return 0;
}
