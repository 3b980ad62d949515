// Whole lines read from a file descriptor, whatever their length.
#pragma once

#include <string>
#include <string_view>

namespace hostutils {

class LineReader {
  public:
    explicit LineReader(int fd) : fd_(fd) {}

    // Sets line to the next line without its line feed, valid until the next
    // call; the last line may have none. False at the end of the input or on
    // a read error, whose number error() then gives (ENOMEM for a line that
    // does not fit in memory).
    bool next(std::string_view& line);
    int error() const { return error_; }

  private:
    bool fill();

    int fd_;
    std::string buf_;
    std::size_t begin_ = 0;   // the first byte not yet given
    std::size_t scanned_ = 0; // bytes from begin_ on known to hold no line feed
    std::size_t end_ = 0;     // the end of the bytes read
    bool eof_ = false;
    int error_ = 0;
};

} // namespace hostutils
