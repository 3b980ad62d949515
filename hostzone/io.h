// Whole-line input and buffered output over file descriptors.
#pragma once

#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <numeric>
#include <string_view>

namespace hostzone {

// The size of each buffer, just under the size from which malloc maps memory
// of its own: a short run then pays no map and unmap for each.
constexpr std::size_t buffer_size = std::size_t{124} * 1024;

// Reads lines whole, whatever their length; the buffer grows only to the
// longest line.
class LineReader {
  public:
    explicit LineReader(int fd)
        : fd_(fd), buf_(std::make_unique_for_overwrite<char[]>(buffer_size)) {}

    // Sets line to the next line without its line feed, valid until the next
    // call. False at the end of the input or on a read error (see error():
    // ENOMEM when a line does not fit in memory).
    bool next(std::string_view& line) {
        for (;;) {
            char* start = buf_.get() + begin_;
            const std::size_t held = end_ - begin_;
            if (const void* nl = std::memchr(start + scanned_, '\n', held - scanned_)) {
                line = std::string_view(start, static_cast<const char*>(nl));
                begin_ += line.size() + 1;
                scanned_ = 0;
                return true;
            }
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
    int error() const { return error_; }

  private:
    bool fill();

    int fd_;
    // Not cleared first: a short input touches only the memory it fills.
    std::unique_ptr<char[]> buf_;
    std::size_t size_ = buffer_size;
    std::size_t begin_ = 0;   // first unread byte
    std::size_t scanned_ = 0; // bytes after begin_ already searched for a line feed
    std::size_t end_ = 0;     // end of the bytes held
    bool eof_ = false;
    int error_ = 0;
};

// Buffered output. A line-buffered writer (for a terminal) writes out at the
// end of each line; otherwise only when its buffer fills. A writer that
// escapes (also for a terminal) writes the text that put_escaped() and
// end_line_escaped() are given so that it cannot move the cursor, erase or
// set a title. The first write error is kept in error() and later output is
// dropped.
class Writer {
  public:
    Writer(int fd, bool line_buffered, bool escapes = false)
        : fd_(fd), line_buffered_(line_buffered), escapes_(escapes),
          buf_(std::make_unique_for_overwrite<char[]>(buffer_size)) {}

    void put(std::string_view s) {
        if (s.size() <= buffer_size - used_) {
            s.copy(buf_.get() + used_, s.size());
            used_ += s.size();
        } else {
            put_large(s);
        }
    }
    // Writes the pieces one after the other, making room for them at once:
    // the conversion writes its records so, for its speed goal.
    void put(std::initializer_list<std::string_view> pieces) {
        const std::size_t size =
            std::accumulate(pieces.begin(), pieces.end(), std::size_t{0},
                            [](std::size_t n, std::string_view s) { return n + s.size(); });
        if (size > buffer_size - used_) {
            for (const std::string_view s : pieces)
                put(s);
            return;
        }
        char* p = buf_.get() + used_;
        for (const std::string_view s : pieces)
            p += s.copy(p, s.size());
        used_ += size;
    }
    // Writes text as put() does, or for a writer that escapes, with each
    // control byte (0x00 to 0x1F but tab, 0x7F, and in UTF-8 U+0080 to
    // U+009F) as \xHH for each of its bytes, and a backslash as \\.
    void put_escaped(std::string_view text) {
        if (escapes_)
            put_controls_escaped(text);
        else
            put(text);
    }
    void put_decimal(std::size_t n);
    // Ends a line with text and a line feed, and writes out if
    // line-buffered.
    void end_line(std::string_view text = {}) {
        put({text, "\n"});
        if (line_buffered_)
            flush();
    }
    // As end_line(), with text as put_escaped() writes it; but a carriage
    // return that ends the text stays, since the line feed after it leaves
    // the cursor where it would have gone without it.
    void end_line_escaped(std::string_view text) {
        if (!escapes_) {
            end_line(text);
            return;
        }
        const bool cr = text.ends_with('\r');
        put_controls_escaped(text.substr(0, text.size() - (cr ? 1 : 0)));
        end_line(cr ? "\r" : "");
    }
    // Has the kernel start writing what is written out to the disk as it
    // goes, for a file that is synced at the end: the sync then waits for
    // less, which the conversion's speed goal against a durable copy needs.
    void write_back_early() { write_back_ = true; }
    // Writes out what is held. False if any write so far has failed.
    bool flush();
    int error() const { return error_; }

  private:
    void put_large(std::string_view s);
    void put_controls_escaped(std::string_view text);
    void write_out(std::string_view s);

    int fd_;
    bool line_buffered_;
    bool escapes_;
    std::unique_ptr<char[]> buf_;
    std::size_t used_ = 0;
    int error_ = 0;
    bool write_back_ = false;
    std::size_t not_written_back_ = 0; // bytes written out since the last write-back began
};

} // namespace hostzone
