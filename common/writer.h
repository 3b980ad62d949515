// Buffered output to a file descriptor, and text escaped for a terminal.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace hostutils {

// Calls put(piece) for the pieces of text as a terminal is to be shown it,
// so that it cannot move the cursor, erase or set a title: each control
// byte (0x00 to 0x1F but tab, and 0x7F) and each byte of a UTF-8 C1 control
// (U+0080 to U+009F) as \xHH, a backslash as \\, other bytes as they are.
// It allocates nothing, for the report of running out of memory.
template <typename Put> void for_each_escaped(std::string_view text, Put put) {
    static constexpr char hex[] = "0123456789abcdef";
    std::size_t plain = 0; // the first byte not yet put
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const bool c1 = c == 0xc2 && i + 1 < text.size() &&
                        (static_cast<unsigned char>(text[i + 1]) & 0xe0) == 0x80;
        if ((c >= 0x20 || c == '\t') && c != 0x7f && c != '\\' && !c1)
            continue;
        put(text.substr(plain, i - plain));
        for (const std::size_t end = i + (c1 ? 1 : 0); i <= end; ++i) {
            const auto b = static_cast<unsigned char>(text[i]);
            const char escape[] = {'\\', 'x', hex[b >> 4], hex[b & 0xf]};
            put(c == '\\' ? std::string_view("\\\\") : std::string_view(escape, sizeof escape));
        }
        plain = i--;
    }
    put(text.substr(plain));
}

// Output held until the buffer fills, or for a line-buffered writer (a
// terminal's) until a line ends. A writer that escapes (also a terminal's)
// writes what put_escaped() and end_line_escaped() are given as
// for_each_escaped() does. The first write error is kept in error(), and
// later output is dropped.
class Writer {
  public:
    explicit Writer(int fd, bool line_buffered = false, bool escapes = false)
        : fd_(fd), line_buffered_(line_buffered), escapes_(escapes) {
        // Whole from the start, with room for the piece that fills it: grown
        // by steps, each in new memory, it keeps seenlist -v on 1,000 lines
        // from staying within 1.4 times its floor.
        buf_.reserve(buffer_size + 4096);
    }

    void put(std::string_view s) {
        buf_.append(s);
        if (buf_.size() >= buffer_size)
            flush();
    }
    void put(std::initializer_list<std::string_view> pieces) {
        for (const std::string_view piece : pieces)
            put(piece);
    }
    void put_escaped(std::string_view text) {
        if (escapes_)
            for_each_escaped(text, [this](std::string_view piece) { put(piece); });
        else
            put(text);
    }
    void put_decimal(std::uint64_t n);
    // Ends a line with text and a line feed, written out if line-buffered.
    void end_line(std::string_view text = {}) {
        put({text, "\n"});
        if (line_buffered_)
            flush();
    }
    // As end_line() with text put_escaped(); a carriage return that ends the
    // text stays, since the line feed after it leaves the cursor where it
    // would be without it.
    void end_line_escaped(std::string_view text);
    // Writes out what is held; false if any write so far has failed.
    bool flush();
    int error() const { return error_; }

  private:
    static constexpr std::size_t buffer_size = std::size_t{64} * 1024;
    int fd_;
    bool line_buffered_;
    bool escapes_;
    std::string buf_;
    int error_ = 0;
};

// Keeps memory aside from the start, given back when an allocation fails so
// that its std::bad_alloc can be thrown and reported; the runtime makes the
// exception in memory that it allocates, and aborts without. False when even
// that memory is not there.
bool keep_memory_reserve();

} // namespace hostutils
