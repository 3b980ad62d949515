// The record file, replaced whole or not at all.
#pragma once

#include <climits>
#include <cstddef>
#include <span>
#include <sys/stat.h>

namespace hostzone {

class Attributes;

// A new record file while it exists, for the signal handler and for the check
// that two record files do not go to one place.
struct NewFile {
    int dir = -1; // the directory that holds it
    char name[NAME_MAX + 1] = {};
    dev_t target_dev = 0; // the directory and name that it is to take
    ino_t target_ino = 0;
    char target[NAME_MAX + 1] = {};
    const char* path = nullptr; // the record path that it is for
    NewFile* next = nullptr;
};

// A file that a record file must not be, and the path that names it.
struct Other {
    struct stat st;
    const char* path;
};

// Where the records go. A regular record file, or one that does not exist
// yet, gets a new file beside it, named after it, that takes its place only
// once every record is on the disk; until then the old file is untouched.
// Where a new file could not keep what the old one has (other hard links, an
// owner or an extended attribute that cannot be given, a directory that takes
// no new file, a mount on the record file), the file is rewritten in place
// under an exclusive lock instead. A path that names an open descriptor
// (/dev/stdout, /dev/fd/N, /proc/self/fd/N) is written through it as it is,
// and anything else that is not a regular file is opened and written.
class RecordFile {
  public:
    // What open() returns, besides 0 and an error number, when the record
    // file is one of the files it must not be: same_as() then names it.
    static constexpr int same_file = -1;
    // What open() returns for a symbolic link, or an existing file, that
    // another user has placed in a sticky directory that others may write:
    // neither the caller nor the directory's owner owns it.
    static constexpr int foreign_link = -2;
    static constexpr int foreign_file = -3;

    RecordFile() = default;
    RecordFile(const RecordFile&) = delete;
    RecordFile& operator=(const RecordFile&) = delete;
    ~RecordFile() { abandon(); }

    // Opens path, which must stay valid while the file is open, for the
    // records. It must not be any of the files that `others` describe (the
    // host table, and for a later record file the earlier ones) nor where
    // another open RecordFile will put its new file: open() then returns
    // same_file and writes nothing. Allocates nothing once a file is created.
    // Returns 0, an error number, same_file, foreign_link or foreign_file.
    int open(const char* path, std::span<const Other> others);
    // After same_file: the path of the other file that path names.
    const char* same_as() const { return same_as_; }
    int fd() const { return fd_; }
    // The existing file that the records go to, a regular file or what a
    // descriptor names, for another record file to be checked against; all
    // zero when the record file does not exist yet or is something else.
    const struct stat& target() const { return target_; }
    // Makes what was written durable, without putting it in place, so that
    // every file of a run can be on the disk before the first takes its
    // place. Returns 0 or an error number; put_in_place() calls it when it
    // has not been.
    int sync();
    // Makes what was written durable and puts it in place: a new file is
    // renamed over the record file, an in-place rewrite is cut to its length.
    // Returns 0 or an error number. On an error before the rename the old
    // record file is as it was, unless it was being rewritten in place; after
    // it (the directory could not be synced) reason() says that the records
    // are in place.
    int put_in_place();
    // The words for a code that open() or put_in_place() returned, other than
    // same_file, for a report "path: reason".
    const char* reason(int code) const;
    // Removes the new file, if there is one, and closes.
    void abandon();

  private:
    int resolve(const char* path, int& descriptor, struct stat& st);
    int open_descriptor(int descriptor, std::span<const Other> others);
    bool is_one_of(const struct stat& st, std::span<const Other> others);
    int open_new(const char* path, const struct stat* old, const Attributes& attributes);
    int open_to_rewrite();
    int rewrite_from_new();
    void remove_new();
    void unlist();
    void close_directory();

    int fd_ = -1;
    int dir_ = -1; // the directory that holds the record file
    struct stat dir_st_ {};
    std::size_t longest_name_ = NAME_MAX; // the longest name that dir_ takes
    char name_[NAME_MAX + 1] = {};        // the record file's name in dir_
    NewFile new_file_;                    // the new file, while listed_
    bool listed_ = false;                 // it exists and is among the new files
    bool must_sync_ = false;              // a file on a disk, not a descriptor or device
    bool rewriting_ = false;              // written over from the start, cut at the end
    bool placed_ = false;                 // the new records are the record file
    bool synced_ = false;                 // sync() has made the records durable
    struct stat target_ {};
    const char* same_as_ = nullptr;
    mutable char reason_[128] = {}; // the words of reason(), where they are made
};

// Opens /dev/null on each of the standard descriptors that is closed, so that
// no file opened later becomes one of them. It is opened for the other
// direction, so that using it fails as using a closed descriptor would, and
// closed on exec, so that it is not taken for a descriptor the caller gave.
// Returns 0, or the error number when /dev/null cannot be opened.
int fill_standard_descriptors();

// Keeps a little memory aside, for a run that runs out: the first time an
// allocation fails, the memory is given back and this handling ends, so that
// the failure can still be thrown, or returned to a nothrow allocation, and
// reported. When there was none to keep, every new record file is removed,
// "path: Cannot allocate memory" written to standard error, and the process
// ended with status 1.
void handle_memory_exhaustion(const char* path);

// Makes SIGINT, SIGTERM, SIGHUP, SIGQUIT and SIGXCPU remove every new record
// file before they end the process, and makes a closed pipe or a file size
// limit fail a write with an error instead of ending the process.
void handle_signals();

} // namespace hostzone
