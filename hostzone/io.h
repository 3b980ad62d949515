// Whole-line input and buffered output over file descriptors.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

namespace hostzone {

// The size of each buffer, just under the size from which malloc maps memory
// of its own: a short run then pays no map and unmap for each.
constexpr std::size_t buffer_size = std::size_t{124} * 1024;

// Reads lines whole, whatever their length; the buffer grows only to the
// longest line.
class LineReader {
  public:
    explicit LineReader(int fd);

    // Sets line to the next line without its line feed, valid until the next
    // call. False at the end of the input or on a read error (see error()).
    bool next(std::string_view& line);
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
// end of each line; otherwise only when its buffer fills. The first write
// error is kept in error() and later output is dropped.
class Writer {
  public:
    Writer(int fd, bool line_buffered);

    void put(std::string_view s) {
        if (s.size() <= buffer_size - used_) {
            s.copy(buf_.get() + used_, s.size());
            used_ += s.size();
        } else {
            put_large(s);
        }
    }
    // Ends a line: writes a line feed, and writes out if line-buffered.
    void end_line() {
        put("\n");
        if (line_buffered_)
            flush();
    }
    // Writes out what is held. False if any write so far has failed.
    bool flush();
    int error() const { return error_; }

  private:
    void put_large(std::string_view s);
    void write_out(std::string_view s);

    int fd_;
    bool line_buffered_;
    std::unique_ptr<char[]> buf_;
    std::size_t used_ = 0;
    int error_ = 0;
};

} // namespace hostzone
