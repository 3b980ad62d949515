// Whole-line input and buffered output over file descriptors.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

namespace seenlist {

// Reads lines whole, whatever their length. The buffer grows only to hold the
// longest line, never with the number of lines.
class LineReader {
  public:
    explicit LineReader(int fd);

    // Sets line to the next line without its line feed; the view stays valid
    // until the next call. Returns false at the end of the input or on a read
    // error, which error() then tells: ENOMEM when a line does not fit in
    // memory.
    bool next(std::string_view& line);
    int error() const { return error_; }

  private:
    bool fill();

    int fd_;
    std::size_t size_;            // the size of buf_
    std::unique_ptr<char[]> buf_; // not cleared first: a short file touches only what it fills
    std::size_t begin_ = 0;       // start of the bytes not yet handed out
    std::size_t end_ = 0;         // end of the bytes read
    bool eof_ = false;
    int error_ = 0;
};

// Collects output and writes it out when the buffer is full. After a write
// error, error() holds the error number and further output is dropped.
class Writer {
  public:
    explicit Writer(int fd);

    void put(std::string_view s) {
        if (s.size() <= size_ - used_) {
            s.copy(buf_.get() + used_, s.size());
            used_ += s.size();
        } else {
            put_slow(s);
        }
    }
    // Writes out what the buffer holds; returns false after a write error.
    bool flush();
    int error() const { return error_; }

  private:
    void put_slow(std::string_view s);
    void write_all(const char* p, std::size_t n);

    int fd_;
    std::size_t size_; // the size of buf_
    std::unique_ptr<char[]> buf_;
    std::size_t used_ = 0; // bytes of buf_ waiting to be written
    int error_ = 0;
};

} // namespace seenlist
