// The files that a conversion writes, each replaced whole or not at all, and
// how the paths of the files that a run reads and writes are followed.
#pragma once

#include "lines.h"
#include "writer.h"

#include <span>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

namespace hostzone {
using hostutils::LineReader;
using hostutils::Writer;

// A file that a run reads, which none of the files that it writes may be.
struct Input {
    struct stat st;
    std::string_view path;
};

struct RecordFile;

// Where a step failed, a file's path or "PATH:LINE", and why: "PATH: reason".
struct Failure {
    std::string path;
    std::string reason;
};

// The way a file's new bytes take: a new file renamed over it, the file
// rewritten in place, or straight to it (a descriptor, a FIFO or a device).
enum class Way { rename, in_place, direct };

// The files that a run writes, the record file first: opened, written through
// writers(), flushed, then put in place together; until then the destructor or
// a signal removes their new files. A failing step adds each failure to
// failures.
class OutputFiles {
  public:
    OutputFiles();
    ~OutputFiles();
    OutputFiles(const OutputFiles&) = delete;
    OutputFiles& operator=(const OutputFiles&) = delete;

    // None of paths may be one of inputs, nor be or go where another is.
    bool open(std::span<const std::string_view> paths, std::span<const Input> inputs,
              std::vector<Failure>& failures);
    std::span<Writer> writers() { return writers_; }
    Way way(std::size_t i) const;
    // A failure names the file written, /tmp where the records wait there.
    bool flush(std::vector<Failure>& failures);
    // Makes every file durable, then puts each in its place with the signals
    // held, leaving a file whose bytes would not change as it is. A failure
    // before the record file is in place leaves every old file; after it, the
    // others still take their places.
    bool put_in_place(std::vector<Failure>& failures);

  private:
    std::vector<RecordFile> files_;
    std::vector<Writer> writers_;
};

// Opens path to read it, followed as an output's path is, with flags added
// (O_NONBLOCK, so that a FIFO that is only looked at opens at once). Returns
// the descriptor, or -1 after setting error to the reason.
int open_input(std::string_view path, struct stat& st, std::string& error, int flags = 0);

// Makes a signal that would end the process from outside, unless ignored,
// remove every new file first; and a closed pipe or a file size limit fail a
// write instead of ending the process.
void handle_signals();

} // namespace hostzone
