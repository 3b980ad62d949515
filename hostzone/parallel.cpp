#include "hostzone.h"

#include <atomic>
#include <cstdint>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace hostzone {

namespace {

// Runs of lines are numbered in the order they are taken. Each worker draws
// a number, waits for that number's turn to take its lines from the host
// table, converts them on its own, then waits for the same number's turns
// to write its records and its echo. So the output comes in the order of
// the lines; a run's output is written by the thread that made it, while it
// is in that processor's cache; and reading, writing records and echoing go
// on at once. Each counter has a cache line of its own.
struct alignas(64) Counter {
    std::atomic<std::uint64_t> value{0};
};

struct Shared {
    Shared(LineReader& h, Writer& r, Writer& e, std::size_t run_size)
        : hosts(h), records(r), echo(e), run(run_size) {}

    LineReader& hosts;
    Writer& records;
    Writer& echo;
    const std::size_t run;
    std::atomic<bool> stop{false}; // no more lines are taken; set once
    Counter tickets;
    Counter read_turn;
    Counter records_turn;
    Counter echo_turn;
};

// Waits until turn is mine.
void wait_turn(const Counter& counter, std::uint64_t mine) {
    const std::atomic<std::uint64_t>& turn = counter.value;
    for (std::uint64_t now = turn.load(std::memory_order_acquire); now != mine;
         now = turn.load(std::memory_order_acquire))
        turn.wait(now, std::memory_order_acquire);
}

void pass_turn(Counter& counter) {
    std::atomic<std::uint64_t>& turn = counter.value;
    turn.fetch_add(1, std::memory_order_release);
    turn.notify_all();
}

void work(Shared& shared) {
    std::vector<char> lines;
    std::size_t size = 0;
    Writer records;
    Writer echo;
    for (;;) {
        const std::uint64_t mine = shared.tickets.value.fetch_add(1, std::memory_order_relaxed);

        wait_turn(shared.read_turn, mine);
        const bool taken = !shared.stop.load(std::memory_order_acquire) &&
                           shared.hosts.take(lines, size, shared.run);
        if (!taken)
            shared.stop.store(true, std::memory_order_release);
        pass_turn(shared.read_turn);

        if (taken) {
            LineReader reader(std::move(lines), size);
            convert(reader, records, echo);
            lines = std::move(reader).release();
        }

        // Once a record write fails no more lines are taken; those already
        // taken are still echoed, as they have been converted.
        wait_turn(shared.records_turn, mine);
        if (taken) {
            shared.records.write_through(records.view());
            if (shared.records.error() != 0)
                shared.stop.store(true, std::memory_order_release);
        }
        pass_turn(shared.records_turn);

        wait_turn(shared.echo_turn, mine);
        if (taken)
            shared.echo.write_through(echo.view());
        pass_turn(shared.echo_turn);

        if (!taken)
            return;
        // What a long line made this thread hold is let go.
        if (size > 4 * shared.run) {
            lines = std::vector<char>();
            records = Writer();
            echo = Writer();
        } else {
            records.clear();
            echo.clear();
        }
    }
}

} // namespace

ConvertResult convert_in_parallel(LineReader& hosts, Writer& records, Writer& echo,
                                  unsigned workers, std::size_t run) {
    if (workers < 2)
        return convert(hosts, records, echo);
    Shared shared(hosts, records, echo, run);
    std::vector<std::thread> threads;
    try {
        while (threads.size() + 1 < workers)
            threads.emplace_back(work, std::ref(shared));
    } catch (const std::system_error&) {
        // Fewer threads do the same work.
    }
    work(shared);
    for (std::thread& t : threads)
        t.join();
    return ConvertResult{hosts.error(), records.error()};
}

} // namespace hostzone
