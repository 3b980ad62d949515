// Listing of the user file: one line per user with the time last recorded,
// read whole from one descriptor and written buffered to another.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace seenlist {

constexpr std::int64_t seconds_per_day = 86400;
// The most days that a time can span.
constexpr std::int64_t max_days = INT64_MAX / seconds_per_day;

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
    bool next(std::string_view& line);
    int error() const { return error_; }

  private:
    bool fill();

    int fd_;
    std::unique_ptr<char[]> buf_; // not cleared first: a short input touches only what it fills
    std::size_t size_ = buffer_size;
    std::size_t begin_ = 0;   // first unread byte
    std::size_t scanned_ = 0; // bytes after begin_ already searched for a line feed
    std::size_t end_ = 0;     // end of the bytes held
    bool eof_ = false;
    int error_ = 0;
};

// Buffered output to a descriptor: output is appended to text(), and
// written out once it fills half the buffer, so that a line appended then
// does not make the buffer grow. The first write error is kept in error()
// and later output is dropped.
class Writer {
  public:
    explicit Writer(int fd) : fd_(fd) { held_.reserve(buffer_size); }

    std::string& text() { return held_; }
    void written() {
        if (held_.size() >= buffer_size / 2)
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

struct ListOptions {
    bool verbose = false;                    // append each record's settings in words
    bool sort = false;                       // most recent first, the lines kept in memory
    bool iso = false;                        // times in ISO 8601 with the offset from UTC
    bool escape_controls = false;            // write names and values as for a terminal
    std::span<const std::string_view> names; // list only these users; all if empty
    // At most max_days: list only the users whose time is more than
    // before_days days before now, and those without a time; only those whose
    // time is at most since_days days before now, or after it.
    std::optional<std::int64_t> before_days;
    std::optional<std::int64_t> since_days;
};

struct ListResult {
    long selected = 0;  // records that the names and the days let through
    int read_error = 0; // error number of a failed read, else 0
};

// Lists the user records read from in onto out, one line each, and stops at
// the end of the input, at a read error, or once out has failed; now is the
// time the days are counted back from. A sorted listing is written only when
// the whole input was read. Output is left in out's buffer for the caller to
// flush.
ListResult list_users(LineReader& in, Writer& out, const ListOptions& opts, std::int64_t now);

} // namespace seenlist
