// Whole-line input and buffered output over file descriptors.
#include "io.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <limits>
#include <new>
#include <unistd.h>

namespace hostzone {

// How much is written out before the kernel is asked to begin writing it back.
constexpr std::size_t write_back_size = std::size_t{8} << 20;

// Reads more bytes after those held, first moving them to the start of the
// buffer, and doubling it when they fill it. A line that outgrows the memory
// the process may have is a read error of its file, ENOMEM, reported with
// that file's name, where running out elsewhere is reported for the file
// that the run writes.
bool LineReader::fill() {
    if (begin_ > 0) {
        std::memmove(buf_.get(), buf_.get() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    scanned_ = end_;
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

void Writer::put_decimal(std::size_t n) {
    char digits[std::numeric_limits<std::size_t>::digits10 + 1];
    put(std::string_view(digits, std::to_chars(std::begin(digits), std::end(digits), n).ptr));
}

// A piece that does not fit after what is held: that is written out first,
// and a piece as large as the buffer is written without it.
void Writer::put_large(std::string_view s) {
    flush();
    if (s.size() < buffer_size) {
        s.copy(buf_.get(), s.size());
        used_ = s.size();
    } else {
        write_out(s);
    }
}

void Writer::put_controls_escaped(std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    const auto put_hex = [this](unsigned char c) {
        const char escape[] = {'\\', 'x', hex[c >> 4], hex[c & 0xf]};
        put(std::string_view(escape, sizeof escape));
    };
    std::size_t plain = 0; // start of the bytes not yet written
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // U+0080 to U+009F, the C1 controls, are 0xC2 and 0x80 to 0x9F in UTF-8.
        const bool c1 = c == 0xc2 && i + 1 < text.size() &&
                        (static_cast<unsigned char>(text[i + 1]) & 0xe0) == 0x80;
        if ((c >= 0x20 || c == '\t') && c != 0x7f && c != '\\' && !c1)
            continue;
        put(text.substr(plain, i - plain));
        if (c == '\\') {
            put("\\\\");
        } else {
            put_hex(c);
            if (c1)
                put_hex(static_cast<unsigned char>(text[++i]));
        }
        plain = i + 1;
    }
    put(text.substr(plain));
}

bool Writer::flush() {
    write_out(std::string_view(buf_.get(), used_));
    used_ = 0;
    return error_ == 0;
}

// Writes all of s to the descriptor, unless a write has failed before.
void Writer::write_out(std::string_view s) {
    while (error_ == 0 && !s.empty()) {
        const ssize_t n = ::write(fd_, s.data(), s.size());
        if (n >= 0)
            s.remove_prefix(static_cast<std::size_t>(n));
        else if (errno != EINTR)
            error_ = errno;
        not_written_back_ += n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    if (write_back_ && not_written_back_ >= write_back_size) {
        // A file system that cannot is no failure: the sync at the end still is.
        sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
        not_written_back_ = 0;
    }
}

} // namespace hostzone
