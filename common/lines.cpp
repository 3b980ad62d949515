// Whole lines read from a file descriptor.
#include "lines.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <unistd.h>

namespace hostutils {

bool LineReader::next(std::string_view& line) {
    for (;;) {
        const char* start = buf_.data() + begin_;
        const std::size_t held = end_ - begin_;
        const void* nl = std::memchr(start + scanned_, '\n', held - scanned_);
        if (nl != nullptr || (eof_ && held > 0)) {
            const std::size_t size =
                nl != nullptr ? static_cast<std::size_t>(static_cast<const char*>(nl) - start)
                              : held;
            line = std::string_view(start, size);
            begin_ += nl != nullptr ? size + 1 : size;
            scanned_ = 0;
            return true;
        }
        scanned_ = held;
        if (eof_ || !fill())
            return false;
    }
}

// Reads after the bytes held, which first move to the start of the buffer;
// the buffer doubles when they fill it.
bool LineReader::fill() {
    // Memory short from the start is no fault of the input, and is thrown.
    if (buf_.empty())
        buf_.resize(std::size_t{64} * 1024);
    std::memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
    try {
        if (end_ == buf_.size())
            buf_.resize(2 * buf_.size());
    } catch (const std::bad_alloc&) {
        error_ = ENOMEM; // a line longer than memory holds
        return false;
    }
    for (;;) {
        const ssize_t n = ::read(fd_, buf_.data() + end_, buf_.size() - end_);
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

} // namespace hostutils
