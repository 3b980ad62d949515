// How a path is followed, a name at a time, and how what a run reads is opened.
#include "paths.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/statfs.h>
#include <unistd.h>
#include <utility>

namespace hostzone {

namespace {

// The rule of the kernel's protected_symlinks and protected_regular=2: what
// neither the caller nor the directory's owner owns, in a sticky directory
// that others may write, may have been planted to redirect the records.
bool planted(const Place& p, mode_t writable_by) {
    return (p.dir_st.st_mode & S_ISVTX) != 0 && (p.dir_st.st_mode & writable_by) != 0 &&
           p.st.st_uid != geteuid() && p.st.st_uid != p.dir_st.st_uid;
}

// Whether st is this process's directory of open descriptors, where /dev/fd leads.
bool of_descriptors(const struct stat& st) {
    struct stat fds {};
    return (stat("/proc/self/fd", &fds) == 0 && same_file(fds, st)) ||
           (stat("/proc/thread-self/fd", &fds) == 0 && same_file(fds, st));
}

// Makes dir, maybe a failed open's -1, the directory that the path goes on
// from. Returns 0, or the reason that it cannot.
int enter(Place& p, int dir) {
    const int reason = dir >= 0 && fstat(dir, &p.dir_st) == 0 ? 0 : errno;
    if (p.dir >= 0)
        close(p.dir);
    p.dir = dir;
    return reason;
}

} // namespace

Place::~Place() {
    if (dir >= 0)
        close(dir);
}

bool walk(std::string_view path, Place& p, Failure& failure, bool to_write) {
    constexpr int link_limit = 40; // as the kernel's
    constexpr int dir_flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    p.path = path;
    failure = {p.path, {}};
    std::string rest(path); // what is still to be followed from p.dir
    int reason = rest.empty() ? ENOENT : rest.size() >= PATH_MAX ? ENAMETOOLONG : 0;
    if (reason == 0)
        reason = enter(p, open(rest[0] == '/' ? "/" : ".", dir_flags));
    for (int links = 0; reason == 0;) {
        const std::size_t begin = rest.find_first_not_of('/');
        const std::size_t end = std::min(rest.find('/', begin), rest.size());
        p.name = begin == std::string::npos ? "." : rest.substr(begin, end - begin);
        rest.erase(0, end);
        const char* name = p.name.c_str();
        unsigned n = 0;
        const auto [last, fault] = std::from_chars(name, name + p.name.size(), n);
        if (rest.empty() && fault == std::errc{} && *last == '\0' && n <= INT_MAX &&
            of_descriptors(p.dir_st)) {
            // hostzone's own close on exec, /dev/null on a closed standard one too.
            p.descriptor = static_cast<int>(n);
            const int flags = fcntl(p.descriptor, F_GETFD);
            const bool given = flags >= 0 && (flags & FD_CLOEXEC) == 0;
            reason = given && fstat(p.descriptor, &p.st) == 0 ? 0 : EBADF;
            p.by_proc = true; // read through the link, which opens it anew
            break;
        }
        struct statfs fs {};
        if (fstatat(p.dir, name, &p.st, AT_SYMLINK_NOFOLLOW) != 0) {
            p.st.st_mode = 0;
            // A last name that is missing is a file still to be made.
            reason = errno == ENOENT && rest.empty() ? 0 : errno;
        } else if (!S_ISLNK(p.st.st_mode)) {
            if ((S_ISDIR(p.st.st_mode) != 0) == rest.empty()) {
                reason = rest.empty() ? EISDIR : ENOTDIR;
            } else if (!rest.empty()) {
                reason = enter(p, openat(p.dir, name, dir_flags | O_NOFOLLOW));
                continue;
            }
        } else if (planted(p, S_IWOTH)) {
            failure.reason = "not followed: a symbolic link of another user in a sticky "
                             "directory that others may write";
            return false;
        } else if (++links > link_limit) {
            reason = ELOOP;
        } else if (fstatfs(p.dir, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC) {
            // Where the kernel takes it, which its text may not name: into the
            // root of another mount namespace, to a file without a name.
            if (!rest.empty()) {
                reason = enter(p, openat(p.dir, name, dir_flags));
                continue;
            }
            p.by_proc = true;
            reason = fstatat(p.dir, name, &p.st, 0) != 0 ? errno
                     : S_ISDIR(p.st.st_mode)             ? EISDIR
                                                         : 0;
        } else {
            // A relative link is read from the directory of the link.
            std::string target(PATH_MAX, '\0');
            const ssize_t size = readlinkat(p.dir, name, target.data(), target.size());
            reason = size < 0 ? errno : size == PATH_MAX ? ENAMETOOLONG : 0;
            target.resize(size > 0 ? static_cast<std::size_t>(size) : 0);
            if (reason == 0 && target.starts_with('/'))
                reason = enter(p, open("/", dir_flags));
            rest.insert(0, target);
            continue;
        }
        break;
    }
    if (reason == 0 && to_write && !p.by_proc &&
        (S_ISREG(p.st.st_mode) || S_ISFIFO(p.st.st_mode)) && planted(p, S_IWGRP | S_IWOTH))
        failure.reason = "not written: a file of another user in a sticky directory that others "
                         "may write";
    else if (reason != 0)
        failure.reason = std::strerror(reason);
    return failure.reason.empty();
}

bool open_placed(const Place& place, int flags, int& fd, struct stat& st, Failure& failure) {
    fd =
        openat(place.dir, place.name.c_str(), flags | (place.by_proc ? 0 : O_NOFOLLOW) | O_CLOEXEC);
    const int error = fd < 0 ? errno : 0;
    if (fd >= 0 && fstat(fd, &st) == 0 && same_file(st, place.st))
        return true;
    failure = {place.path,
               fd >= 0 || error == ELOOP ? "changed while it was opened" : std::strerror(error)};
    if (fd >= 0)
        close(std::exchange(fd, -1));
    return false;
}

bool open_input(std::string_view path, int& fd, struct stat& st, Failure& failure, int flags) {
    Place place;
    if (walk(path, place, failure) && place.st.st_mode == 0)
        failure.reason = std::strerror(ENOENT);
    return failure.reason.empty() && open_placed(place, O_RDONLY | flags, fd, st, failure);
}

} // namespace hostzone
