// The files that a run writes, each replaced whole or not at all: the way
// each takes, their writing, durable placing and locks, and the removal of
// their new files on a signal.
#pragma once

#include "paths.h"
#include "writer.h"

#include <span>
#include <vector>

namespace hostzone {
using hostutils::Writer;

// A file that a run reads, which none of the files that it writes may be.
struct Input {
    struct stat st;
    std::string_view path;
};

// How a file gets what is written to it: a new file renamed over it, a copy
// over it from an unnamed file, or straight through (a descriptor, a FIFO, a
// device).
enum class Way { rename, in_place, direct };

struct OutputFile;

// The files that a run writes, the record file first: opened, written through
// writers(), flushed, then put in place together; until then the destructor or
// a signal removes their new files. A failing step adds its failure.
class OutputFiles {
  public:
    OutputFiles();
    ~OutputFiles();
    OutputFiles(const OutputFiles&) = delete;
    OutputFiles& operator=(const OutputFiles&) = delete;

    // None of paths may be one of inputs, nor be or go where another is. With
    // held, a file written straight through gets its bytes only from
    // put_in_place(), so that a run that fails first writes it nothing. With
    // plan, every file's bytes only wait in an unnamed file in /tmp, nothing
    // made beside a file, and the files are not put in place.
    bool open(std::span<const std::string_view> paths, std::span<const Input> inputs,
              std::vector<Failure>& failures, bool held = false, bool plan = false);
    std::span<Writer> writers() { return writers_; }
    std::size_t size() const;
    const std::string& path(std::size_t i) const;
    Way way(std::size_t i) const;
    // The file that path names, by its text or where it goes: an index, or
    // size() when it is none of them.
    std::size_t find(std::string_view path) const;
    // Once flushed: whether file i holds the bytes written already, which
    // put_in_place() then takes as known, and where it does not, the bytes
    // that it holds (none where it is not a regular file that it replaces).
    bool old_contents(std::size_t i, bool& same, bool& exists, std::string& bytes,
                      Failure& failure);
    // The bytes written to file i, once flushed, with held or plan.
    bool new_contents(std::size_t i, std::string& bytes, Failure& failure) const;
    // A failure names the file written, /tmp where the bytes wait there.
    bool flush(std::vector<Failure>& failures);
    // Makes every file durable, then puts each in its place with the signals
    // held, leaving a file whose bytes would not change as it is. A failure
    // before the record file is in place leaves every old file; after it, the
    // others still take their places. With then, the files of then are made
    // durable too, and put in place after these, all of which come before
    // its record file: a failure of one of these leaves then's old files.
    bool put_in_place(std::vector<Failure>& failures, OutputFiles* then = nullptr);
    // The files that put_in_place() rewrote in place although they were to be
    // renamed, with the reason: "FILE: warning: rewritten in place: REASON".
    std::span<const Failure> warnings() const { return warnings_; }

  private:
    bool make_durable(std::vector<Failure>& failures);
    bool place(std::vector<Failure>& failures, bool before_records);

    std::vector<OutputFile> files_;
    std::vector<Writer> writers_;
    std::vector<Failure> warnings_;
};

// Makes a signal that would end the process from outside, unless ignored,
// remove every new file first; and a closed pipe or a file size limit fail a
// write instead of ending the process.
void handle_signals();

} // namespace hostzone
