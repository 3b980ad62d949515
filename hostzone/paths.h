// How a path is followed to the file that it names, as the kernel follows it
// and by the rules of shared directories, and how a run opens what it reads.
#pragma once

#include <string>
#include <string_view>
#include <sys/stat.h>

namespace hostzone {

// Where a step failed, a file's path or "PATH:LINE", and why: "PATH: reason".
struct Failure {
    std::string path;
    std::string reason;
};

// Where a path leads: the directory of its last name (O_PATH), the name and
// what is there (st_mode 0: nothing); st is where a last link of /proc leads
// (by_proc), or the caller's descriptor that the path names.
struct Place {
    std::string path;
    std::string name;
    int dir = -1;
    int descriptor = -1;
    struct stat dir_st {};
    struct stat st {};
    bool by_proc = false;

    Place() = default;
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;
    ~Place();
};

inline bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Follows path a name at a time, as far as the system allows, refusing what
// may have been planted in a shared directory: a link, and the file itself
// when it is to be written.
bool walk(std::string_view path, Place& place, Failure& failure, bool to_write = false);
// Opens what the walk found with flags: not a link or another file put there since.
bool open_placed(const Place& place, int flags, int& fd, struct stat& st, Failure& failure);
// Opens path to read, with flags added (O_NONBLOCK for a FIFO only looked at).
bool open_input(std::string_view path, int& fd, struct stat& st, Failure& failure, int flags = 0);

} // namespace hostzone
