#include "record_file.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <linux/magic.h>
#include <memory>
#include <new>
#include <sys/file.h>
#include <sys/statfs.h>
#include <sys/uio.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace hostzone {

namespace {

// The new files that exist, newest first, linked while the ending signals are
// held: the signal handler may use nothing but what is already in memory.
NewFile* new_files = nullptr;

void remove_all_new_files() {
    for (const NewFile* f = new_files; f != nullptr; f = f->next)
        unlinkat(f->dir, f->name, 0);
}

// The signals that end a run and can be caught, besides those ignored: from a
// terminal, a service manager, and a limit on processor time.
constexpr int ending_signals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGXCPU};

extern "C" void remove_new_files(int sig) {
    remove_all_new_files();
    // Ends the process by the same signal once the handler returns.
    signal(sig, SIG_DFL);
    raise(sig);
}

// Holds off the ending signals while it lives, so that a new file and its
// entry in new_files come and go together.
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

// The links followed from a record path before giving up, as the kernel does.
constexpr int link_limit = 40;

// The part of a new file's name after the record file's: a dot and six
// characters.
constexpr std::size_t suffix_size = 7;

void put_suffix(char* p) {
    static constexpr char letters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    static unsigned long long state = 0;
    if (state == 0) {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        state = (static_cast<unsigned long long>(now.tv_sec) << 32) ^
                static_cast<unsigned long long>(now.tv_nsec) ^
                (static_cast<unsigned long long>(getpid()) << 16) ^ 1U;
    }
    *p++ = '.';
    for (std::size_t i = 1; i < suffix_size; ++i) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        *p++ = letters[state % (sizeof letters - 1)];
    }
    *p = '\0';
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

int write_fully(int fd, const char* p, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w >= 0) {
            p += w;
            n -= static_cast<std::size_t>(w);
        } else if (errno != EINTR) {
            return errno;
        }
    }
    return 0;
}

// Writes to path the name of file, in the directory open on dir, by way of
// that descriptor: "/proc/self/fd/DIR/FILE".
void path_through_descriptor(char* path, int dir, const char* file) {
    constexpr char fds[] = "/proc/self/fd/";
    char* p = std::copy(fds, fds + sizeof fds - 1, path);
    char digits[12];
    char* d = digits + sizeof digits;
    for (auto n = static_cast<unsigned>(dir); d == digits + sizeof digits || n != 0; n /= 10)
        *--d = static_cast<char>('0' + n % 10);
    p = std::copy(d, digits + sizeof digits, p);
    *p++ = '/';
    std::memcpy(p, file, std::strlen(file) + 1);
}

constexpr char access_acl[] = "system.posix_acl_access";

// What handle_memory_exhaustion() keeps aside, and the path it reports.
void* memory_reserve = nullptr;
const char* memory_path = "";

void on_memory_exhausted() {
    if (memory_reserve != nullptr) {
        std::free(memory_reserve);
        memory_reserve = nullptr;
        // The allocation is tried again, and fails as it would have.
        std::set_new_handler(nullptr);
        return;
    }
    // Not even the memory for an exception is left.
    remove_all_new_files();
    const char* reason = std::strerror(ENOMEM);
    const iovec parts[] = {{const_cast<char*>(memory_path), std::strlen(memory_path)},
                           {const_cast<char*>(": "), 2},
                           {const_cast<char*>(reason), std::strlen(reason)},
                           {const_cast<char*>("\n"), 1}};
    // Nothing more can be done when standard error does not take it.
    [[maybe_unused]] const ssize_t written = writev(STDERR_FILENO, parts, std::size(parts));
    _exit(1);
}

} // namespace

// The extended attributes of a file, each as its name, a zero byte, the size
// of its value and the value, read before the new file exists so that copying
// them needs no memory.
class Attributes {
  public:
    // Reads those of file in the directory open on dir, by way of
    // the directory's entry among the open descriptors, since there is no
    // call that takes a directory. Returns 0, ENOMEM, or another error number
    // when they cannot be read.
    int read(int dir, const char* file) {
        char path[NAME_MAX + 32];
        path_through_descriptor(path, dir, file);
        const ssize_t names_size = llistxattr(path, nullptr, 0);
        if (names_size <= 0)
            return names_size == 0 || errno == ENOTSUP ? 0 : errno;
        std::unique_ptr<char[]> names(new (std::nothrow) char[names_size]);
        if (!names)
            return ENOMEM;
        const ssize_t got = llistxattr(path, names.get(), static_cast<std::size_t>(names_size));
        if (got < 0)
            return errno;
        const char* end = names.get() + got;
        std::size_t size = 0;
        for (const char* name = names.get(); name < end; name += std::strlen(name) + 1) {
            const ssize_t value_size = lgetxattr(path, name, nullptr, 0);
            if (value_size < 0)
                return errno;
            size +=
                std::strlen(name) + 1 + sizeof(std::size_t) + static_cast<std::size_t>(value_size);
        }
        bytes_.reset(new (std::nothrow) char[size]);
        if (!bytes_)
            return ENOMEM;
        char* p = bytes_.get();
        for (const char* name = names.get(); name < end; name += std::strlen(name) + 1) {
            const std::size_t name_size = std::strlen(name) + 1;
            std::memcpy(p, name, name_size);
            p += name_size;
            const std::size_t room =
                size - static_cast<std::size_t>(p - bytes_.get()) - sizeof(std::size_t);
            const ssize_t value_size = lgetxattr(path, name, p + sizeof(std::size_t), room);
            if (value_size < 0)
                return errno; // ERANGE when it grew meanwhile
            const auto n = static_cast<std::size_t>(value_size);
            std::memcpy(p, &n, sizeof n);
            p += sizeof n + n;
            has_acl_ = has_acl_ || std::strcmp(name, access_acl) == 0;
        }
        size_ = static_cast<std::size_t>(p - bytes_.get());
        return 0;
    }

    // Gives them to the file open on fd, and takes away an access control
    // list that it inherited and the old file did not have. False when one
    // cannot be given.
    bool copy_to(int fd) const {
        const char* p = bytes_.get();
        const char* end = p + size_;
        while (p < end) {
            const char* name = p;
            p += std::strlen(name) + 1;
            std::size_t n = 0;
            std::memcpy(&n, p, sizeof n);
            p += sizeof n;
            if (fsetxattr(fd, name, p, n, 0) != 0)
                return false;
            p += n;
        }
        return has_acl_ || fremovexattr(fd, access_acl) == 0 || errno == ENODATA ||
               errno == ENOTSUP;
    }

  private:
    std::unique_ptr<char[]> bytes_;
    std::size_t size_ = 0;
    bool has_acl_ = false;
};

int fill_standard_descriptors() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lowest free descriptor is fd, since those below it are open.
        if (::open("/dev/null", (fd == STDIN_FILENO ? O_WRONLY : O_RDONLY) | O_CLOEXEC) < 0)
            return errno;
    }
    return 0;
}

void handle_memory_exhaustion(const char* path) {
    memory_path = path;
    // Enough for the exception that reports it.
    memory_reserve = std::malloc(4096);
    std::set_new_handler(on_memory_exhausted);
}

void handle_signals() {
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
    for (const int sig : ending_signals) {
        struct sigaction action {};
        // A signal that the caller has the process ignore stays ignored.
        if (sigaction(sig, nullptr, &action) != 0 || action.sa_handler == SIG_IGN)
            continue;
        action.sa_handler = remove_new_files;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        sigaction(sig, &action, nullptr);
    }
}

// Follows the symbolic links from path, as far as the file that it names, by
// directory and name, so that no path is ever longer than the caller's.
// Leaves dir_ and name_ naming a file that is no link, described by st, or
// that does not exist, with st.st_mode 0; or sets descriptor to the open
// descriptor that path names; or opens a path that ends in no name (a
// directory) as fd_.
int RecordFile::resolve(const char* path, int& descriptor, struct stat& st) {
    char link[PATH_MAX];
    char dir[PATH_MAX];
    const char* p = path;
    for (int links = 0;; ++links) {
        const char* slash = std::strrchr(p, '/');
        const char* base = slash == nullptr ? p : slash + 1;
        if (*base == '\0' || std::strcmp(base, ".") == 0 || std::strcmp(base, "..") == 0) {
            fd_ = openat(dir_ < 0 ? AT_FDCWD : dir_, p, O_WRONLY | O_CLOEXEC);
            return fd_ < 0 ? errno : 0;
        }
        const std::size_t base_size = std::strlen(base);
        if (base_size > NAME_MAX)
            return ENAMETOOLONG;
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
            return errno;
        close_directory();
        dir_ = next;
        std::memcpy(name_, base, base_size + 1);
        struct statfs fs {};
        if (fstat(dir_, &dir_st_) != 0 || fstatfs(dir_, &fs) != 0)
            return errno;
        longest_name_ = fs.f_namelen > 0 ? static_cast<std::size_t>(fs.f_namelen) : NAME_MAX;

        if (fs.f_type == PROC_SUPER_MAGIC && is_descriptor_directory(dir_st_)) {
            if (const int n = descriptor_number(name_); n >= 0) {
                descriptor = n;
                return 0;
            }
        }
        if (fstatat(dir_, name_, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            st.st_mode = 0;
            return errno == ENOENT ? 0 : errno;
        }
        if (!S_ISLNK(st.st_mode))
            return 0;
        if (planted(st, dir_st_, S_IWOTH))
            return foreign_link;
        if (links == link_limit)
            return ELOOP;
        const ssize_t n = readlinkat(dir_, name_, link, sizeof link);
        if (n < 0)
            return errno;
        if (static_cast<std::size_t>(n) == sizeof link)
            return ENAMETOOLONG;
        link[n] = '\0';
        p = link;
    }
}

int RecordFile::open(const char* path, std::span<const Other> others) {
    int descriptor = -1;
    struct stat st {};
    if (const int error = resolve(path, descriptor, st); error != 0 || fd_ >= 0)
        return error;
    if (descriptor >= 0)
        return open_descriptor(descriptor, others);

    if (st.st_mode == 0) {
        // Another record file that does not exist yet may be going here.
        for (const NewFile* f = new_files; f != nullptr; f = f->next) {
            if (f->target_dev == dir_st_.st_dev && f->target_ino == dir_st_.st_ino &&
                std::strcmp(f->target, name_) == 0) {
                same_as_ = f->path;
                return same_file;
            }
        }
        return open_new(path, nullptr, Attributes());
    }
    if ((S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode)) && planted(st, dir_st_, S_IWGRP | S_IWOTH))
        return foreign_file;
    if (!S_ISREG(st.st_mode)) {
        fd_ = openat(dir_, name_, O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
        return fd_ < 0 ? errno : 0;
    }
    if (is_one_of(st, others))
        return same_file;
    target_ = st;
    // Other links must see the new records.
    if (st.st_nlink > 1)
        return open_to_rewrite();
    Attributes attributes;
    const int error = attributes.read(dir_, name_);
    if (error == ENOMEM)
        return error;
    // Attributes that cannot be read cannot be copied either.
    if (error != 0)
        return open_to_rewrite();
    return open_new(path, &st, attributes);
}

bool RecordFile::is_one_of(const struct stat& st, std::span<const Other> others) {
    for (const Other& other : others) {
        if (st.st_dev == other.st.st_dev && st.st_ino == other.st.st_ino) {
            same_as_ = other.path;
            return true;
        }
    }
    return false;
}

int RecordFile::open_descriptor(int descriptor, std::span<const Other> others) {
    // Every descriptor that the caller gave is open across exec; those that
    // hostzone opened itself, the host table among them, are not.
    const int flags = fcntl(descriptor, F_GETFD);
    if (flags < 0 || (flags & FD_CLOEXEC) != 0)
        return EBADF;
    struct stat st {};
    if (fstat(descriptor, &st) != 0)
        return errno;
    if (S_ISREG(st.st_mode) && is_one_of(st, others))
        return same_file;
    target_ = st;
    const int access = fcntl(descriptor, F_GETFL);
    if (access < 0 || (access & O_ACCMODE) == O_RDONLY || (access & O_PATH) != 0)
        return EBADF;
    fd_ = fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
    return fd_ < 0 ? errno : 0;
}

int RecordFile::open_new(const char* path, const struct stat* old, const Attributes& attributes) {
    // A name close to the longest allowed keeps room for the suffix.
    const std::size_t kept = std::min(std::strlen(name_), longest_name_ - suffix_size);
    int error = 0;
    {
        const SignalsHeld held;
        NewFile& f = new_file_;
        // A new record file gets the mode and access control list that the
        // umask and the directory give; a replacement is private until it
        // has the old file's.
        const mode_t mode = old == nullptr ? 0666 : 0600;
        for (int tries = 0; tries < 100; ++tries) {
            std::memcpy(f.name, name_, kept);
            put_suffix(f.name + kept);
            fd_ = openat(dir_, f.name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
            if (fd_ >= 0 || errno != EEXIST)
                break;
        }
        if (fd_ >= 0) {
            f.dir = dir_;
            f.target_dev = dir_st_.st_dev;
            f.target_ino = dir_st_.st_ino;
            std::memcpy(f.target, name_, sizeof f.target);
            f.path = path;
            f.next = new_files;
            new_files = &f;
            listed_ = true;
        } else {
            error = errno;
        }
    }
    if (fd_ < 0) {
        // A directory that allows no new file may still allow the old one
        // to be rewritten.
        if (old != nullptr && (error == EACCES || error == EPERM))
            return open_to_rewrite();
        return error;
    }
    must_sync_ = true;
    if (old == nullptr)
        return 0;
    struct stat st {};
    if (fstat(fd_, &st) != 0)
        return errno;
    const bool owner_given = (st.st_uid == old->st_uid && st.st_gid == old->st_gid) ||
                             fchown(fd_, old->st_uid, old->st_gid) == 0;
    // After the owner, whose change would take away a capability attribute.
    if (!owner_given || !attributes.copy_to(fd_)) {
        remove_new();
        return open_to_rewrite();
    }
    // Last, since a change of owner clears the set-user-ID and set-group-ID
    // bits, and an access control list sets the group's.
    return fchmod(fd_, old->st_mode & 07777) == 0 ? 0 : errno;
}

int RecordFile::open_to_rewrite() {
    fd_ = openat(dir_, name_, O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd_ < 0)
        return errno;
    // Two runs at once would mix their records. The file is cut to its new
    // length only at the end, so that a run that fails before its first
    // write leaves it as it was.
    while (flock(fd_, LOCK_EX) != 0)
        if (errno != EINTR)
            return errno;
    must_sync_ = true;
    rewriting_ = true;
    synced_ = false;
    return 0;
}

int RecordFile::sync() {
    if (synced_)
        return 0;
    if (rewriting_) {
        const off_t end = lseek(fd_, 0, SEEK_CUR);
        if (end < 0 || ftruncate(fd_, end) != 0)
            return errno;
    }
    if (must_sync_ && fsync(fd_) != 0)
        return errno;
    synced_ = true;
    return 0;
}

int RecordFile::put_in_place() {
    int error = sync();
    if (!listed_) {
        if (close(fd_) != 0 && error == 0)
            error = errno;
        fd_ = -1;
        placed_ = error == 0;
        close_directory();
        return error;
    }
    // On an error the destructor removes the new file.
    if (error != 0)
        return error;
    {
        const SignalsHeld held;
        if (renameat(dir_, new_file_.name, dir_, name_) == 0) {
            // The point of no return: from here the new records are the
            // record file, and a signal no longer removes them.
            unlist();
            placed_ = true;
        } else {
            error = errno;
        }
    }
    // A mount on the record file, or the record file is one itself.
    if (error == EBUSY || error == EXDEV)
        return rewrite_from_new();
    if (error != 0)
        return error;
    close(fd_);
    fd_ = -1;
    // A directory that the caller may write but not read cannot be opened to
    // be synced; the rename is then as durable as the file system makes it.
    const int dir = openat(dir_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close_directory();
    if (dir < 0)
        return 0;
    // Some file systems cannot sync a directory.
    error = fsync(dir) == 0 || errno == EINVAL ? 0 : errno;
    close(dir);
    return error;
}

// Copies the new file, removed first but still open, over the record file.
int RecordFile::rewrite_from_new() {
    const int from = fd_;
    fd_ = -1;
    remove_new();
    int error = open_to_rewrite();
    char buf[64 * 1024];
    for (off_t at = 0; error == 0;) {
        const ssize_t n = pread(from, buf, sizeof buf, at);
        if (n == 0)
            break;
        if (n < 0) {
            if (errno != EINTR)
                error = errno;
            continue;
        }
        error = write_fully(fd_, buf, static_cast<std::size_t>(n));
        at += n;
    }
    close(from);
    return error != 0 ? error : put_in_place();
}

const char* RecordFile::reason(int code) const {
    switch (code) {
    case foreign_link:
        return "not followed: a symbolic link of another user in a sticky directory that others "
               "may write";
    case foreign_file:
        return "not written: a file of another user in a sticky directory that others may write";
    default:
        break;
    }
    if (!placed_)
        return std::strerror(code);
    std::snprintf(reason_, sizeof reason_,
                  "records in place, but their directory was not synced: %s", std::strerror(code));
    return reason_;
}

void RecordFile::remove_new() {
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
    if (listed_) {
        const SignalsHeld held;
        unlinkat(dir_, new_file_.name, 0);
        unlist();
    }
}

void RecordFile::unlist() {
    NewFile** p = &new_files;
    while (*p != &new_file_)
        p = &(*p)->next;
    *p = new_file_.next;
    listed_ = false;
}

void RecordFile::abandon() {
    remove_new();
    close_directory();
}

void RecordFile::close_directory() {
    if (dir_ >= 0) {
        close(dir_);
        dir_ = -1;
    }
}

} // namespace hostzone
