// Whole-line input and buffered output over file descriptors or memory.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>

namespace hostzone {

// The size of each buffer, just under the size from which malloc maps memory
// of its own: a short run then pays no map and unmap for each.
constexpr std::size_t buffer_size = std::size_t{124} * 1024;

// Reads lines whole, whatever their length; the buffer grows only to the
// longest line. Every line it gives is followed in memory by a line feed and
// then at least `padding` more readable bytes, so that a scan can stop at the
// line feed and a short copy can read a fixed size without a length test.
class LineReader {
  public:
    static constexpr std::size_t padding = 32;

    explicit LineReader(int fd);
    explicit LineReader(std::string_view bytes);

    // Sets line to the next line without its line feed, valid until the next
    // call. False at the end of the input or on a read error (see error()).
    bool next(std::string_view& line) {
        // Most lines lie whole in the buffer: found with one search.
        char* start = buf_.get() + begin_;
        if (scanned_ == 0 && begin_ < end_) {
            if (const void* nl = std::memchr(start, '\n', end_ - begin_)) {
                line = std::string_view(
                    start, static_cast<std::size_t>(static_cast<const char*>(nl) - start));
                begin_ += line.size() + 1;
                return true;
            }
        }
        return next_slow(line);
    }
    int error() const { return error_; }

  private:
    bool next_slow(std::string_view& line);
    bool fill();
    std::size_t capacity() const { return size_ - padding - 1; }

    int fd_ = -1;
    // The bytes held, then room for a line feed and the padding. It is not
    // cleared first: a short input touches only the memory it fills.
    std::unique_ptr<char[]> buf_;
    std::size_t size_ = 0;
    std::size_t begin_ = 0;   // first unread byte
    std::size_t scanned_ = 0; // bytes after begin_ already searched for a line feed
    std::size_t end_ = 0;     // end of the bytes held
    bool eof_ = false;
    int error_ = 0;
};

// Buffered output. A line-buffered writer (for a terminal) writes out at the
// end of each line; otherwise only when its large buffer fills. The first
// write error is kept in error() and later output is dropped. A writer made
// with no descriptor keeps all its output, in view().
class Writer {
  public:
    Writer(int fd, bool line_buffered);
    Writer();

    void put(std::string_view s) {
        if (s.size() <= cap_ - len_) {
            s.copy(buf_.get() + len_, s.size());
            len_ += s.size();
        } else {
            put_large(s);
        }
    }
    // Returns space for n more bytes, and `slack` more that may be written
    // over, writing out the buffer first. n is at most room_limit, so that
    // the space never has to be allocated. The bytes count once commit() is
    // given the end of what was stored there.
    static constexpr std::size_t slack = 32;
    static constexpr std::size_t room_limit = std::size_t{16} * 1024;
    char* room(std::size_t n) {
        if (n > cap_ - len_)
            make_room(n);
        return buf_.get() + len_;
    }
    void commit(const char* end) { len_ = static_cast<std::size_t>(end - buf_.get()); }
    // Ends a line: writes a line feed, and writes out if line-buffered.
    void end_line() {
        put(std::string_view("\n", 1));
        if (line_buffered_)
            flush();
    }
    // Writes out what is held. False if any write so far has failed.
    bool flush();
    int error() const { return error_; }
    std::string_view view() const { return std::string_view(buf_.get(), len_); }

  private:
    void put_large(std::string_view s);
    void write_through(std::string_view s);
    void make_room(std::size_t n);
    void write_all(const char* p, std::size_t n);
    void grow(std::size_t n);

    std::size_t cap_ = buffer_size - slack;
    std::unique_ptr<char[]> buf_;
    std::size_t len_ = 0;
    int fd_ = -1;
    bool line_buffered_ = false;
    bool in_memory_ = false;
    int error_ = 0;
};

} // namespace hostzone
