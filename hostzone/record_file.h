// The record file, replaced whole or not at all.
#pragma once

#include <string>
#include <sys/stat.h>

namespace hostzone {

// Where the records go. A regular record file, or one that does not exist
// yet, gets a new file beside it, named after it, that takes its place only
// once every record is on the disk; until then the old file is untouched.
// Where a new file could not keep what the old one has (other hard links,
// extended attributes, an owner that cannot be given), the file is rewritten
// in place instead. Anything that is not a regular file is written directly.
class RecordFile {
  public:
    // What open() returns, besides 0 and an error number, when the record
    // file is the host table.
    static constexpr int same_file = -1;

    RecordFile() = default;
    RecordFile(const RecordFile&) = delete;
    RecordFile& operator=(const RecordFile&) = delete;
    ~RecordFile() { abandon(); }

    // Opens path for the records, refusing the file that `hosts` describes.
    // Returns 0, an error number or same_file.
    int open(const char* path, const struct stat& hosts);
    int fd() const { return fd_; }
    // Makes what was written durable and puts it in place. Returns 0 or an
    // error number; on an error the old record file is as it was, unless it
    // was being rewritten in place.
    int commit();
    // Removes the new file, if there is one, and closes.
    void abandon();

  private:
    int open_new(const struct stat* old);
    int open_in_place();

    int fd_ = -1;
    bool regular_ = false;
    std::string target_;  // the file that the records replace
    std::string pending_; // the new file, until it has taken the target's place
};

// Makes SIGINT, SIGTERM, SIGHUP, SIGQUIT and SIGXCPU remove a new record file
// before they end the process, and makes a closed pipe or a file size limit fail a write with
// an error instead of ending the process.
void handle_signals();

} // namespace hostzone
