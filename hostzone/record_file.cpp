// The files that a conversion writes: how a path is followed, which way the
// records take to their file, and how each way puts them in place.
#include "record_file.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/sendfile.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace hostzone {

// A file that a run writes or reads: its directory, open with O_PATH, its
// name there and status (st_mode 0 when there is none), or the descriptor
// that its path names. Its records go to a new file renamed over it while
// new_name is set, through a file without a name copied over it while file is
// open, or else straight to it.
struct RecordFile {
    std::string path;
    int dir = -1;
    struct stat dir_st {};
    std::string name;
    struct stat st {};
    int descriptor = -1;
    int out = -1;  // where the records are written
    int file = -1; // the record file, locked to be written over
    std::string new_name;
    RecordFile* next = nullptr; // the next among the new files
    bool in_tmp = false;        // the records wait in /tmp
    bool same = false;          // the file holds the records already
    bool touched = false;       // the file that the path names is no longer as it was

    RecordFile() = default;
    RecordFile(const RecordFile&) = delete;
    RecordFile& operator=(const RecordFile&) = delete;
    ~RecordFile();
};

namespace {

// The files with a new file beside them, linked while the signals are held.
RecordFile* new_files = nullptr;

// The signals that end a run and can be caught: from a terminal, a service
// manager, a limit, a timer or another process, and those of a fault, which
// another process may send as well.
sigset_t ending_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (const int sig : {SIGHUP,  SIGINT,    SIGQUIT, SIGTERM, SIGXCPU, SIGUSR1,   SIGUSR2,
                          SIGALRM, SIGVTALRM, SIGPROF, SIGPWR,  SIGIO,   SIGSTKFLT, SIGILL,
                          SIGTRAP, SIGABRT,   SIGBUS,  SIGFPE,  SIGSEGV, SIGSYS})
        sigaddset(&set, sig);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig)
        sigaddset(&set, sig);
    return set;
}

// Holds off the ending signals while it lives.
struct SignalsHeld {
    sigset_t old{};
    SignalsHeld() {
        const sigset_t set = ending_signals();
        sigprocmask(SIG_BLOCK, &set, &old);
    }
    ~SignalsHeld() { sigprocmask(SIG_SETMASK, &old, nullptr); }
};

extern "C" void end_by_signal(int sig) {
    for (const RecordFile* f = new_files; f != nullptr; f = f->next)
        unlinkat(f->dir, f->new_name.c_str(), 0);
    // Ends the process by the same signal once the handler returns.
    signal(sig, SIG_DFL);
    raise(sig);
}

// Returns ok, first setting error to the reason that errno gives if not.
bool succeeded(bool ok, std::string& error) {
    if (!ok)
        error = std::strerror(errno);
    return ok;
}

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The rule of the kernel's protected_symlinks and protected_regular=2: what
// neither the caller nor the directory's owner owns, in a sticky directory
// that others may write, may have been planted to redirect the records.
bool planted(const struct stat& st, const struct stat& dir_st, mode_t writable_by) {
    return (dir_st.st_mode & S_ISVTX) != 0 && (dir_st.st_mode & writable_by) != 0 &&
           st.st_uid != geteuid() && st.st_uid != dir_st.st_uid;
}

// The descriptor that name spells in the directory that st describes, if that
// is this process's directory of open descriptors (where /dev/fd leads).
int descriptor_named(std::string_view name, const struct stat& st) {
    unsigned n = 0;
    const char* end = name.data() + name.size();
    const auto [last, fault] = std::from_chars(name.data(), end, n);
    struct stat fds {};
    const bool number = fault == std::errc{} && last == end && n <= INT_MAX;
    if (number && ((stat("/proc/self/fd", &fds) == 0 && same_file(fds, st)) ||
                   (stat("/proc/thread-self/fd", &fds) == 0 && same_file(fds, st))))
        return static_cast<int>(n);
    return -1;
}

// Whether the caller gave the descriptor: those that hostzone opened, among
// them /dev/null on a standard descriptor that was closed, close on exec.
bool given_by_caller(int descriptor) {
    const int flags = fcntl(descriptor, F_GETFD);
    return flags >= 0 && (flags & FD_CLOEXEC) == 0;
}

// Makes dir, which may be a failed open's -1, the directory that f's path goes
// on from. Returns 0, or the reason that it cannot.
int enter(RecordFile& f, int dir) {
    const int reason = dir >= 0 && fstat(dir, &f.dir_st) == 0 ? 0 : errno;
    if (f.dir >= 0)
        close(f.dir);
    f.dir = dir;
    return reason;
}

// Follows path a name at a time, so that a path as long as the system allows
// works, holding each link on the way to planted(). False after setting error.
bool follow(std::string_view path, RecordFile& f, std::string& error) {
    constexpr int link_limit = 40; // as the kernel's
    constexpr int dir_flags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    std::string rest(path); // what is still to be followed from f.dir
    int reason = rest.empty() ? ENOENT : rest.size() >= PATH_MAX ? ENAMETOOLONG : 0;
    if (reason == 0)
        reason = enter(f, open(rest[0] == '/' ? "/" : ".", dir_flags));
    for (int links = 0; reason == 0;) {
        const std::size_t begin = rest.find_first_not_of('/');
        const std::size_t end = std::min(rest.find('/', begin), rest.size());
        f.name = begin == std::string::npos ? "." : rest.substr(begin, end - begin);
        rest.erase(0, end);
        f.descriptor = rest.empty() ? descriptor_named(f.name, f.dir_st) : -1;
        if (f.descriptor >= 0)
            return true;
        if (fstatat(f.dir, f.name.c_str(), &f.st, AT_SYMLINK_NOFOLLOW) != 0) {
            f.st.st_mode = 0;
            // A last name that is missing is a file still to be made.
            reason = errno == ENOENT && rest.empty() ? 0 : errno;
            break;
        }
        if (S_ISLNK(f.st.st_mode) && planted(f.st, f.dir_st, S_IWOTH)) {
            error = "not followed: a symbolic link of another user in a sticky directory that "
                    "others may write";
            return false;
        }
        if (S_ISLNK(f.st.st_mode)) {
            // A relative link is read from the directory of the link.
            std::string target(PATH_MAX, '\0');
            const ssize_t size = readlinkat(f.dir, f.name.c_str(), target.data(), target.size());
            reason = ++links > link_limit ? ELOOP
                     : size < 0           ? errno
                     : size == PATH_MAX   ? ENAMETOOLONG
                                          : 0;
            if (reason != 0)
                break;
            target.resize(static_cast<std::size_t>(size));
            if (target.starts_with('/'))
                reason = enter(f, open("/", dir_flags));
            rest.insert(0, target);
        } else if ((S_ISDIR(f.st.st_mode) != 0) == rest.empty()) {
            reason = rest.empty() ? EISDIR : ENOTDIR;
        } else if (rest.empty()) {
            break;
        } else {
            reason = enter(f, openat(f.dir, f.name.c_str(), dir_flags));
        }
    }
    if (reason != 0)
        error = std::strerror(reason);
    return reason == 0;
}

// What a new file's name adds to the record file's: random, so that it
// repeats neither a name that a killed run left nor another run's.
constexpr std::size_t suffix_size = 7;

std::string suffix() {
    static constexpr char letters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char random[suffix_size - 1] = {};
    // Six bytes come whole once the kernel has randomness; before then the
    // name repeats, and the tries end with the error of a name taken.
    [[maybe_unused]] const ssize_t got = getrandom(random, sizeof random, 0);
    std::string s = ".";
    for (const unsigned char r : random)
        s += letters[r % (sizeof letters - 1)];
    return s;
}

// Copies bytes [begin, end) of from to the same place in to. Returns how many
// were copied, and sets error when that is fewer.
off_t copy_range(int from, int to, off_t begin, off_t end, int& error) {
    off_t at = begin;
    if (lseek(to, begin, SEEK_SET) < 0)
        error = errno;
    while (at < end && error == 0) {
        const ssize_t n = sendfile(to, from, &at, static_cast<std::size_t>(end - at));
        // None copied: the records' file is shorter than it was.
        if (n <= 0)
            error = n == 0 ? EIO : errno;
    }
    return at - begin;
}

// Gives fd the extended attributes of f's file (read through the open
// descriptors, since no call takes a directory), and takes away an access
// control list that the file did not have. False when one cannot be given.
bool copy_attributes(const RecordFile& f, int fd) {
    constexpr char access_acl[] = "system.posix_acl_access";
    const std::string path = "/proc/self/fd/" + std::to_string(f.dir) + "/" + f.name;
    // The kernel gives no longer list or value than these.
    std::string names(XATTR_LIST_MAX, '\0');
    std::string value(XATTR_SIZE_MAX, '\0');
    ssize_t size = llistxattr(path.c_str(), names.data(), names.size());
    if (size < 0 && errno != ENOTSUP)
        return false;
    names.resize(size < 0 ? 0 : static_cast<std::size_t>(size));
    bool has_acl = false;
    for (const char* name = names.data(); name < names.data() + names.size();
         name += std::strlen(name) + 1) {
        size = lgetxattr(path.c_str(), name, value.data(), value.size());
        if (size < 0 || fsetxattr(fd, name, value.data(), static_cast<std::size_t>(size), 0) != 0)
            return false;
        has_acl = has_acl || std::strcmp(name, access_acl) == 0;
    }
    return has_acl || fremovexattr(fd, access_acl) == 0 || errno == ENODATA || errno == ENOTSUP;
}

// Whether the file that f replaces holds its records already.
bool holds_records(const RecordFile& f) {
    const int old = openat(f.dir, f.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat old_st {};
    struct stat new_st {};
    bool same = old >= 0 && fstat(old, &old_st) == 0 && fstat(f.out, &new_st) == 0 &&
                S_ISREG(old_st.st_mode) && old_st.st_size == new_st.st_size;
    std::vector<char> old_bytes(same ? std::size_t{64} * 1024 : 0);
    std::vector<char> new_bytes(old_bytes.size());
    for (off_t at = 0; same && at < old_st.st_size;) {
        const ssize_t n = pread(old, old_bytes.data(), old_bytes.size(), at);
        same = n > 0 && pread(f.out, new_bytes.data(), static_cast<std::size_t>(n), at) == n &&
               std::memcmp(old_bytes.data(), new_bytes.data(), static_cast<std::size_t>(n)) == 0;
        at += n;
    }
    if (old >= 0)
        close(old);
    return same;
}

// The path of the file among inputs and earlier that f is or goes where.
std::string_view same_as(const RecordFile& f, std::span<const Input> inputs,
                         std::span<const RecordFile> earlier) {
    const struct stat& st = f.st;
    const auto input = std::ranges::find_if(
        inputs, [&st](const Input& in) { return S_ISREG(st.st_mode) && same_file(st, in.st); });
    if (input != inputs.end())
        return input->path;
    const auto other = std::ranges::find_if(earlier, [&f, &st](const RecordFile& o) {
        return (S_ISREG(st.st_mode) && S_ISREG(o.st.st_mode) && same_file(st, o.st)) ||
               (st.st_mode == 0 && o.st.st_mode == 0 && o.descriptor < 0 &&
                same_file(f.dir_st, o.dir_st) && f.name == o.name);
    });
    return other == earlier.end() ? std::string_view() : other->path;
}

// Opens the record file to be written over, and waits for any other run that
// writes it: two at once would mix their records.
bool lock(RecordFile& f, std::string& error) {
    f.file = openat(f.dir, f.name.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    return succeeded(f.file >= 0 && flock(f.file, LOCK_EX) == 0, error);
}

bool open_in_place(RecordFile& f, std::string& error) {
    if (!lock(f, error))
        return false;
    // The records are all written before the first old byte is.
    f.out = openat(f.dir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    f.in_tmp = f.out < 0;
    if (f.in_tmp)
        f.out = ::open("/tmp", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    return succeeded(f.out >= 0, error);
}

// Takes f's new file, if any, off the list, removing it unless it is in place.
void unlist(RecordFile& f, bool remove) {
    if (f.new_name.empty())
        return;
    const SignalsHeld held;
    if (remove)
        unlinkat(f.dir, f.new_name.c_str(), 0);
    RecordFile** p = &new_files;
    while (*p != &f)
        p = &(*p)->next;
    *p = f.next;
    f.new_name.clear();
}

// Makes the new file to be renamed over f's file, if there is one.
bool open_new(RecordFile& f, std::string& error) {
    const struct stat& old = f.st;
    const bool replaces = old.st_mode != 0;
    struct statfs fs {};
    const std::size_t longest =
        fstatfs(f.dir, &fs) == 0 && fs.f_namelen > 0 ? fs.f_namelen : NAME_MAX;
    // A name close to the longest allowed keeps room for the suffix.
    const std::string kept = f.name.substr(0, longest - suffix_size);
    int error_number = EEXIST;
    {
        const SignalsHeld held;
        // A replacement is private until it has the old file's mode.
        for (int tries = 0; f.out < 0 && error_number == EEXIST && tries < 100; ++tries) {
            std::string name = kept + suffix();
            f.out = openat(f.dir, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC,
                           replaces ? 0600 : 0666);
            error_number = errno;
            if (f.out >= 0) {
                f.new_name = std::move(name);
                f.next = std::exchange(new_files, &f);
            }
        }
    }
    if (f.out < 0) {
        // A directory that takes no new file may let the old one be rewritten.
        if (replaces && (error_number == EACCES || error_number == EPERM))
            return open_in_place(f, error);
        error = std::strerror(error_number);
        return false;
    }
    if (!replaces)
        return true;
    struct stat st {};
    if (!succeeded(fstat(f.out, &st) == 0, error))
        return false;
    const bool owner_given = (st.st_uid == old.st_uid && st.st_gid == old.st_gid) ||
                             fchown(f.out, old.st_uid, old.st_gid) == 0;
    // After the owner, whose change would take away a capability attribute.
    if (!owner_given || !copy_attributes(f, f.out)) {
        unlist(f, true);
        close(std::exchange(f.out, -1));
        return open_in_place(f, error);
    }
    // Last, since a change of owner clears the set-user-ID and set-group-ID
    // bits, and an access control list sets the group's.
    return succeeded(fchmod(f.out, old.st_mode & 07777) == 0, error);
}

bool open_record_file(RecordFile& f, std::span<const Input> inputs,
                      std::span<const RecordFile> earlier, std::string& error) {
    if (!follow(f.path, f, error))
        return false;
    const struct stat& st = f.st;
    const int descriptor = f.descriptor;
    if (descriptor >= 0 && (!given_by_caller(descriptor) || fstat(descriptor, &f.st) != 0)) {
        error = std::strerror(EBADF);
    } else if (descriptor < 0 && (S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode)) &&
               planted(st, f.dir_st, S_IWGRP | S_IWOTH)) {
        error = "not written: a file of another user in a sticky directory that others may write";
    } else if (const std::string_view other = same_as(f, inputs, earlier); !other.empty()) {
        error = "same file as " + std::string(other);
    } else if (descriptor >= 0) {
        const int access = fcntl(descriptor, F_GETFL);
        errno = EBADF;
        if (access >= 0 && (access & O_ACCMODE) != O_RDONLY && (access & O_PATH) == 0)
            f.out = fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
        return succeeded(f.out >= 0, error);
    } else if (st.st_mode == 0 || (S_ISREG(st.st_mode) && st.st_nlink == 1)) {
        return open_new(f, error);
    } else if (S_ISREG(st.st_mode)) {
        // Other links must see the new records.
        return open_in_place(f, error);
    } else {
        f.out = openat(f.dir, f.name.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
        return succeeded(f.out >= 0, error);
    }
    return false;
}

// Copies the records over the record file once their space is secured, so
// that a full disk, a quota or a file size limit leaves the old bytes.
bool rewrite_in_place(RecordFile& f, std::string& error) {
    struct stat old {};
    struct stat records {};
    if (!succeeded(fstat(f.file, &old) == 0 && fstat(f.out, &records) == 0, error))
        return false;
    int error_number = 0;
    // Where the file system allocates nothing ahead, the part past the old end
    // is written first.
    if (records.st_size > old.st_size && fallocate(f.file, 0, 0, records.st_size) != 0) {
        if (errno != EOPNOTSUPP)
            error_number = errno;
        else
            copy_range(f.out, f.file, old.st_size, records.st_size, error_number);
    }
    if (error_number != 0) {
        // Nothing more can be done when the old length cannot be had back.
        [[maybe_unused]] const int cut = ftruncate(f.file, old.st_size);
        error = std::strerror(error_number);
        return false;
    }
    f.touched = true;
    const off_t written = copy_range(f.out, f.file, 0, records.st_size, error_number);
    if (error_number == 0 && ftruncate(f.file, records.st_size) != 0)
        error_number = errno;
    if (error_number == 0 && fsync(f.file) != 0)
        error_number = errno;
    if (error_number != 0)
        error = "left partial: " + std::to_string(written) + " of " +
                std::to_string(records.st_size) + " bytes written: " + std::strerror(error_number);
    return error_number == 0;
}

// The point of no return: from the rename the new records are the record file.
bool rename_over(RecordFile& f, std::string& error) {
    if (renameat(f.dir, f.new_name.c_str(), f.dir, f.name.c_str()) != 0) {
        // A mount on the record file, or the record file is one itself.
        if (errno != EBUSY && errno != EXDEV)
            return succeeded(false, error);
        unlist(f, true);
        return lock(f, error) && rewrite_in_place(f, error);
    }
    f.touched = true;
    unlist(f, false);
    // A directory that the caller may not read is as durable as it gets.
    const int dir = openat(f.dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int sync_error = dir < 0 || fsync(dir) == 0 || errno == EINVAL ? 0 : errno;
    if (dir >= 0)
        close(dir);
    if (sync_error != 0)
        error = std::string("records in place, but their directory was not synced: ") +
                std::strerror(sync_error);
    return sync_error == 0;
}

bool put_file_in_place(RecordFile& f, std::string& error) {
    if (f.same) {
        unlist(f, true);
        return true;
    }
    if (!f.new_name.empty())
        return rename_over(f, error);
    if (f.file >= 0)
        return rewrite_in_place(f, error);
    f.touched = true;
    return succeeded(close(std::exchange(f.out, -1)) == 0, error);
}

} // namespace

RecordFile::~RecordFile() {
    unlist(*this, true);
    for (const int fd : {out, file, dir})
        if (fd >= 0)
            close(fd);
}

OutputFiles::OutputFiles() = default;
OutputFiles::~OutputFiles() = default;

bool OutputFiles::open(std::span<const std::string_view> paths, std::span<const Input> inputs,
                       std::vector<Failure>& failures) {
    files_ = std::vector<RecordFile>(paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
        files_[i].path = paths[i];
        std::string reason;
        if (!open_record_file(files_[i], inputs, std::span(files_).first(i), reason)) {
            failures.push_back({files_[i].path, reason});
            return false;
        }
        writers_.emplace_back(files_[i].out, false);
    }
    return true;
}

Way OutputFiles::way(std::size_t i) const {
    const RecordFile& f = files_[i];
    return !f.new_name.empty() ? Way::rename : f.file >= 0 ? Way::in_place : Way::direct;
}

bool OutputFiles::flush(std::vector<Failure>& failures) {
    bool written = true;
    for (std::size_t i = 0; i < files_.size(); ++i) {
        if (!writers_[i].flush() && written) {
            failures.push_back(
                {files_[i].in_tmp ? "/tmp" : files_[i].path, std::strerror(writers_[i].error())});
            written = false;
        }
    }
    return written;
}

bool OutputFiles::put_in_place(std::vector<Failure>& failures) {
    for (RecordFile& f : files_) {
        const bool renamed = !f.new_name.empty();
        f.same = (renamed || f.file >= 0) && holds_records(f);
        if (renamed && !f.same && fsync(f.out) != 0) {
            failures.push_back({f.path, std::strerror(errno)});
            return false;
        }
    }
    const SignalsHeld held;
    bool placed = true;
    for (RecordFile& f : files_) {
        std::string reason;
        if (put_file_in_place(f, reason))
            continue;
        // A file left as it was, after the record file took its place.
        if (&f != &files_[0] && !f.touched)
            reason.insert(0, "not replaced, the records are in place: ");
        failures.push_back({f.path, reason});
        placed = false;
        if (&f == &files_[0])
            break;
    }
    return placed;
}

int open_input(std::string_view path, struct stat& st, std::string& error, int flags) {
    RecordFile place;
    if (!follow(path, place, error))
        return -1;
    errno = place.descriptor < 0 ? ENOENT : EBADF;
    const bool there =
        place.descriptor < 0 ? place.st.st_mode != 0 : given_by_caller(place.descriptor);
    const int fd = there ? openat(place.dir, place.name.c_str(), O_RDONLY | O_CLOEXEC | flags) : -1;
    if (succeeded(fd >= 0 && fstat(fd, &st) == 0, error))
        return fd;
    if (fd >= 0)
        close(fd);
    return -1;
}

void handle_signals() {
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
    const sigset_t ending = ending_signals();
    for (int sig = 1; sig <= SIGRTMAX; ++sig) {
        struct sigaction action {};
        // A signal that the caller has the process ignore stays ignored.
        if (sigismember(&ending, sig) != 1 || sigaction(sig, nullptr, &action) != 0 ||
            action.sa_handler == SIG_IGN)
            continue;
        action.sa_handler = end_by_signal;
        action.sa_mask = ending;
        action.sa_flags = 0;
        sigaction(sig, &action, nullptr);
    }
}

} // namespace hostzone
