// The record file: how its path is followed, which way the records take to
// it, and how each way puts them in place.
#include "record_file.h"
#include "io.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <linux/magic.h>
#include <memory>
#include <string>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <utility>

namespace hostzone {

namespace {

// The signals that end a run and can be caught, besides those ignored: from a
// terminal, a service manager, and a limit on processor time.
constexpr int ending_signals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGXCPU};

extern "C" void end_by_signal(int sig) {
    RecordFile::remove_new_files();
    // Ends the process by the same signal once the handler returns.
    signal(sig, SIG_DFL);
    raise(sig);
}

// Holds off the ending signals while it lives, so that a new file and its
// place among the new files come and go together, and a copy over the record
// file is not cut short.
class SignalsHeld {
  public:
    SignalsHeld() {
        sigset_t set;
        sigemptyset(&set);
        for (const int sig : ending_signals)
            sigaddset(&set, sig);
        sigprocmask(SIG_BLOCK, &set, &old_);
    }
    ~SignalsHeld() { sigprocmask(SIG_SETMASK, &old_, nullptr); }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

  private:
    sigset_t old_{};
};

// Sets error to the reason and returns false, for a step that failed.
bool failed(std::string& error, std::string reason) {
    error = std::move(reason);
    return false;
}
bool failed(std::string& error, int error_number) {
    return failed(error, std::strerror(error_number));
}

// The links followed from a record path before giving up, as the kernel does.
constexpr int link_limit = 40;

// The part of a new file's name after the record file's: a dot and six
// random characters, so that the name repeats neither one that a killed run
// left nor one that another run makes at the same time.
constexpr std::size_t suffix_size = 7;

void put_suffix(char* p) {
    static constexpr char letters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char random[suffix_size - 1] = {};
    // Six bytes come whole once the kernel has randomness; before then the
    // name repeats, and the tries end with the error of a name taken.
    [[maybe_unused]] const ssize_t got = getrandom(random, sizeof random, 0);
    *p++ = '.';
    for (const unsigned char r : random)
        *p++ = letters[r % (sizeof letters - 1)];
    *p = '\0';
}

// The path of the file among others that st describes, or nullptr.
const char* same_as(const struct stat& st, std::span<const Other> others) {
    const auto same = std::ranges::find_if(others, [&st](const Other& other) {
        return st.st_dev == other.st.st_dev && st.st_ino == other.st.st_ino;
    });
    return same == others.end() ? nullptr : same->path;
}

// True when the directory that st describes, on the proc file system, is
// this process's directory of open descriptors, which /dev/fd, /dev/stdout
// and their like lead to.
bool is_descriptor_directory(const struct stat& st) {
    for (const char* fds : {"/proc/self/fd", "/proc/thread-self/fd"}) {
        struct stat fds_st {};
        if (stat(fds, &fds_st) == 0 && fds_st.st_dev == st.st_dev && fds_st.st_ino == st.st_ino)
            return true;
    }
    return false;
}

// The number that name spells in decimal, or -1.
int descriptor_number(const char* name) {
    if (*name == '\0')
        return -1;
    long n = 0;
    for (const char* p = name; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9' || n > 100000000)
            return -1;
        n = n * 10 + (*p - '0');
    }
    return static_cast<int>(n);
}

// The rule of the kernel's protected_symlinks and protected_regular=2: in a
// sticky directory that others may write, something owned by neither the
// caller nor the directory's owner may have been planted there to redirect
// the records. Links are held to it in directories that all may write.
bool planted(const struct stat& st, const struct stat& dir_st, mode_t writable_by) {
    return (dir_st.st_mode & S_ISVTX) != 0 && (dir_st.st_mode & writable_by) != 0 &&
           st.st_uid != geteuid() && st.st_uid != dir_st.st_uid;
}

// Copies bytes [begin, end) of from to the same place in to. Returns how
// many were written, and sets error when that is fewer.
off_t copy_range(int from, int to, off_t begin, off_t end, int& error) {
    if (lseek(to, begin, SEEK_SET) < 0) {
        error = errno;
        return 0;
    }
    char buf[64 * 1024];
    off_t at = begin;
    while (at < end && error == 0) {
        const ssize_t n =
            pread(from, buf, std::min(sizeof buf, static_cast<std::size_t>(end - at)), at);
        if (n > 0)
            at += static_cast<off_t>(write_all(to, {buf, static_cast<std::size_t>(n)}, error));
        else if (n == 0)
            error = EIO; // the records' file is shorter than it was
        else if (errno != EINTR)
            error = errno;
    }
    return at - begin;
}

// Gives the file open on fd the extended attributes of file in the directory
// open on dir, read by way of the directory's entry among the open
// descriptors since no call takes a directory, and takes away an access
// control list that fd inherited and the old file did not have. False when
// one cannot be read or given.
bool copy_attributes(int dir, const char* file, int fd) {
    constexpr char access_acl[] = "system.posix_acl_access";
    const std::string path = "/proc/self/fd/" + std::to_string(dir) + "/" + file;
    std::string names;
    ssize_t size = llistxattr(path.c_str(), nullptr, 0);
    if (size > 0) {
        names.resize(static_cast<std::size_t>(size));
        size = llistxattr(path.c_str(), names.data(), names.size());
    }
    if (size < 0 && errno != ENOTSUP)
        return false; // ERANGE when they grew meanwhile
    names.resize(size < 0 ? 0 : static_cast<std::size_t>(size));
    bool has_acl = false;
    std::string value;
    for (const char* name = names.data(); name < names.data() + names.size();
         name += std::strlen(name) + 1) {
        size = lgetxattr(path.c_str(), name, nullptr, 0);
        if (size >= 0) {
            value.resize(static_cast<std::size_t>(size));
            size = lgetxattr(path.c_str(), name, value.data(), value.size());
        }
        if (size < 0 || fsetxattr(fd, name, value.data(), static_cast<std::size_t>(size), 0) != 0)
            return false;
        has_acl = has_acl || std::strcmp(name, access_acl) == 0;
    }
    return has_acl || fremovexattr(fd, access_acl) == 0 || errno == ENODATA || errno == ENOTSUP;
}

} // namespace

void handle_signals() {
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
    for (const int sig : ending_signals) {
        struct sigaction action {};
        // A signal that the caller has the process ignore stays ignored.
        if (sigaction(sig, nullptr, &action) != 0 || action.sa_handler == SIG_IGN)
            continue;
        action.sa_handler = end_by_signal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        sigaction(sig, &action, nullptr);
    }
}

// Follows the symbolic links from path, as far as the file that it names, by
// directory and name, so that no path is ever longer than the caller's.
// Leaves dir_ and name_ naming a file that is no link, described by st, or
// that does not exist, with st.st_mode 0; or sets descriptor to the open
// descriptor that path names. False after setting error.
bool RecordFile::resolve(const char* path, int& descriptor, struct stat& st, std::string& error) {
    char link[PATH_MAX];
    char dir[PATH_MAX];
    const char* p = path;
    for (int links = 0;; ++links) {
        const char* slash = std::strrchr(p, '/');
        const char* base = slash == nullptr ? p : slash + 1;
        // A path that ends in no name names a directory, or nothing.
        if (*base == '\0' || std::strcmp(base, ".") == 0 || std::strcmp(base, "..") == 0) {
            const int found = fstatat(dir_ < 0 ? AT_FDCWD : dir_, p, &st, 0);
            return failed(error, found == 0 ? EISDIR : errno);
        }
        const std::size_t base_size = std::strlen(base);
        if (base_size > NAME_MAX)
            return failed(error, ENAMETOOLONG);
        if (slash == nullptr) {
            std::memcpy(dir, ".", 2);
        } else {
            const auto size = static_cast<std::size_t>(slash == p ? 1 : slash - p);
            std::memcpy(dir, p, size);
            dir[size] = '\0';
        }
        // A relative link is read from the directory of the link.
        const int next = openat(dir_ < 0 ? AT_FDCWD : dir_, dir, O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (next < 0)
            return failed(error, errno);
        if (dir_ >= 0)
            close(dir_);
        dir_ = next;
        std::memcpy(name_, base, base_size + 1);
        struct statfs fs {};
        if (fstat(dir_, &dir_st_) != 0 || fstatfs(dir_, &fs) != 0)
            return failed(error, errno);
        longest_name_ = fs.f_namelen > 0 ? static_cast<std::size_t>(fs.f_namelen) : NAME_MAX;

        if (fs.f_type == PROC_SUPER_MAGIC && is_descriptor_directory(dir_st_)) {
            if (const int n = descriptor_number(name_); n >= 0) {
                descriptor = n;
                return true;
            }
        }
        if (fstatat(dir_, name_, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            st.st_mode = 0;
            return errno == ENOENT || failed(error, errno);
        }
        if (!S_ISLNK(st.st_mode))
            return true;
        if (planted(st, dir_st_, S_IWOTH))
            return failed(error, "not followed: a symbolic link of another user in a sticky "
                                 "directory that others may write");
        if (links == link_limit)
            return failed(error, ELOOP);
        const ssize_t n = readlinkat(dir_, name_, link, sizeof link);
        if (n < 0)
            return failed(error, errno);
        if (static_cast<std::size_t>(n) == sizeof link)
            return failed(error, ENAMETOOLONG);
        link[n] = '\0';
        p = link;
    }
}

bool RecordFile::choose(const char* path, std::span<const Other> others, std::string& error) {
    int descriptor = -1;
    struct stat st {};
    if (!resolve(path, descriptor, st, error))
        return false;
    if (descriptor >= 0)
        return open_descriptor(descriptor, others, error);
    if (st.st_mode == 0) {
        // Another record file that does not exist yet may be going here.
        for (const RecordFile* f = new_files_; f != nullptr; f = f->next_) {
            if (f->dir_st_.st_dev == dir_st_.st_dev && f->dir_st_.st_ino == dir_st_.st_ino &&
                std::strcmp(f->name_, name_) == 0)
                return failed(error, std::string("same file as ") + f->path_);
        }
        return open_new(path, nullptr, error);
    }
    if ((S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode)) && planted(st, dir_st_, S_IWGRP | S_IWOTH))
        return failed(error,
                      "not written: a file of another user in a sticky directory that others may "
                      "write");
    if (!S_ISREG(st.st_mode)) {
        out_ = openat(dir_, name_, O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
        if (out_ < 0)
            return failed(error, errno);
        return chosen(Way::device);
    }
    if (const char* other = same_as(st, others))
        return failed(error, std::string("same file as ") + other);
    target_ = st;
    // Other links must see the new records.
    if (st.st_nlink > 1)
        return open_in_place(error);
    return open_new(path, &st, error);
}

bool RecordFile::open_descriptor(int descriptor, std::span<const Other> others,
                                 std::string& error) {
    // Every descriptor that the caller gave is open across exec; those that
    // hostzone opened itself, the host table among them, are not.
    const int flags = fcntl(descriptor, F_GETFD);
    struct stat st {};
    if (flags < 0 || (flags & FD_CLOEXEC) != 0)
        return failed(error, EBADF);
    if (fstat(descriptor, &st) != 0)
        return failed(error, errno);
    if (const char* other = S_ISREG(st.st_mode) ? same_as(st, others) : nullptr)
        return failed(error, std::string("same file as ") + other);
    target_ = st;
    const int access = fcntl(descriptor, F_GETFL);
    if (access < 0 || (access & O_ACCMODE) == O_RDONLY || (access & O_PATH) != 0)
        return failed(error, EBADF);
    out_ = fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
    if (out_ < 0)
        return failed(error, errno);
    return chosen(Way::descriptor);
}

bool RecordFile::open_new(const char* path, const struct stat* old, std::string& error) {
    // A name close to the longest allowed keeps room for the suffix.
    const std::size_t kept = std::min(std::strlen(name_), longest_name_ - suffix_size);
    int error_number = 0;
    {
        const SignalsHeld held;
        // A new record file gets the mode and access control list that the
        // umask and the directory give; a replacement is private until it
        // has the old file's.
        const mode_t mode = old == nullptr ? 0666 : 0600;
        for (int tries = 0; tries < 100; ++tries) {
            std::memcpy(new_name_, name_, kept);
            put_suffix(new_name_ + kept);
            out_ = openat(dir_, new_name_, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
            if (out_ >= 0 || errno != EEXIST)
                break;
        }
        if (out_ >= 0) {
            path_ = path;
            next_ = new_files_;
            new_files_ = this;
            listed_ = true;
        } else {
            error_number = errno;
        }
    }
    if (out_ < 0) {
        // A directory that allows no new file may still allow the old one to
        // be rewritten.
        if (old != nullptr && (error_number == EACCES || error_number == EPERM))
            return open_in_place(error);
        return failed(error, error_number);
    }
    if (old == nullptr)
        return chosen(Way::renamed);
    struct stat st {};
    if (fstat(out_, &st) != 0)
        return failed(error, errno);
    const bool owner_given = (st.st_uid == old->st_uid && st.st_gid == old->st_gid) ||
                             fchown(out_, old->st_uid, old->st_gid) == 0;
    // After the owner, whose change would take away a capability attribute.
    if (!owner_given || !copy_attributes(dir_, name_, out_)) {
        unlink_new();
        close(std::exchange(out_, -1));
        return open_in_place(error);
    }
    // Last, since a change of owner clears the set-user-ID and set-group-ID
    // bits, and an access control list sets the group's.
    if (fchmod(out_, old->st_mode & 07777) != 0)
        return failed(error, errno);
    return chosen(Way::renamed);
}

bool RecordFile::open_in_place(std::string& error) {
    if (!lock_record_file(error))
        return false;
    // The records wait in a file without a name, beside the record file
    // where its directory takes one, so that they are all written before
    // the first old byte is.
    out_ = openat(dir_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (out_ < 0)
        out_ = ::open("/tmp", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (out_ < 0)
        return failed(error, errno);
    return chosen(Way::in_place);
}

// Opens the record file to be written over, and waits for any other run that
// writes it: two at once would mix their records.
bool RecordFile::lock_record_file(std::string& error) {
    file_ = openat(dir_, name_, O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    if (file_ < 0)
        return failed(error, errno);
    while (flock(file_, LOCK_EX) != 0)
        if (errno != EINTR)
            return failed(error, errno);
    return true;
}

bool RecordFile::sync(std::string& error) {
    switch (way_) {
    case Way::renamed:
        return fsync(out_) == 0 || failed(error, errno);
    case Way::in_place:
    case Way::descriptor:
    case Way::device:
        break;
    }
    return true;
}

// Makes room in the record file for the records, so that writing them over
// its old bytes cannot fail for a full disk, a quota or a file size limit.
// Where the file system allocates nothing ahead, the part beyond the old end
// is written first. On a failure the old bytes and length are as they were.
bool RecordFile::secure_space(std::string& error) {
    struct stat old {};
    struct stat records {};
    if (fstat(file_, &old) != 0 || fstat(out_, &records) != 0)
        return failed(error, errno);
    if (records.st_size <= old.st_size)
        return true;
    int error_number = fallocate(file_, 0, 0, records.st_size) == 0 ? 0 : errno;
    if (error_number == EOPNOTSUPP) {
        error_number = 0;
        copy_range(out_, file_, old.st_size, records.st_size, error_number);
    }
    if (error_number == 0)
        return true;
    // Nothing more can be done when the old length cannot be had back.
    [[maybe_unused]] const int cut = ftruncate(file_, old.st_size);
    return failed(error, error_number);
}

Placing RecordFile::put_in_place() {
    switch (way_) {
    case Way::renamed:
        return rename_over();
    case Way::in_place: {
        // No signal comes between the file's growing to the records' length
        // and their writing over it, which would leave it padded.
        const SignalsHeld held;
        std::string reason;
        if (!secure_space(reason))
            return {false, true, reason};
        return copy_over();
    }
    case Way::descriptor:
    case Way::device:
        break;
    }
    if (close(std::exchange(out_, -1)) == 0)
        return {};
    return {false, false, std::strerror(errno)};
}

Placing RecordFile::rename_over() {
    int error = 0;
    {
        const SignalsHeld held;
        // The point of no return: from here the new records are the record
        // file, and a signal no longer removes them.
        if (renameat(dir_, new_name_, dir_, name_) == 0)
            unlist();
        else
            error = errno;
    }
    // A mount on the record file, or the record file is one itself: the
    // records are copied over it from the new file, whose name goes.
    if (error == EBUSY || error == EXDEV) {
        unlink_new();
        std::string reason;
        if (!lock_record_file(reason))
            return {false, true, reason};
        const SignalsHeld held;
        if (!secure_space(reason))
            return {false, true, reason};
        return copy_over();
    }
    if (error != 0)
        return {false, true, std::strerror(error)};
    // A directory that the caller may write but not read cannot be opened to
    // be synced; the rename is then as durable as the file system makes it.
    const int dir = openat(dir_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return {};
    // Some file systems cannot sync a directory.
    error = fsync(dir) == 0 || errno == EINVAL ? 0 : errno;
    close(dir);
    if (error == 0)
        return {};
    return {false, false,
            std::string("records in place, but their directory was not synced: ") +
                std::strerror(error)};
}

// Writes the records over the record file, whose space is secured, cuts it to
// their length and makes it durable.
Placing RecordFile::copy_over() {
    const SignalsHeld held;
    struct stat records {};
    if (fstat(out_, &records) != 0)
        return {false, true, std::strerror(errno)};
    int error = 0;
    const off_t written = copy_range(out_, file_, 0, records.st_size, error);
    if (error == 0 && ftruncate(file_, records.st_size) != 0)
        error = errno;
    if (error == 0 && fsync(file_) != 0)
        error = errno;
    if (error == 0)
        return {};
    return {false, false,
            "left partial: " + std::to_string(written) + " of " + std::to_string(records.st_size) +
                " bytes written: " + std::strerror(error)};
}

void RecordFile::unlink_new() {
    if (listed_) {
        const SignalsHeld held;
        unlinkat(dir_, new_name_, 0);
        unlist();
    }
}

void RecordFile::unlist() {
    RecordFile** p = &new_files_;
    while (*p != this)
        p = &(*p)->next_;
    *p = next_;
    listed_ = false;
}

void RecordFile::remove_new_files() {
    for (const RecordFile* f = new_files_; f != nullptr; f = f->next_)
        unlinkat(f->dir_, f->new_name_, 0);
}

void RecordFile::abandon() {
    unlink_new();
    for (int* descriptor : {&out_, &file_, &dir_})
        if (*descriptor >= 0)
            close(std::exchange(*descriptor, -1));
}

} // namespace hostzone
