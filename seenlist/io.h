// Whole-line input and buffered output over file descriptors.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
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

// Where output is made: bytes are put one after the other into a buffer.
// What becomes of them, and where more go once the buffer is full, is the
// part of the kind of output (put_large).
class Sink {
  public:
    // Inlined wherever output is made, as a call costs more than most of
    // the copies it makes.
    [[gnu::always_inline]] void put(std::string_view s) {
        if (s.size() <= static_cast<std::size_t>(end_ - next_))
            next_ += s.copy(next_, s.size());
        else
            put_large(s);
    }

  protected:
    Sink() = default;
    ~Sink() = default;
    Sink(const Sink&) = delete;
    Sink& operator=(const Sink&) = delete;

    // Puts s, which does not fit in the room left.
    virtual void put_large(std::string_view s) = 0;

    char* next_ = nullptr; // where the next byte goes
    char* end_ = nullptr;  // the end of the buffer
};

// Buffered output to a descriptor, written out when the buffer fills. The
// first write error is kept in error() and later output is dropped.
class Writer final : public Sink {
  public:
    explicit Writer(int fd);

    // Writes out what is held. False if any write so far has failed.
    bool flush();
    int error() const { return error_; }

  private:
    void put_large(std::string_view s) override;
    void write_out(std::string_view s);

    int fd_;
    std::unique_ptr<char[]> buf_;
    int error_ = 0;
};

} // namespace seenlist
