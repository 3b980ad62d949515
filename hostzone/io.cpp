#include "io.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <unistd.h>

namespace hostzone {

namespace {

// Writes all of [p, p + n) to fd; returns 0 or the error number.
int write_fully(int fd, const char* p, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w >= 0) {
            p += w;
            n -= static_cast<std::size_t>(w);
        } else if (errno != EINTR) {
            return errno;
        }
    }
    return 0;
}

} // namespace

LineReader::LineReader(int fd)
    : fd_(fd), buf_(std::make_unique_for_overwrite<char[]>(buffer_size)), size_(buffer_size) {}

LineReader::LineReader(std::string_view bytes)
    : buf_(std::make_unique<char[]>(bytes.size() + padding + 1)), size_(bytes.size() + padding + 1),
      end_(bytes.size()), eof_(true) {
    bytes.copy(buf_.get(), bytes.size());
}

bool LineReader::next_slow(std::string_view& line) {
    for (;;) {
        char* start = buf_.get() + begin_;
        const std::size_t held = end_ - begin_;
        const char* nl = nullptr;
        if (held > scanned_)
            nl = static_cast<const char*>(std::memchr(start + scanned_, '\n', held - scanned_));
        if (nl != nullptr) {
            line = std::string_view(start, static_cast<std::size_t>(nl - start));
            begin_ += line.size() + 1;
            scanned_ = 0;
            return true;
        }
        scanned_ = held;
        if (eof_) {
            if (held == 0)
                return false;
            // The last line has no line feed of its own: it gets one here.
            start[held] = '\n';
            line = std::string_view(start, held);
            begin_ = end_;
            scanned_ = 0;
            return true;
        }
        if (!fill())
            return false;
    }
}

bool LineReader::fill() {
    if (begin_ > 0) {
        std::memmove(buf_.get(), buf_.get() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    if (end_ == capacity()) {
        const std::size_t size = 2 * capacity() + padding + 1;
        std::unique_ptr<char[]> buf(new (std::nothrow) char[size]);
        if (!buf) {
            error_ = ENOMEM;
            return false;
        }
        std::memcpy(buf.get(), buf_.get(), end_);
        buf_ = std::move(buf);
        size_ = size;
    }
    for (;;) {
        const ssize_t n = ::read(fd_, buf_.get() + end_, capacity() - end_);
        if (n >= 0) {
            end_ += static_cast<std::size_t>(n);
            eof_ = n == 0;
            // What follows the bytes read is given a value, since a field
            // scan at the end of the input reads a little past its end.
            std::memset(buf_.get() + end_, 0, padding + 1);
            return true;
        }
        if (errno != EINTR) {
            error_ = errno;
            return false;
        }
    }
}

Writer::Writer(int fd, bool line_buffered)
    : buf_(new char[cap_ + slack]), fd_(fd), line_buffered_(line_buffered) {}

Writer::Writer() : cap_(std::size_t{4} * 1024), buf_(new char[cap_ + slack]), in_memory_(true) {}

void Writer::put_large(std::string_view s) {
    if (in_memory_) {
        grow(s.size());
        s.copy(buf_.get() + len_, s.size());
        len_ += s.size();
    } else if (s.size() < cap_) {
        flush();
        s.copy(buf_.get(), s.size());
        len_ = s.size();
    } else {
        write_through(s);
    }
}

void Writer::make_room(std::size_t n) {
    if (in_memory_) {
        grow(n);
        return;
    }
    flush();
}

void Writer::write_through(std::string_view s) {
    if (in_memory_) {
        put(s);
        return;
    }
    flush();
    write_all(s.data(), s.size());
}

bool Writer::flush() {
    if (!in_memory_) {
        write_all(buf_.get(), len_);
        len_ = 0;
    }
    return error_ == 0;
}

void Writer::write_all(const char* p, std::size_t n) {
    if (error_ == 0 && n > 0)
        error_ = write_fully(fd_, p, n);
}

// Makes room for n more bytes in memory, keeping what is held.
void Writer::grow(std::size_t n) {
    const std::size_t cap = std::max(2 * cap_, len_ + n);
    std::unique_ptr<char[]> buf(new char[cap + slack]);
    std::memcpy(buf.get(), buf_.get(), len_);
    buf_ = std::move(buf);
    cap_ = cap;
}

} // namespace hostzone
