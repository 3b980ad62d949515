// Buffered output to a file descriptor, and the memory reserve.
#include "writer.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <new>
#include <unistd.h>

namespace hostutils {

void Writer::put_decimal(std::uint64_t n) {
    // The largest value, 18446744073709551615, has 20 digits, so to_chars cannot run out of room.
    char digits[20];
    put(std::string_view(digits, std::to_chars(digits, digits + sizeof digits, n).ptr));
}

void Writer::end_line_escaped(std::string_view text) {
    const bool cr = escapes_ && text.ends_with('\r');
    put_escaped(text.substr(0, text.size() - (cr ? 1 : 0)));
    end_line(cr ? "\r" : "");
}

bool Writer::flush() {
    std::string_view rest = buf_;
    // A short write leaves the remainder in rest for the next turn; EINTR tries the same bytes
    // again.
    while (error_ == 0 && !rest.empty()) {
        const ssize_t n = ::write(fd_, rest.data(), rest.size());
        if (n >= 0)
            rest.remove_prefix(static_cast<std::size_t>(n));
        else if (errno != EINTR)
            error_ = errno;
    }
    // Emptied after an error too, so that dropped output does not pile up.
    buf_.clear();
    return error_ == 0;
}

namespace {

void* reserve = nullptr;

void give_back_reserve() {
    // Freed before the throw, which needs memory for the exception; with the handler removed, a
    // later failing new throws by itself.
    std::free(reserve);
    reserve = nullptr;
    std::set_new_handler(nullptr);
    throw std::bad_alloc();
}

} // namespace

bool keep_memory_reserve() {
    reserve = std::malloc(4096);
    if (reserve != nullptr)
        std::set_new_handler(give_back_reserve);
    return reserve != nullptr;
}

} // namespace hostutils
