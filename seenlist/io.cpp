#include "io.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <unistd.h>

namespace seenlist {

LineReader::LineReader(int fd)
    : fd_(fd), buf_(std::make_unique_for_overwrite<char[]>(buffer_size)), size_(buffer_size),
      data_(buf_.get()) {}

LineReader::LineReader(std::string_view bytes)
    : data_(bytes.data()), end_(bytes.size()), eof_(true) {}

// Reads on until the buffer holds a whole line, or returns the last one,
// which has no line feed.
bool LineReader::next_slow(std::string_view& line) {
    for (;;) {
        if (eof_) {
            const std::size_t avail = end_ - begin_;
            if (avail == 0)
                return false;
            line = std::string_view(data_ + begin_, avail);
            begin_ = end_;
            scanned_ = 0;
            return true;
        }
        if (!fill())
            return false;
        if (take_line(line))
            return true;
    }
}

// Makes room behind the unread bytes and reads more. Returns false on a read
// error, or with ENOMEM when a line outgrows the memory the process may have;
// the end of the file only sets eof_.
bool LineReader::fill() {
    if (begin_ > 0) {
        std::memmove(buf_.get(), buf_.get() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    if (end_ == size_) {
        // A line too long for memory is a failure to read the file like any
        // other, so that the caller reports it and keeps what it has written.
        std::unique_ptr<char[]> buf(new (std::nothrow) char[2 * size_]);
        if (!buf) {
            error_ = ENOMEM;
            return false;
        }
        std::memcpy(buf.get(), buf_.get(), end_);
        buf_ = std::move(buf);
        size_ *= 2;
        data_ = buf_.get();
    }
    for (;;) {
        ssize_t n = ::read(fd_, buf_.get() + end_, size_ - end_);
        if (n > 0) {
            end_ += static_cast<std::size_t>(n);
            return true;
        }
        if (n == 0) {
            eof_ = true;
            return true;
        }
        if (errno != EINTR) {
            error_ = errno;
            return false;
        }
    }
}

Writer::Writer(int fd) : buf_(new char[cap_]), fd_(fd) {}

Writer::Writer(std::string& sink) : buf_(new char[cap_]), sink_(&sink) {}

void Writer::put_slow(std::string_view s) {
    flush();
    if (s.size() < cap_) {
        s.copy(buf_.get(), s.size());
        len_ = s.size();
    } else {
        write_out(s.data(), s.size());
    }
}

bool Writer::flush() {
    write_out(buf_.get(), len_);
    len_ = 0;
    return error_ == 0;
}

void Writer::write_out(const char* p, std::size_t n) {
    if (error_ != 0)
        return;
    if (sink_ != nullptr) {
        sink_->append(p, n);
        return;
    }
    while (n > 0) {
        ssize_t w = ::write(fd_, p, n);
        if (w >= 0) {
            p += w;
            n -= static_cast<std::size_t>(w);
        } else if (errno != EINTR) {
            error_ = errno;
            return;
        }
    }
}

} // namespace seenlist
