#include "record_file.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace hostzone {

namespace {

// The path of the new record file while it exists, for the signal handler,
// which may use nothing but what is already in memory.
char pending_path[PATH_MAX];

// The signals that end a run and can be caught, besides those ignored: from a
// terminal, a service manager, and a limit on processor time.
constexpr int ending_signals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGXCPU};

extern "C" void remove_pending(int sig) {
    if (pending_path[0] != '\0')
        unlink(pending_path);
    // Ends the process by the same signal once the handler returns.
    signal(sig, SIG_DFL);
    raise(sig);
}

// Holds off the ending signals while it lives, so that the new file and the
// handler's copy of its path come and go together.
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

std::string directory_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Follows the symbolic links from path to the file that does not exist yet
// and that writing through them would create.
int dangling_target(std::string path, std::string& target) {
    for (int links = 0; links < 40; ++links) {
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            target = path;
            return 0;
        }
        std::string to(PATH_MAX, '\0');
        const ssize_t n = readlink(path.c_str(), to.data(), to.size());
        if (n < 0)
            return errno;
        if (static_cast<std::size_t>(n) == to.size())
            return ENAMETOOLONG;
        to.resize(static_cast<std::size_t>(n));
        if (to.front() == '/') {
            path = to;
        } else {
            path = directory_of(path);
            path.append("/").append(to);
        }
    }
    return ELOOP;
}

mode_t creation_mode() {
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

int sync_directory(const std::string& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    // Some file systems cannot sync a directory; the rename is then as
    // durable as they make it.
    const int error = fsync(fd) == 0 || errno == EINVAL ? 0 : errno;
    close(fd);
    return error;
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
        action.sa_handler = remove_pending;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        sigaction(sig, &action, nullptr);
    }
}

int RecordFile::open(const char* path, const struct stat& hosts) {
    struct stat st {};
    if (lstat(path, &st) != 0) {
        if (errno != ENOENT)
            return errno;
        target_ = path;
        return open_new(nullptr);
    }
    target_ = path;
    if (S_ISLNK(st.st_mode)) {
        if (stat(path, &st) != 0) {
            if (errno != ENOENT)
                return errno;
            if (const int error = dangling_target(path, target_); error != 0)
                return error;
            return open_new(nullptr);
        }
        if (S_ISREG(st.st_mode)) {
            char* real = realpath(path, nullptr);
            if (real == nullptr)
                return errno;
            target_ = real;
            std::free(real);
        }
    }
    if (!S_ISREG(st.st_mode)) {
        fd_ = ::open(path, O_WRONLY | O_CLOEXEC);
        return fd_ < 0 ? errno : 0;
    }
    if (st.st_dev == hosts.st_dev && st.st_ino == hosts.st_ino)
        return same_file;
    // Other links must see the new records, and extended attributes (access
    // control lists among them) would not come over to a new file.
    if (st.st_nlink > 1 || listxattr(target_.c_str(), nullptr, 0) > 0)
        return open_in_place();
    return open_new(&st);
}

int RecordFile::open_new(const struct stat* old) {
    std::string name = target_ + ".XXXXXX";
    if (name.size() >= sizeof pending_path)
        return ENAMETOOLONG;
    int error = 0;
    {
        const SignalsHeld held;
        fd_ = mkostemp(name.data(), O_CLOEXEC);
        if (fd_ >= 0) {
            pending_ = name;
            name.copy(pending_path, name.size());
            pending_path[name.size()] = '\0';
        } else {
            error = errno;
        }
    }
    if (fd_ < 0) {
        // A directory that allows no new file may still allow the old one
        // to be rewritten.
        if (old != nullptr && (error == EACCES || error == EPERM))
            return open_in_place();
        return error;
    }
    regular_ = true;
    if (old == nullptr)
        return fchmod(fd_, creation_mode()) == 0 ? 0 : errno;
    struct stat st {};
    if (fstat(fd_, &st) != 0)
        return errno;
    if ((st.st_uid != old->st_uid || st.st_gid != old->st_gid) &&
        fchown(fd_, old->st_uid, old->st_gid) != 0) {
        abandon();
        return open_in_place();
    }
    // After the owner, which would clear the set-user-ID and set-group-ID bits.
    return fchmod(fd_, old->st_mode & 07777) == 0 ? 0 : errno;
}

int RecordFile::open_in_place() {
    fd_ = ::open(target_.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd_ < 0)
        return errno;
    regular_ = true;
    return ftruncate(fd_, 0) == 0 ? 0 : errno;
}

int RecordFile::commit() {
    int error = 0;
    if (regular_ && fsync(fd_) != 0)
        error = errno;
    if (close(fd_) != 0 && error == 0)
        error = errno;
    fd_ = -1;
    if (error != 0 || pending_.empty())
        return error;
    {
        const SignalsHeld held;
        if (rename(pending_.c_str(), target_.c_str()) != 0)
            return errno;
        pending_.clear();
        pending_path[0] = '\0';
    }
    return sync_directory(directory_of(target_));
}

void RecordFile::abandon() {
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
    if (!pending_.empty()) {
        const SignalsHeld held;
        unlink(pending_.c_str());
        pending_.clear();
        pending_path[0] = '\0';
    }
}

} // namespace hostzone
