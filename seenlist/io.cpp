// Reading lines whole and writing buffered output, with the errors kept.
#include "io.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <unistd.h>

namespace seenlist {

LineReader::LineReader(int fd)
    : fd_(fd), buf_(std::make_unique_for_overwrite<char[]>(buffer_size)) {}

bool LineReader::next(std::string_view& line) {
    for (;;) {
        const char* start = buf_.get() + begin_;
        const std::size_t held = end_ - begin_;
        // A long line is searched once, however many reads it takes.
        if (const void* nl = std::memchr(start + scanned_, '\n', held - scanned_)) {
            line = std::string_view(start,
                                    static_cast<std::size_t>(static_cast<const char*>(nl) - start));
            begin_ += line.size() + 1;
            scanned_ = 0;
            return true;
        }
        scanned_ = held;
        if (eof_) {
            if (held == 0)
                return false;
            // The last line, without a line feed of its own.
            line = std::string_view(start, held);
            begin_ = end_;
            scanned_ = 0;
            return true;
        }
        if (!fill())
            return false;
    }
}

// Reads more bytes after those held, first moving them to the start of the
// buffer, and doubling it when they fill it. False on a read error, or with
// ENOMEM when a line outgrows the memory the process may have; the end of the
// input only sets eof_.
bool LineReader::fill() {
    if (begin_ > 0) {
        std::memmove(buf_.get(), buf_.get() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    if (end_ == size_) {
        std::unique_ptr<char[]> buf(new (std::nothrow) char[2 * size_]);
        if (!buf) {
            error_ = ENOMEM;
            return false;
        }
        std::memcpy(buf.get(), buf_.get(), end_);
        buf_ = std::move(buf);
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

Writer::Writer(int fd) : fd_(fd) {
    held_.reserve(buffer_size);
}

// Writes all that is held, unless a write has failed before.
bool Writer::flush() {
    std::string_view unwritten = held_;
    while (error_ == 0 && !unwritten.empty()) {
        const ssize_t n = ::write(fd_, unwritten.data(), unwritten.size());
        if (n >= 0)
            unwritten.remove_prefix(static_cast<std::size_t>(n));
        else if (errno != EINTR)
            error_ = errno;
    }
    held_.clear();
    return error_ == 0;
}

} // namespace seenlist
