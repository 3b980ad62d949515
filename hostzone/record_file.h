// The record file, replaced whole or not at all.
#pragma once

#include <climits>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <sys/stat.h>

namespace hostzone {

// A file that a record file must not be, and the path that names it.
struct Other {
    struct stat st;
    const char* path;
};

// How the records reach their file, chosen once when it is opened.
enum class Way {
    // A regular record file, or one that does not exist yet, gets a new file
    // beside it, named after it, that is renamed over it once every record
    // is on the disk; until then the old file is untouched. Where a mount
    // refuses the rename, the records are copied over it as in_place does.
    renamed,
    // Where a new file could not keep what the old one has (other hard links,
    // an owner or an extended attribute that cannot be given, a directory
    // that takes no new file), the records go to an unnamed temporary file
    // and are copied over the record file, under an exclusive lock, once the
    // space for them is secured.
    in_place,
    // A path that names an open descriptor (/dev/stdout, /dev/fd/N,
    // /proc/self/fd/N) is written through it as it is.
    descriptor,
    // Anything else that is not a regular file is opened and written.
    device,
};

// What put_in_place() came to: done, or the reason for a report "path:
// reason" and whether the old file is still as it was.
struct Placing {
    bool done = true;
    bool old_kept = true;
    std::string error;
};

// A record file, written through fd() and put in place in three steps: open(),
// sync() once every record is written, and put_in_place() once every file of
// the run is synced. A failure is returned, with its reason, where it happens;
// the destructor then removes what the run made.
class RecordFile {
  public:
    RecordFile() = default;
    RecordFile(const RecordFile&) = delete;
    RecordFile& operator=(const RecordFile&) = delete;
    ~RecordFile() { abandon(); }

    // Opens path, which must stay valid while the file is open, for the
    // records. It must not be any of the files that `others` describe (the
    // host table, and for a later record file the earlier ones) nor where
    // another open RecordFile will put its new file. Returns how the records
    // go, or nothing after setting error to the reason.
    std::optional<Way> open(const char* path, std::span<const Other> others, std::string& error) {
        if (!choose(path, others, error))
            return std::nullopt;
        return way_;
    }
    int fd() const { return out_; }
    // The existing file that the records go to, a regular file or what a
    // descriptor names, for another record file to be checked against; all
    // zero when the record file does not exist yet or is something else.
    const struct stat& target() const { return target_; }
    // Makes the records of a new file durable, so that every file of a run
    // is ready before the first takes its place; the record file is not
    // touched. False after setting error.
    bool sync(std::string& error);
    // Puts the synced records in place. An in-place rewrite first secures
    // the space for them in the record file, and fails with its old bytes
    // and length where it cannot.
    Placing put_in_place();
    // Removes the new file, if there is one, and closes.
    void abandon();
    // Removes every new file, using nothing but what is in memory: for a
    // signal handler.
    static void remove_new_files();

  private:
    bool chosen(Way way) {
        way_ = way;
        return true;
    }
    bool choose(const char* path, std::span<const Other> others, std::string& error);
    bool resolve(const char* path, int& descriptor, struct stat& st, std::string& error);
    bool open_descriptor(int descriptor, std::span<const Other> others, std::string& error);
    bool open_new(const char* path, const struct stat* old, std::string& error);
    bool open_in_place(std::string& error);
    bool lock_record_file(std::string& error);
    bool secure_space(std::string& error);
    Placing rename_over();
    Placing copy_over();
    void unlink_new();
    void unlist();

    Way way_ = Way::device;
    int out_ = -1;  // where the records are written
    int file_ = -1; // the record file itself, while it is rewritten in place
    int dir_ = -1;  // the directory that holds the record file
    struct stat dir_st_ {};
    std::size_t longest_name_ = NAME_MAX; // the longest name that dir_ takes
    char name_[NAME_MAX + 1] = {};        // the record file's name in dir_
    char new_name_[NAME_MAX + 1] = {};    // the new file's name in dir_, while listed_
    bool listed_ = false;                 // it exists and is among the new files
    const char* path_ = nullptr;          // the record path, for another's report
    RecordFile* next_ = nullptr;          // the next new file
    // The new files, newest first, linked while the ending signals are held.
    inline static RecordFile* new_files_ = nullptr;
    struct stat target_ {};
};

// Makes SIGINT, SIGTERM, SIGHUP, SIGQUIT and SIGXCPU remove every new record
// file before they end the process, and makes a closed pipe or a file size
// limit fail a write with an error instead of ending the process.
void handle_signals();

} // namespace hostzone
