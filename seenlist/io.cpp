#include "io.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <unistd.h>

namespace seenlist {

namespace {

// Just under the size from which malloc maps memory of its own, so that a
// short run pays no map and unmap for each buffer.
constexpr std::size_t buffer_size = std::size_t{124} * 1024;

} // namespace

LineReader::LineReader(int fd)
    : fd_(fd), size_(buffer_size), buf_(std::make_unique_for_overwrite<char[]>(buffer_size)) {}

bool LineReader::next(std::string_view& line) {
    // Bytes from begin_ already searched for a line feed: a long line is
    // searched once, however many reads it takes.
    std::size_t searched = 0;
    for (;;) {
        const char* start = buf_.get() + begin_;
        const std::size_t avail = end_ - begin_;
        if (const void* nl = std::memchr(start + searched, '\n', avail - searched)) {
            const auto n = static_cast<std::size_t>(static_cast<const char*>(nl) - start);
            line = std::string_view(start, n);
            begin_ += n + 1;
            return true;
        }
        if (eof_) {
            // The last line needs no line feed.
            line = std::string_view(start, avail);
            begin_ = end_;
            return avail > 0;
        }
        searched = avail;
        if (!fill())
            return false;
    }
}

// Moves the bytes not yet handed out to the front, grows the buffer if they
// fill it, and reads more. Returns false on a read error, or with ENOMEM when
// a line outgrows the memory the process may have; the end of the file only
// sets eof_.
bool LineReader::fill() {
    std::memmove(buf_.get(), buf_.get() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
    if (end_ == size_) {
        std::unique_ptr<char[]> bigger(new (std::nothrow) char[2 * size_]);
        if (!bigger) {
            error_ = ENOMEM;
            return false;
        }
        std::memcpy(bigger.get(), buf_.get(), end_);
        buf_ = std::move(bigger);
        size_ *= 2;
    }
    for (;;) {
        const ssize_t n = ::read(fd_, buf_.get() + end_, size_ - end_);
        if (n >= 0) {
            end_ += static_cast<std::size_t>(n);
            eof_ = n == 0;
            return true;
        }
        if (errno != EINTR) {
            error_ = errno;
            return false;
        }
    }
}

Writer::Writer(int fd)
    : fd_(fd), size_(buffer_size), buf_(std::make_unique_for_overwrite<char[]>(buffer_size)) {}

void Writer::put_slow(std::string_view s) {
    flush();
    if (s.size() < size_) {
        s.copy(buf_.get(), s.size());
        used_ = s.size();
    } else {
        write_all(s.data(), s.size());
    }
}

bool Writer::flush() {
    write_all(buf_.get(), used_);
    used_ = 0;
    return error_ == 0;
}

void Writer::write_all(const char* p, std::size_t n) {
    while (n > 0 && error_ == 0) {
        const ssize_t w = ::write(fd_, p, n);
        if (w >= 0) {
            p += w;
            n -= static_cast<std::size_t>(w);
        } else if (errno != EINTR) {
            error_ = errno;
        }
    }
}

} // namespace seenlist
