/*
 * Starts a program in a child process with the streams, environment and limits an invocation asks
 * for, then gathers its exit status and output. The constructor forks and returns while the child
 * runs; waiting collects the result once and keeps it. A stream goes either to a file, read after
 * the child has ended, or to a pseudo-terminal, which has to be read while the child still runs.
 * Temporary directories hold the captured files and the tests' own fixtures.
 */
#include "runner.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <pty.h>
#include <sstream>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace testing_support {

namespace {

std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// Reads the terminal's side of a pseudo-terminal until every process has
// closed the other side, which Linux tells with EIO.
std::string drain(int master) {
    std::string bytes;
    char buf[4096];
    for (;;) {
        const ssize_t n = read(master, buf, sizeof buf);
        if (n > 0)
            bytes.append(buf, static_cast<std::size_t>(n));
        else if (n == 0 || errno != EINTR)
            return bytes;
    }
}

} // namespace

// Letters and digits stay and each other byte becomes an underscore, so "a-b c" gives "a_b_c".
// Different labels can give the same name.
std::string test_name(const std::string& label) {
    std::string s;
    for (char ch : label)
        s += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    return s;
}

Running::Running(const Invocation& inv)
    : out_path_(inv.stdout_path.empty() ? capture_.path() + "/stdout" : inv.stdout_path),
      err_path_(capture_.path() + "/stderr"),
      capture_out_(inv.stdout_path.empty() && !inv.stdout_terminal),
      terminal_err_(inv.stderr_terminal) {
    // The pointers borrow from inv's strings, which need to live only until the fork, as the child
    // has its own copy of memory.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(inv.program.c_str()));
    for (const auto& a : inv.args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : inv.env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    int slave = -1;
    if (inv.stdout_terminal || inv.stderr_terminal) {
        // Raw mode, so that the line discipline neither turns line feeds into
        // CR LF nor acts on the control characters the program writes.
        termios raw{};
        cfmakeraw(&raw);
        if (openpty(&master_, &slave, nullptr, &raw, nullptr) != 0)
            throw std::runtime_error("openpty failed");
    }

    pid_ = fork();
    if (pid_ < 0)
        throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        // Output paths are opened before the chdir below, so a relative one is resolved against
        // the parent's directory. Status 126 means setup failed, 127 that execve did.
        int in = open("/dev/null", O_RDONLY);
        int out = inv.stdout_terminal ? slave
                                      : open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = inv.stderr_terminal ? slave
                                      : open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0)
            _exit(126);
        if (master_ >= 0)
            close(master_);
        // Comes after the dup2 calls, so a test can start the program with descriptor 0, 1 or 2
        // closed.
        if (inv.closed_fd >= 0)
            close(inv.closed_fd);
        if (inv.memory_limit > 0) {
            const rlimit limit{inv.memory_limit, inv.memory_limit};
            if (setrlimit(RLIMIT_AS, &limit) != 0)
                _exit(126);
        }
        if (!inv.cwd.empty() && chdir(inv.cwd.c_str()) != 0)
            _exit(126);
        if (inv.in_child)
            inv.in_child();
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    // While the parent held this side open, drain() would never see the end of the output.
    if (slave >= 0)
        close(slave);
}

Running::~Running() {
    if (!waited_) {
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    if (master_ >= 0)
        close(master_);
}

Outcome Running::wait() {
    // The child can be reaped only once, so later calls return the stored outcome.
    if (waited_)
        return outcome_;
    Outcome& o = outcome_;
    // Draining comes before waitpid, since a child that fills the terminal's buffer blocks until
    // someone reads. With both streams on the terminal, everything lands in err and out stays
    // empty.
    if (master_ >= 0) {
        (terminal_err_ ? o.err : o.out) = drain(master_);
        close(master_);
        master_ = -1;
    }
    int status = 0;
    if (waitpid(pid_, &status, 0) != pid_)
        throw std::runtime_error("waitpid failed");
    waited_ = true;

    // Death by signal is reported the shell's way: signal 9 gives 137.
    o.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (capture_out_)
        o.out = slurp(out_path_);
    if (!terminal_err_)
        o.err = slurp(err_path_);
    return o;
}

Outcome run(const Invocation& inv) {
    return Running(inv).wait();
}

TempDir::TempDir() {
    // mkdtemp overwrites the six X's in place, so the string must be writable.
    std::string tmpl = (std::filesystem::temp_directory_path() / "hostutils-test.XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    // The error code overload reports failure without throwing from a destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string TempDir::write(const std::string& name, const std::string& bytes) const {
    std::string p = path_ + "/" + name;
    std::ofstream f(p, std::ios::binary);
    f << bytes;
    if (!f)
        throw std::runtime_error("cannot write " + p);
    return p;
}

std::string TempDir::read(const std::string& name) const {
    return slurp(path_ + "/" + name);
}

// Files are written before directories are made, so a file cannot go into a directory listed in
// the same call. A parent must precede its children, and a directory that already exists throws.
void TempDir::populate(const std::map<std::string, std::string>& files,
                       const std::vector<std::string>& dirs) const {
    for (const auto& [name, bytes] : files)
        write(name, bytes);
    for (const auto& d : dirs)
        if (!std::filesystem::create_directory(path_ + "/" + d))
            throw std::runtime_error("cannot make " + d);
}

} // namespace testing_support
