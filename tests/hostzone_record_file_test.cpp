// How hostzone puts its record file in place: after any fault the old record
// file must be what it was, byte for byte, with its mode and owner, and
// nothing may be left beside it; a good run replaces it whole, keeping its
// mode, owner and links.
#include "runner.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <optional>
#include <set>
#include <string>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using testing_support::case_name;
using testing_support::TempDir;

namespace {

const std::string banner = "hostzone: host table to domain name records\n";
const std::string old_records = "old.example.\tIN\tA\t192.0.2.99\n";

// A host table of n hosts and the records hostzone writes for it.
std::string hosts_of(int n) {
    std::string s;
    for (int i = 0; i < n; ++i)
        s += "192.0.2." + std::to_string(i % 256) + " host" + std::to_string(i) + ".example h" +
             std::to_string(i) + "\n";
    return s;
}

std::string records_of(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) {
        const std::string n = std::to_string(i);
        s.append("host").append(n).append(".example.\tIN\tA\t192.0.2.");
        s.append(std::to_string(i % 256)).append("\n");
        s.append("h").append(n).append(".\tIN\tCNAME\thost").append(n).append(".example.\n");
    }
    return s;
}

std::set<std::string> entries(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.insert(e.path().filename().string());
    return names;
}

struct stat stat_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st;
}

// A hostzone started in dir, its standard error going to a file, and the
// given preparation done in the child before it starts.
class Child {
  public:
    Child(
        const std::string& dir, std::vector<std::string> args,
        const std::function<void()>& prepare = [] {}, const std::string& program = HOSTZONE_BINARY)
        : err_path_(capture_.path() + "/stderr") {
        args.insert(args.begin(), program);
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            const int in = open("/dev/null", O_RDONLY);
            const int err = open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (in < 0 || err < 0 || dup2(in, 0) < 0 || dup2(in, 1) < 0 || dup2(err, 2) < 0 ||
                chdir(dir.c_str()) != 0)
                _exit(126);
            prepare();
            execv(argv[0], argv.data());
            _exit(127);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    // The exit status, or 128 plus the number of the signal that ended it.
    int wait() {
        if (status_ < 0) {
            int status = 0;
            EXPECT_EQ(waitpid(pid_, &status, 0), pid_);
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        return status_;
    }
    std::string err() const { return capture_.read("stderr"); }

  private:
    TempDir capture_;
    std::string err_path_;
    pid_t pid_ = -1;
    int status_ = -1;
};

// Waits, for as long as it takes, until hostzone's new record file exists.
void await_new_file(const std::string& dir, std::size_t old_count) {
    while (entries(dir).size() == old_count)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// A small file system of its own for the record file, which it can fill.
class SmallFileSystem {
  public:
    explicit SmallFileSystem(const std::string& dir) : dir_(dir) {
        std::filesystem::create_directory(dir_);
        mounted_ = mount("tmpfs", dir_.c_str(), "tmpfs", 0, "size=64k,mode=0755") == 0;
    }
    ~SmallFileSystem() {
        if (mounted_)
            umount(dir_.c_str());
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;
    bool mounted() const { return mounted_; }

  private:
    std::string dir_;
    bool mounted_ = false;
};

struct Fault {
    std::string label;
    std::string hosts;   // path of the host table, from the working directory
    std::string records; // path of the record file, from the working directory
    std::string table;   // what the host table holds, if it is written
    int status;
    std::string report; // what standard error ends with
    std::function<void()> in_child = [] {};
    // What the test does while hostzone runs, given its process and the
    // working directory.
    std::function<void(Child&, const std::string&)> meanwhile = {};
    bool limits_memory = false; // which AddressSanitizer does not allow
};

void PrintTo(const Fault& f, std::ostream* os) {
    *os << f.label;
}

class Keeps : public ::testing::TestWithParam<Fault> {};

TEST_P(Keeps, OldRecordFileOnFault) {
    const Fault& f = GetParam();
#if defined(__SANITIZE_ADDRESS__)
    if (f.limits_memory)
        GTEST_SKIP() << "AddressSanitizer needs more address space than the limit allows";
#endif
    TempDir dir;
    std::optional<SmallFileSystem> fs;
    if (f.records.rfind("small/", 0) == 0 && !fs.emplace(dir.path() + "/small").mounted())
        GTEST_SKIP() << "cannot mount a small file system here (" << std::strerror(errno)
                     << "): the test needs root";
    if (f.hosts == "fifo")
        ASSERT_EQ(mkfifo((dir.path() + "/fifo").c_str(), 0644), 0);
    else if (!f.table.empty())
        dir.write(f.hosts, f.table);
    const std::string records = dir.path() + "/" + f.records;
    const std::string records_dir = std::filesystem::path(records).parent_path().string();
    dir.write(f.records, old_records);
    ASSERT_EQ(chmod(records.c_str(), 0640), 0);
    // Another owner, where the tests may give one.
    if (chown(records.c_str(), 1234, 5678) != 0) {
        EXPECT_EQ(errno, EPERM);
    }
    const struct stat before = stat_of(records);
    const std::set<std::string> there = entries(records_dir);

    Child child(dir.path(), {f.hosts, f.records}, f.in_child);
    if (f.meanwhile)
        f.meanwhile(child, dir.path());
    const int status = child.wait();

    EXPECT_EQ(status, f.status);
    // A signal ends the run before the buffered echo is written.
    if (f.status < 128) {
        const std::string err = child.err();
        EXPECT_EQ(err.substr(0, banner.size()), banner);
        ASSERT_GE(err.size(), f.report.size());
        EXPECT_EQ(err.substr(err.size() - f.report.size()), f.report);
    }
    EXPECT_EQ(dir.read(f.records), old_records);
    const struct stat after = stat_of(records);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_EQ(entries(records_dir), there);
}

// Signals the child once it has made its new record file (in the working
// directory), with the FIFO it reads open and some lines written, so that it
// waits for more.
std::function<void(Child&, const std::string&)> signal_midway(int sig) {
    return [sig](Child& child, const std::string& dir) {
        const std::size_t count = entries(dir).size();
        const int fifo = open((dir + "/fifo").c_str(), O_WRONLY);
        ASSERT_GE(fifo, 0);
        const std::string lines = hosts_of(100);
        ASSERT_EQ(write(fifo, lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
        await_new_file(dir, count);
        kill(child.pid(), sig);
        child.wait();
        close(fifo);
    };
}

// SIGQUIT and SIGXCPU would leave a core file beside the record file.
void no_core() {
    const rlimit limit{0, 0};
    setrlimit(RLIMIT_CORE, &limit);
}

// The host table for a file size limit: one line, whose records with its
// long comment pass the limit while its echo stays short.
const std::string commented = "192.0.2.1 a.example # " + std::string(8192, 'c') + "\n";

void limit_file_size() {
    const rlimit limit{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
}

void limit_memory() {
    const rlimit limit{std::size_t{40} << 20, std::size_t{40} << 20};
    setrlimit(RLIMIT_AS, &limit);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Faults, Keeps, ::testing::Values(
    Fault{"full file system", "hosts", "small/out", hosts_of(5000), 1,
          "small/out: No space left on device\n"},
    Fault{"file size limit", "hosts", "out", commented, 1, "out: File too large\n",
          limit_file_size},
    Fault{"read error of the host table", "/proc/self/mem", "out", "", 1,
          "/proc/self/mem: Input/output error\n"},
    Fault{"out of memory for a line that never ends", "/dev/zero", "out", "", 1,
          "/dev/zero: Cannot allocate memory\n", limit_memory, {}, true},
    Fault{"SIGINT midway", "fifo", "out", "", 128 + SIGINT, "", no_core, signal_midway(SIGINT)},
    Fault{"SIGTERM midway", "fifo", "out", "", 128 + SIGTERM, "", no_core, signal_midway(SIGTERM)},
    Fault{"SIGHUP midway", "fifo", "out", "", 128 + SIGHUP, "", no_core, signal_midway(SIGHUP)},
    Fault{"SIGQUIT midway", "fifo", "out", "", 128 + SIGQUIT, "", no_core, signal_midway(SIGQUIT)},
    Fault{"SIGXCPU midway", "fifo", "out", "", 128 + SIGXCPU, "", no_core, signal_midway(SIGXCPU)}
), case_name<Fault>);
// clang-format on

// A closed standard descriptor is not taken by the record file, so neither the
// banner nor the echo can end up among the records.
TEST(Replaces, WithAStandardDescriptorClosed) {
    for (int fd = 0; fd <= 2; ++fd) {
        TempDir dir;
        dir.write("hosts", hosts_of(3));
        Child child(dir.path(), {"hosts", "out"}, [fd] { close(fd); });
        EXPECT_EQ(child.wait(), 0) << "descriptor " << fd;
        EXPECT_EQ(dir.read("out"), records_of(3)) << "descriptor " << fd;
        EXPECT_EQ(child.err(), fd == 2 ? "" : banner + hosts_of(3)) << "descriptor " << fd;
    }
}

// A good run replaces the record file whole and keeps its mode and owner,
// and the new file takes its place without being left beside it.
TEST(Replaces, KeepingModeAndOwner) {
    TempDir dir;
    dir.write("hosts", hosts_of(3));
    const std::string out = dir.write("out", old_records);
    ASSERT_EQ(chmod(out.c_str(), 0604), 0);
    const bool owned = chown(out.c_str(), 1234, 5678) == 0;
    Child child(dir.path(), {"hosts", "out"});
    EXPECT_EQ(child.wait(), 0);
    EXPECT_EQ(dir.read("out"), records_of(3));
    const struct stat st = stat_of(out);
    EXPECT_EQ(st.st_mode, S_IFREG | 0604);
    if (owned) {
        EXPECT_EQ(st.st_uid, 1234U);
        EXPECT_EQ(st.st_gid, 5678U);
    }
    EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"hosts", "out"}));
}

// A member of the file's group may write it but not give a new file its
// owner: the file is then rewritten in place, keeping owner and mode.
TEST(Replaces, InPlaceWhenTheOwnerCannotBeKept) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run hostzone as another user";
    TempDir dir;
    dir.write("hosts", hosts_of(3));
    const std::string out = dir.write("out", old_records);
    ASSERT_EQ(chown(dir.path().c_str(), 0, 5678), 0);
    ASSERT_EQ(chmod(dir.path().c_str(), 0775), 0);
    ASSERT_EQ(chown(out.c_str(), 1234, 5678), 0);
    ASSERT_EQ(chmod(out.c_str(), 0664), 0);
    const ino_t inode = stat_of(out).st_ino;
    // A copy of the program, which that user can reach wherever the build is.
    const std::string program = dir.path() + "/hostzone";
    std::filesystem::copy_file(HOSTZONE_BINARY, program);
    Child child(
        dir.path(), {"hosts", "out"},
        [] {
            if (setgroups(0, nullptr) != 0 || setgid(5678) != 0 || setuid(4321) != 0)
                _exit(125);
        },
        program);
    EXPECT_EQ(child.wait(), 0) << child.err();
    EXPECT_EQ(dir.read("out"), records_of(3));
    const struct stat st = stat_of(out);
    EXPECT_EQ(st.st_ino, inode);
    EXPECT_EQ(st.st_uid, 1234U);
    EXPECT_EQ(st.st_gid, 5678U);
    EXPECT_EQ(st.st_mode, S_IFREG | 0664);
    EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"hosts", "out", "hostzone"}));
}

TEST(Replaces, NewFileWithTheCreationMode) {
    TempDir dir;
    dir.write("hosts", hosts_of(3));
    Child child(dir.path(), {"hosts", "out"}, [] { umask(027); });
    EXPECT_EQ(child.wait(), 0);
    EXPECT_EQ(dir.read("out"), records_of(3));
    EXPECT_EQ(stat_of(dir.path() + "/out").st_mode, S_IFREG | 0640);
    EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"hosts", "out"}));
}

// Every link to the record file sees the new records: a hard link, since the
// file is then rewritten in place, and a symbolic link, which stays a link.
TEST(Replaces, ThroughLinks) {
    TempDir dir;
    dir.write("hosts", hosts_of(2));
    dir.write("out", old_records);
    std::filesystem::create_hard_link(dir.path() + "/out", dir.path() + "/hard");
    Child hard(dir.path(), {"hosts", "hard"});
    EXPECT_EQ(hard.wait(), 0);
    EXPECT_EQ(dir.read("out"), records_of(2));
    EXPECT_EQ(stat_of(dir.path() + "/out").st_ino, stat_of(dir.path() + "/hard").st_ino);

    std::filesystem::create_directory(dir.path() + "/zones");
    dir.write("zones/real", old_records);
    std::filesystem::create_symlink("zones/real", dir.path() + "/soft");
    Child soft(dir.path(), {"hosts", "soft"});
    EXPECT_EQ(soft.wait(), 0);
    EXPECT_TRUE(std::filesystem::is_symlink(dir.path() + "/soft"));
    EXPECT_EQ(dir.read("zones/real"), records_of(2));
    EXPECT_EQ(entries(dir.path() + "/zones"), std::set<std::string>{"real"});
    EXPECT_EQ(entries(dir.path()),
              (std::set<std::string>{"hosts", "out", "hard", "soft", "zones"}));
}

TEST(Replaces, NothingForDevNull) {
    TempDir dir;
    dir.write("hosts", hosts_of(2));
    Child child(dir.path(), {"hosts", "/dev/null"});
    EXPECT_EQ(child.wait(), 0);
    EXPECT_EQ(child.err(), banner + hosts_of(2));
    Child both(dir.path(), {"/dev/null", "/dev/null"});
    EXPECT_EQ(both.wait(), 0);
    EXPECT_EQ(both.err(), banner);
}

// The echo is only progress: when its reader has gone, the records are still
// written whole and put in place, and the run succeeds.
TEST(Replaces, WhenTheEchoCannotBeWritten) {
    TempDir dir;
    dir.write("hosts", hosts_of(20000));
    dir.write("out", old_records);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);
    Child child(dir.path(), {"hosts", "out"}, [&fds] { dup2(fds[1], 2); });
    close(fds[1]);
    EXPECT_EQ(child.wait(), 0);
    EXPECT_TRUE(dir.read("out") == records_of(20000)) << "the records differ";
    EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"hosts", "out"}));
}

} // namespace
