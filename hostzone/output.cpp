// The files that a run writes: the way each takes, and how each way puts the
// bytes in place, whole or not at all.
#include "output.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/sendfile.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <utility>

namespace hostzone {

// A file that a run writes: where its path leads, and its way. Its bytes go
// to out: a new file new_name until it is renamed; for the in-place way and a
// held file, an unnamed one (in /tmp if in_tmp) copied over `file` when put
// in place; else the file itself.
struct OutputFile {
    Place place;
    Way way = Way::rename;
    int out = -1;
    int file = -1;
    std::string new_name;
    std::string why_in_place; // why a file to be renamed is not
    bool held = false;
    bool in_tmp = false;
    bool same = false;     // the file holds the bytes already
    bool compared = false; // same is known
    bool touched = false;  // the file that the path names is not as it was
    ~OutputFile();
};

namespace {

// The files with a new file beside them, changed with the signals held.
std::vector<const OutputFile*> new_files;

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
    for (const OutputFile* f : new_files)
        unlinkat(f->place.dir, f->new_name.c_str(), 0);
    // Ends the process by the same signal once the handler returns.
    signal(sig, SIG_DFL);
    raise(sig);
}

bool succeeded(bool ok, Failure& failure) {
    if (!ok)
        failure.reason = std::strerror(errno);
    return ok;
}

// Takes f's new file off the list, removing it unless it is in place.
void unlist(OutputFile& f, bool remove) {
    if (f.new_name.empty())
        return;
    const SignalsHeld held;
    if (remove)
        unlinkat(f.place.dir, f.new_name.c_str(), 0);
    std::erase(new_files, &f);
    f.new_name.clear();
}

// Copies bytes [at, end) of from to where to is, leaving at where it stopped;
// by writes to a file open to append, which sendfile does not write.
bool copy_range(int from, int to, off_t& at, off_t end, Failure& failure) {
    Writer writes(to);
    std::string buffer;
    while (at < end) {
        const auto size = static_cast<std::size_t>(end - at);
        ssize_t n = buffer.empty() ? sendfile(to, from, &at, size) : -1;
        if (n < 0 && errno == EINVAL && buffer.empty())
            buffer.resize(std::size_t{64} << 10);
        if (!buffer.empty() &&
            (n = pread(from, buffer.data(), std::min(size, buffer.size()), at)) > 0) {
            writes.put(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
            at += n;
        }
        if (n <= 0) { // none copied: from is shorter than it was
            failure.reason = std::strerror(n == 0 ? EIO : errno);
            return false;
        }
    }
    if (!writes.flush())
        failure.reason = std::strerror(writes.error());
    return writes.error() == 0;
}

// Gives to the extended attributes of from, taking away an access control
// list that from does not have. False, with errno set, when one cannot be.
bool copy_attributes(int from, int to) {
    constexpr char acl[] = "system.posix_acl_access";
    ssize_t size = flistxattr(from, nullptr, 0);
    std::string names(size > 0 ? static_cast<std::size_t>(size) : 0, '\0');
    if (size > 0 && (size = flistxattr(from, names.data(), names.size())) >= 0)
        names.resize(static_cast<std::size_t>(size));
    if (size < 0 && errno != ENOTSUP)
        return false;
    std::string value(names.empty() ? 0 : XATTR_SIZE_MAX, '\0'); // the longest there is
    bool has_acl = false;
    for (const char* name = names.c_str(); name < names.c_str() + names.size();
         name += std::strlen(name) + 1) {
        size = fgetxattr(from, name, value.data(), value.size());
        if (size < 0 || fsetxattr(to, name, value.data(), static_cast<std::size_t>(size), 0) != 0)
            return false;
        has_acl = has_acl || std::strcmp(name, acl) == 0;
    }
    return has_acl || fremovexattr(to, acl) == 0 || errno == ENODATA || errno == ENOTSUP;
}

// Whether the file that the walk found holds f's bytes already.
bool holds_records(const OutputFile& f) {
    struct stat old_st {};
    struct stat new_st {};
    int old = -1;
    Failure changed;
    // Nothing that the walk did not find: not a file put in its place since.
    bool same = open_placed(f.place, O_RDONLY | O_NONBLOCK, old, old_st, changed) &&
                fstat(f.out, &new_st) == 0 && S_ISREG(old_st.st_mode) &&
                old_st.st_size == new_st.st_size;
    std::string old_bytes(same ? 64 * 1024 : 0, '\0');
    std::string new_bytes = old_bytes;
    for (off_t at = 0; same && at < old_st.st_size;) {
        const ssize_t n = pread(old, old_bytes.data(), old_bytes.size(), at);
        const auto size = static_cast<std::size_t>(n);
        same = n > 0 && pread(f.out, new_bytes.data(), size, at) == n &&
               old_bytes.compare(0, size, new_bytes, 0, size) == 0;
        at += n;
    }
    if (old >= 0)
        close(old);
    return same;
}

bool same_regular(const Place& p, const struct stat& st) {
    return S_ISREG(p.st.st_mode) && S_ISREG(st.st_mode) && same_file(p.st, st);
}

// Whether p is the file of o or, where neither is yet, goes where it goes.
bool same_place(const Place& p, const Place& o) {
    return same_regular(p, o.st) || (p.st.st_mode == 0 && o.st.st_mode == 0 &&
                                     same_file(p.dir_st, o.dir_st) && p.name == o.name);
}

// The path of the file among inputs and earlier that p is or goes where.
std::string_view same_as(const Place& p, std::span<const Input> inputs,
                         std::span<const OutputFile> earlier) {
    const auto in = std::ranges::find_if(
        inputs, [&p](const Input& input) { return same_regular(p, input.st); });
    if (in != inputs.end())
        return in->path;
    const auto out =
        std::ranges::find_if(earlier, [&p](const OutputFile& o) { return same_place(p, o.place); });
    return out != earlier.end() ? std::string_view(out->place.path) : std::string_view();
}

// Reads the whole of fd from its start into bytes.
bool read_all(int fd, std::string& bytes, Failure& failure) {
    struct stat st {};
    if (!succeeded(fstat(fd, &st) == 0, failure))
        return false;
    bytes.resize(static_cast<std::size_t>(std::max<off_t>(st.st_size, 0)));
    std::size_t at = 0;
    for (ssize_t n = 1; n > 0 || (n < 0 && errno == EINTR);) {
        if (at == bytes.size())
            bytes.resize(at + 4096);
        n = pread(fd, bytes.data() + at, bytes.size() - at, static_cast<off_t>(at));
        at += static_cast<std::size_t>(std::max<ssize_t>(n, 0));
        if (n < 0 && errno != EINTR)
            return succeeded(false, failure);
    }
    bytes.resize(at);
    return true;
}

// Opens an unnamed file for f's bytes to wait in: in dir, or else in /tmp.
bool open_unnamed(OutputFile& f, int dir, Failure& failure) {
    f.out = dir < 0 ? -1 : openat(dir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    f.in_tmp = f.out < 0;
    if (f.in_tmp)
        f.out = ::open("/tmp", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    return succeeded(f.out >= 0, failure);
}

// Has f's file rewritten in place, all its bytes written before the first old
// byte is; why says why it is not renamed, if it was to be.
bool open_in_place(OutputFile& f, std::string why, Failure& failure) {
    struct stat st {};
    f.way = Way::in_place;
    f.why_in_place = std::move(why);
    if (f.file >= 0)
        close(std::exchange(f.file, -1));
    return open_placed(f.place, O_WRONLY, f.file, st, failure) &&
           open_unnamed(f, f.place.dir, failure);
}

// Makes the new file to be renamed over f's file, giving it the old one's
// owner, attributes and mode, or else has the old one rewritten in place.
bool open_new(OutputFile& f, Failure& failure) {
    const Place& p = f.place;
    const bool replaces = p.st.st_mode != 0;
    struct stat old {};
    // The old file's attributes are read from it, opened as the walk found it.
    if (replaces && !open_placed(p, O_RDONLY | O_NONBLOCK, f.file, old, failure) &&
        !open_placed(p, O_WRONLY | O_NONBLOCK, f.file, old, failure))
        return false;
    // A random suffix, so that the name repeats neither one that a killed run
    // left nor another run's, but one time in 62^6; getrandom waits for the
    // kernel's randomness. A name near the longest allowed keeps room for it.
    static constexpr char letters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char random[6] = {};
    [[maybe_unused]] const ssize_t got = getrandom(random, sizeof random, 0);
    struct statfs fs {};
    const std::size_t longest =
        fstatfs(p.dir, &fs) == 0 && fs.f_namelen > 0 ? fs.f_namelen : NAME_MAX;
    std::string name = p.name.substr(0, longest - 1 - sizeof random) + ".";
    for (const unsigned char r : random)
        name += letters[r % (sizeof letters - 1)];
    int error = 0;
    {
        const SignalsHeld held;
        // A replacement is private until it has the old file's mode.
        f.out = openat(p.dir, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC,
                       replaces ? 0600 : 0666);
        error = f.out < 0 ? errno : 0;
        if (f.out >= 0) {
            f.new_name = std::move(name);
            new_files.push_back(&f);
        }
    }
    // A directory that takes no new file may let the old one be rewritten.
    if (replaces && (error == EACCES || error == EPERM))
        return open_in_place(f, std::strerror(error), failure);
    if (error != 0)
        failure.reason = std::strerror(error);
    if (error != 0 || !replaces)
        return error == 0;
    struct stat st {};
    // After the owner, whose change would take away a capability attribute.
    if (fstat(f.out, &st) != 0 ||
        ((st.st_uid != old.st_uid || st.st_gid != old.st_gid) &&
         fchown(f.out, old.st_uid, old.st_gid) != 0) ||
        !copy_attributes(f.file, f.out)) {
        std::string why = std::strerror(errno);
        unlist(f, true);
        close(std::exchange(f.out, -1));
        return open_in_place(f, std::move(why), failure);
    }
    close(std::exchange(f.file, -1));
    // Last, since a change of owner clears the set-user-ID and set-group-ID
    // bits, and an access control list sets the group's.
    return succeeded(fchmod(f.out, old.st_mode & 07777) == 0, failure);
}

bool open_output(OutputFile& f, std::string_view path, std::span<const Input> inputs,
                 std::span<const OutputFile> earlier, bool held, bool plan, Failure& failure) {
    const Place& p = f.place;
    if (!walk(path, f.place, failure, true))
        return false;
    const std::string_view other = same_as(p, inputs, earlier);
    const int access = p.descriptor < 0 ? O_WRONLY : fcntl(p.descriptor, F_GETFL);
    const mode_t mode = p.st.st_mode;
    if (!other.empty())
        failure.reason = "same file as " + std::string(other);
    else if (access < 0 || (access & O_ACCMODE) == O_RDONLY || (access & O_PATH) != 0)
        failure.reason = std::strerror(EBADF);
    else if (p.by_proc && p.descriptor < 0 && S_ISREG(mode))
        failure.reason = "not written: a regular file with no directory to be replaced in";
    if (!failure.reason.empty())
        return false;
    f.way = p.by_proc || (mode != 0 && !S_ISREG(mode)) ? Way::direct
            : mode != 0 && p.st.st_nlink > 1           ? Way::in_place
                                                       : Way::rename;
    if (plan)
        return open_unnamed(f, -1, failure);
    if (f.way != Way::direct) // other links must see the new bytes
        return f.way == Way::rename ? open_new(f, failure) : open_in_place(f, "", failure);
    struct stat st {};
    if (p.descriptor >= 0)
        f.out = fcntl(p.descriptor, F_DUPFD_CLOEXEC, 0);
    else if (!open_placed(p, O_WRONLY, f.out, st, failure))
        return false;
    f.held = held;
    if (held)
        f.file = std::exchange(f.out, -1);
    return succeeded((held ? f.file : f.out) >= 0, failure) &&
           (!held || open_unnamed(f, -1, failure));
}

// Copies the bytes over f's file once their space is secured, so that a full
// disk, a quota or a file size limit leaves the old bytes: by fallocate, or
// where the file system cannot, by writing the part past the old end first.
bool rewrite_in_place(OutputFile& f, const struct stat& old, const struct stat& bytes,
                      Failure& failure) {
    off_t at = old.st_size;
    bool secured = bytes.st_size <= old.st_size || fallocate(f.file, 0, 0, bytes.st_size) == 0;
    if (!secured && errno == EOPNOTSUPP)
        secured = succeeded(lseek(f.file, at, SEEK_SET) >= 0, failure) &&
                  copy_range(f.out, f.file, at, bytes.st_size, failure);
    else if (!secured)
        failure.reason = std::strerror(errno);
    if (!secured) {
        // Nothing more can be done when the old length cannot be had back.
        [[maybe_unused]] const int cut = ftruncate(f.file, old.st_size);
        return false;
    }
    f.touched = true;
    at = 0;
    if (succeeded(lseek(f.file, 0, SEEK_SET) == 0, failure) &&
        copy_range(f.out, f.file, at, bytes.st_size, failure) &&
        succeeded(ftruncate(f.file, bytes.st_size) == 0 && fsync(f.file) == 0, failure))
        return true;
    failure.reason = "left partial: " + std::to_string(at) + " of " +
                     std::to_string(bytes.st_size) + " bytes written: " + failure.reason;
    return false;
}

bool rewrite_in_place(OutputFile& f, Failure& failure) {
    struct stat old {};
    struct stat bytes {};
    if (!succeeded(fstat(f.file, &old) == 0 && fstat(f.out, &bytes) == 0, failure))
        return false;
    // The copy takes its memory before its first write: memory that runs out
    // leaves the old bytes, which get their old length back.
    try {
        return rewrite_in_place(f, old, bytes, failure);
    } catch (const std::bad_alloc&) {
        [[maybe_unused]] const int cut = ftruncate(f.file, old.st_size);
        throw;
    }
}

// The point of no return: from the rename the new bytes are the file.
bool rename_over(OutputFile& f, Failure& failure) {
    const Place& p = f.place;
    if (renameat(p.dir, f.new_name.c_str(), p.dir, p.name.c_str()) != 0) {
        // A mount on the file, or the file is one itself.
        if (errno != EBUSY && errno != EXDEV)
            return succeeded(false, failure);
        f.way = Way::in_place;
        f.why_in_place = std::strerror(errno);
        unlist(f, true);
        struct stat st {};
        return open_placed(p, O_WRONLY, f.file, st, failure) &&
               succeeded(flock(f.file, LOCK_EX) == 0, failure) && rewrite_in_place(f, failure);
    }
    f.touched = true;
    unlist(f, false);
    // A directory that the caller may not read is as durable as it gets.
    const int dir = openat(p.dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int error = dir < 0 || fsync(dir) == 0 || errno == EINVAL ? 0 : errno;
    if (dir >= 0)
        close(dir);
    if (error != 0)
        failure.reason = std::string("records in place, but their directory was not synced: ") +
                         std::strerror(error);
    return error == 0;
}

bool put_file_in_place(OutputFile& f, Failure& failure) {
    if (f.same)
        unlist(f, true);
    else if (f.way == Way::rename)
        return rename_over(f, failure);
    else if (f.way == Way::in_place)
        return rewrite_in_place(f, failure);
    f.touched = !f.same;
    return f.same || succeeded(close(std::exchange(f.held ? f.file : f.out, -1)) == 0, failure);
}

} // namespace

OutputFile::~OutputFile() {
    unlist(*this, true);
    for (const int fd : {out, file})
        if (fd >= 0)
            close(fd);
}

OutputFiles::OutputFiles() = default;
OutputFiles::~OutputFiles() = default;

bool OutputFiles::open(std::span<const std::string_view> paths, std::span<const Input> inputs,
                       std::vector<Failure>& failures, bool held, bool plan) {
    files_ = std::vector<OutputFile>(paths.size());
    std::vector<const OutputFile*> in_place;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        Failure failure;
        if (!open_output(files_[i], paths[i], inputs, std::span(files_).first(i), held, plan,
                         failure)) {
            failures.push_back(failure);
            return false;
        }
        if (files_[i].way == Way::in_place && !plan)
            in_place.push_back(&files_[i]);
    }
    // In one order, by device and inode, so that two runs that rewrite the
    // same files in other roles wait for each other, not each for the other.
    std::ranges::sort(in_place, {}, [](const OutputFile* f) {
        return std::pair(f->place.st.st_dev, f->place.st.st_ino);
    });
    for (const OutputFile* f : in_place) {
        if (flock(f->file, LOCK_EX) != 0) {
            failures.push_back({f->place.path, std::strerror(errno)});
            return false;
        }
    }
    std::ranges::transform(files_, std::back_inserter(writers_), [](const OutputFile& f) {
        return Writer(f.out, false, isatty(f.held ? f.file : f.out) == 1);
    });
    return true;
}

std::size_t OutputFiles::size() const {
    return files_.size();
}

const std::string& OutputFiles::path(std::size_t i) const {
    return files_[i].place.path;
}

Way OutputFiles::way(std::size_t i) const {
    return files_[i].way;
}

std::size_t OutputFiles::find(std::string_view path) const {
    Place p;
    Failure unused;
    const bool walked = walk(path, p, unused);
    const auto found = std::ranges::find_if(files_, [&](const OutputFile& f) {
        return f.place.path == path || (walked && same_place(p, f.place));
    });
    return static_cast<std::size_t>(found - files_.begin());
}

bool OutputFiles::old_contents(std::size_t i, bool& same, bool& exists, std::string& bytes,
                               Failure& failure) {
    OutputFile& f = files_[i];
    failure = {f.place.path, {}};
    f.same = f.way != Way::direct && holds_records(f);
    f.compared = true;
    same = f.same;
    exists = f.way != Way::direct && S_ISREG(f.place.st.st_mode);
    bytes.clear();
    int old = -1;
    struct stat st {};
    if (same || !exists)
        return true;
    if (!open_placed(f.place, O_RDONLY | O_NONBLOCK, old, st, failure))
        return false;
    const bool read = read_all(old, bytes, failure);
    close(old);
    return read;
}

bool OutputFiles::new_contents(std::size_t i, std::string& bytes, Failure& failure) const {
    failure = {files_[i].place.path, {}};
    return read_all(files_[i].out, bytes, failure);
}

bool OutputFiles::flush(std::vector<Failure>& failures) {
    bool written = true;
    for (std::size_t i = 0; i < files_.size(); ++i) {
        if (!writers_[i].flush() && written)
            failures.push_back({files_[i].in_tmp ? "/tmp" : files_[i].place.path,
                                std::strerror(writers_[i].error())});
        written = written && writers_[i].error() == 0;
    }
    return written;
}

bool OutputFiles::make_durable(std::vector<Failure>& failures) {
    // Before the first file takes its place, which a failure leaves old.
    for (OutputFile& f : files_) {
        // Compared already where the run compared its outputs.
        f.same = f.compared ? f.same : f.way != Way::direct && holds_records(f);
        Failure failure{f.place.path, {}};
        struct stat st {};
        off_t at = 0;
        f.touched = f.held;
        if (f.way == Way::rename && !f.same
                ? !succeeded(fsync(f.out) == 0, failure)
                : f.held && !(succeeded(fstat(f.out, &st) == 0, failure) &&
                              copy_range(f.out, f.file, at, st.st_size, failure))) {
            failures.push_back(failure);
            return false;
        }
    }
    return true;
}

bool OutputFiles::place(std::vector<Failure>& failures, bool before_records) {
    bool placed = true;
    for (OutputFile& f : files_) {
        Failure failure{f.place.path, {}};
        if (put_file_in_place(f, failure)) {
            if (f.way == Way::in_place && !f.same && !f.why_in_place.empty())
                warnings_.push_back(
                    {f.place.path, "warning: rewritten in place: " + f.why_in_place});
            continue;
        }
        const bool first = before_records || &f == &files_[0];
        // A file left as it was, after the record file took its place.
        if (!first && !f.touched)
            failure.reason.insert(0, "not replaced, the records are in place: ");
        failures.push_back(failure);
        placed = false;
        if (first)
            break;
    }
    return placed;
}

bool OutputFiles::put_in_place(std::vector<Failure>& failures, OutputFiles* then) {
    if (!make_durable(failures) || (then != nullptr && !then->make_durable(failures)))
        return false;
    const SignalsHeld held;
    if (then == nullptr)
        return place(failures, false);
    return place(failures, true) && then->place(failures, false);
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
