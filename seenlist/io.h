// Whole-line input and buffered output over file descriptors.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace seenlist {

// The size of each buffer, just under the size from which malloc maps memory
// of its own: a short run then pays no map and unmap for each.
constexpr std::size_t buffer_size = std::size_t{124} * 1024;

// Reads lines whole, whatever their length; the buffer grows only to the
// longest line.
class LineReader {
  public:
    explicit LineReader(int fd);

    // Sets line to the next line without its line feed, valid until the next
    // call. False at the end of the input or on a read error (see error():
    // ENOMEM when a line does not fit in memory).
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

// Buffered output to a descriptor: output is appended to text(), and
// written out once it holds buffer_size bytes. The first write error is kept
// in error() and later output is dropped.
class Writer {
  public:
    explicit Writer(int fd);

    std::string& text() { return held_; }
    // Writes out what text() holds if that is buffer_size bytes or more.
    void written() {
        if (held_.size() >= buffer_size)
            flush();
    }
    // Writes out what is held. False if any write so far has failed.
    bool flush();
    int error() const { return error_; }

  private:
    int fd_;
    std::string held_; // reserved, not cleared first
    int error_ = 0;
};

} // namespace seenlist
