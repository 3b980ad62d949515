// The files that a conversion writes, each replaced whole or not at all, and
// how the paths of the files that a run reads and writes are followed.
#pragma once

#include "io.h"

#include <span>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

namespace hostzone {

// A file that a run reads, which none of the files that it writes may be.
struct Input {
    struct stat st;
    std::string_view path;
};

struct RecordFile;

// The files that a run writes, the record file first: opened, written through
// writers(), flushed, then put in place together. Until they take their
// places, the destructor or a signal removes the new files. Each step returns
// false after setting error to a line "PATH: reason" for each failure.
class OutputFiles {
  public:
    OutputFiles();
    ~OutputFiles();
    OutputFiles(const OutputFiles&) = delete;
    OutputFiles& operator=(const OutputFiles&) = delete;

    // None of paths may be one of inputs, nor be or go where another is.
    bool open(std::span<const std::string_view> paths, std::span<const Input> inputs,
              std::string& error);
    std::span<Writer> writers() { return writers_; }
    // Writes out what the writers hold; a failure names the file written,
    // /tmp where an in-place rewrite keeps the records there.
    bool flush(std::string& error);
    // Makes every file durable, then puts each in its place in order, with
    // the signals held from the first to the last, so that a signal leaves
    // every file old or every file new; a file whose bytes would not change
    // is left as it is. A failure before the record file is in place leaves
    // every old file; after it, each other file is a zone of its own,
    // reported when it fails while the others still take their places.
    bool put_in_place(std::string& error);

  private:
    std::vector<RecordFile> files_;
    std::vector<Writer> writers_;
};

// Opens path to read it, following it as the paths of the outputs are
// followed. Returns the descriptor, or -1 after setting error to the reason.
int open_input(std::string_view path, struct stat& st, std::string& error);

// Makes every signal that would end the process from outside, and that the
// caller does not have it ignore, remove every new file before it ends the
// process; and makes a closed pipe or a file size limit fail a write with an
// error instead of ending the process.
void handle_signals();

} // namespace hostzone
