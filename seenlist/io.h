// Whole-line input and buffered output over file descriptors or memory.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace seenlist {

// The size of each buffer, just under the size from which malloc maps memory
// of its own: a short run then pays no map and unmap for each.
constexpr std::size_t buffer_size = std::size_t{124} * 1024;

// Reads lines whole, whatever their length. The buffer grows only to hold the
// longest line, never with the number of lines.
class LineReader {
  public:
    explicit LineReader(int fd);
    explicit LineReader(std::string_view bytes);

    // Sets line to the next line without its line feed; the view stays valid
    // until the next call. Returns false at the end of the input or on a read
    // error, which error() then tells: ENOMEM when a line does not fit in
    // memory.
    bool next(std::string_view& line) { return take_line(line) || next_slow(line); }
    int error() const { return error_; }

  private:
    // Sets line to the next line if the buffer holds its line feed, so that
    // most lines cost no call but memchr's.
    bool take_line(std::string_view& line) {
        const std::size_t avail = end_ - begin_;
        if (avail <= scanned_)
            return false;
        const char* start = data_ + begin_;
        const void* nl = std::memchr(start + scanned_, '\n', avail - scanned_);
        if (nl == nullptr) {
            scanned_ = avail;
            return false;
        }
        const auto n = static_cast<std::size_t>(static_cast<const char*>(nl) - start);
        line = std::string_view(start, n);
        begin_ += n + 1;
        scanned_ = 0;
        return true;
    }
    bool next_slow(std::string_view& line);
    bool fill();

    int fd_ = -1;
    std::unique_ptr<char[]> buf_; // not cleared first: a short file touches only what it fills
    std::size_t size_ = 0;
    const char* data_ = nullptr;
    std::size_t begin_ = 0;   // start of the unread bytes
    std::size_t scanned_ = 0; // bytes from begin_ known to hold no line feed
    std::size_t end_ = 0;     // end of the bytes read
    bool eof_ = false;
    int error_ = 0;
};

// Collects output in one large buffer and writes it out when full. After a
// write error, error() holds the error number and further output is dropped.
class Writer {
  public:
    explicit Writer(int fd);
    explicit Writer(std::string& sink);

    void put(std::string_view s) {
        if (s.size() <= cap_ - len_) {
            s.copy(buf_.get() + len_, s.size());
            len_ += s.size();
        } else {
            put_slow(s);
        }
    }
    void put(char c) {
        if (len_ == cap_)
            flush();
        buf_[len_++] = c;
    }
    bool flush();
    int error() const { return error_; }

  private:
    void put_slow(std::string_view s);
    void write_out(const char* p, std::size_t n);

    static constexpr std::size_t cap_ = buffer_size;
    std::unique_ptr<char[]> buf_;
    std::size_t len_ = 0;
    int fd_ = -1;
    std::string* sink_ = nullptr;
    int error_ = 0;
};

} // namespace seenlist
