// How hostzone puts its record file in place: after any fault the old record
// file must be what it was, byte for byte, with its mode and owner, and
// nothing may be left beside it; a good run replaces it whole, keeping its
// mode, owner, attributes and links, or writes through what the path names.
#include "output.h"
#include "runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <grp.h>
#include <iterator>
#include <map>
#include <optional>
#include <sched.h>
#include <set>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

using testing_support::case_name;
using testing_support::Invocation;
using testing_support::Outcome;
using testing_support::run;
using testing_support::Running;
using testing_support::TempDir;

namespace {

using testing_support::PrintTo;

const std::string banner = "hostzone: host table to domain name records\n";
const std::string old_records = "old.example.\tIN\tA\t192.0.2.99\n";
constexpr uid_t nobody = 65534;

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

// What a directory holds, every entry under it by its path from there: a
// file as "file " and its bytes, a link as "link " and where it points.
// It is read by directory descriptors, so paths may be of any length.
using Tree = std::map<std::string, std::string>;

std::string file(const std::string& bytes) {
    return "file " + bytes;
}
std::string link(const std::string& to) {
    return "link " + to;
}
const std::string directory = "directory";
const std::string fifo = "fifo";

std::string read_all(int fd) {
    std::string bytes;
    char buf[65536];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
        bytes.append(buf, static_cast<std::size_t>(n));
    return bytes;
}

void walk(int dir, const std::string& prefix, Tree& tree) {
    DIR* d = fdopendir(dup(dir));
    if (d == nullptr)
        throw std::runtime_error("cannot list " + prefix);
    while (const dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        const std::string key = prefix + name;
        struct stat st {};
        if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            throw std::runtime_error("cannot stat " + key);
        if (S_ISDIR(st.st_mode)) {
            tree[key] = directory;
            const int sub = openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY);
            walk(sub, key + "/", tree);
            close(sub);
        } else if (S_ISLNK(st.st_mode)) {
            std::string to(PATH_MAX, '\0');
            to.resize(
                static_cast<std::size_t>(readlinkat(dir, name.c_str(), to.data(), to.size())));
            tree[key] = link(to);
        } else if (S_ISREG(st.st_mode)) {
            const int fd = openat(dir, name.c_str(), O_RDONLY);
            tree[key] = file(read_all(fd));
            close(fd);
        } else {
            tree[key] = S_ISFIFO(st.st_mode) ? fifo : "other";
        }
    }
    closedir(d);
}

Tree tree_of(const std::string& dir) {
    Tree tree;
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    walk(fd, "", tree);
    close(fd);
    return tree;
}

// The inode of what rel names under root, found one directory at a time.
ino_t inode_at(const std::string& root, const std::string& rel) {
    int dir = open(root.c_str(), O_PATH | O_DIRECTORY);
    std::string rest = rel;
    for (std::size_t slash; (slash = rest.find('/')) != std::string::npos;) {
        const int next = openat(dir, rest.substr(0, slash).c_str(), O_PATH | O_DIRECTORY);
        close(dir);
        dir = next;
        rest.erase(0, slash + 1);
    }
    struct stat st {};
    const int result = fstatat(dir, rest.c_str(), &st, AT_SYMLINK_NOFOLLOW);
    close(dir);
    EXPECT_EQ(result, 0) << rel;
    return st.st_ino;
}

// Makes the directories of rel under root, one at a time.
void make_directories(const std::string& root, const std::string& rel) {
    int dir = open(root.c_str(), O_PATH | O_DIRECTORY);
    std::string rest = rel;
    for (std::size_t slash; (slash = rest.find('/')) != std::string::npos;) {
        const std::string name = rest.substr(0, slash);
        mkdirat(dir, name.c_str(), 0755);
        const int next = openat(dir, name.c_str(), O_PATH | O_DIRECTORY);
        close(dir);
        dir = next;
        rest.erase(0, slash + 1);
    }
    const int fd = openat(dir, rest.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || write(fd, old_records.data(), old_records.size()) < 0)
        throw std::runtime_error("cannot write the deep record file");
    close(fd);
    close(dir);
}

// Takes the identity of uid (and its group of the same number) for good.
void become(uid_t uid) {
    if (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0)
        _exit(125);
}

// Does what f says as another user, in a child process.
void as_user(uid_t uid, const std::function<void()>& f) {
    const pid_t pid = fork();
    if (pid == 0) {
        become(uid);
        f();
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("cannot act as user " + std::to_string(uid));
}

// Makes the symbolic link path, naming target, as another user.
void symlink_as(uid_t uid, const std::string& target, const std::string& path) {
    as_user(uid, [&] {
        if (symlink(target.c_str(), path.c_str()) != 0)
            _exit(1);
    });
}

void write_as(uid_t uid, const std::string& path, const std::string& bytes, mode_t mode) {
    as_user(uid, [&] {
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
        if (fd < 0 || write(fd, bytes.data(), bytes.size()) < 0 || fchmod(fd, mode) != 0)
            _exit(1);
    });
}

// A copy of the program where every user can run it, wherever the build is.
class SharedProgram {
  public:
    SharedProgram() : path_(dir_.path() + "/hostzone") {
        std::filesystem::copy_file(HOSTZONE_BINARY, path_);
        chmod(dir_.path().c_str(), 0755);
    }
    const std::string& path() const { return path_; }

  private:
    TempDir dir_;
    std::string path_;
};

// Who runs hostzone in a case, and what the case needs.
enum class Who {
    caller, // whoever runs the tests
    root,   // the caller, who must be root to set the case up
    nobody, // the user nobody, which only root can have it run as
};

struct Place {
    std::string label;
    std::function<void(const std::string&)> setup; // given the working directory
    std::string command; // a shell command run there, "$hostzone" naming the program
    int status;
    std::string err; // standard error after the banner
    Tree after;      // everything in the directory afterwards, besides the host table
    std::vector<std::string> kept = {};     // entries that keep their inode
    std::vector<std::string> replaced = {}; // entries that get a new one
    Who who = Who::caller;
};

class RecordPath : public ::testing::TestWithParam<Place> {};

TEST_P(RecordPath, Run) {
    const Place& p = GetParam();
    if (p.who != Who::caller && geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    const SharedProgram program;
    TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    dir.write("hosts", hosts_of(2));
    if (p.setup)
        p.setup(dir.path());
    std::map<std::string, ino_t> before;
    for (const auto& names : {p.kept, p.replaced})
        for (const auto& name : names)
            before[name] = inode_at(dir.path(), name);

    Invocation inv{"/bin/sh",
                   {"-c", p.command},
                   {"hostzone=" + program.path(), "PATH=/usr/bin:/bin"},
                   dir.path(),
                   {}};
    if (p.who == Who::nobody)
        inv.in_child = [] { become(nobody); };
    const Outcome o = run(inv);

    EXPECT_EQ(o.status, p.status);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, banner + p.err);
    Tree after = p.after;
    after["hosts"] = file(hosts_of(2));
    EXPECT_EQ(tree_of(dir.path()), after);
    for (const auto& name : p.kept)
        EXPECT_EQ(inode_at(dir.path(), name), before[name]) << name << " was replaced";
    for (const auto& name : p.replaced)
        EXPECT_NE(inode_at(dir.path(), name), before[name]) << name << " was rewritten in place";
}

const std::string echo = hosts_of(2);
const std::string records = records_of(2);
const std::string keep = "KEEP\n";
const std::string name250(250, 'n');
// A record path of PATH_MAX - 1 characters, the longest that a shell can
// create, ending in a name of 250.
const std::string deep_path = [] {
    std::string path;
    while (path.size() + 200 + 1 + 250 < PATH_MAX - 1)
        path += std::string(200, 'd') + "/";
    path += std::string(PATH_MAX - 1 - path.size() - 250 - 1, 'e') + "/";
    return path + name250;
}();
Tree deep_tree(const std::string& leaf) {
    Tree tree;
    for (std::size_t slash = deep_path.find('/'); slash != std::string::npos;
         slash = deep_path.find('/', slash + 1))
        tree[deep_path.substr(0, slash)] = directory;
    tree[deep_path] = leaf;
    return tree;
}

// A record path of 6,002 characters, longer than any that the system takes.
const std::string too_long_path = [] {
    std::string path;
    for (int i = 0; i < 3000; ++i)
        path += "./";
    return path + "x.db";
}();

void old_file(const std::string& dir, const std::string& name) {
    std::ofstream(dir + "/" + name) << old_records;
}
void symlink_at(const std::string& dir, const std::string& to, const std::string& name) {
    std::filesystem::create_symlink(to, dir + "/" + name);
}
void subdir(const std::string& dir, const std::string& name, mode_t mode, uid_t owner = 0) {
    const std::string path = dir + "/" + name;
    if (mkdir(path.c_str(), mode) != 0 || chmod(path.c_str(), mode) != 0 ||
        chown(path.c_str(), owner, owner) != 0)
        throw std::runtime_error("cannot make " + path);
}
const std::string refused_link =
    "not followed: a symbolic link of another user in a sticky directory that others may write\n";
const std::string refused_file =
    "not written: a file of another user in a sticky directory that others may write\n";

// A chain of n links, l1 naming the file "real" and each next the one
// before, and what the directory then holds with real holding bytes.
std::string chain_link(int i) {
    return i == 0 ? std::string("real") : std::string("l").append(std::to_string(i));
}
void link_chain(const std::string& dir, int n) {
    old_file(dir, "real");
    for (int i = 1; i <= n; ++i)
        symlink_at(dir, chain_link(i - 1), chain_link(i));
}
Tree chain_tree(int n, const std::string& bytes) {
    Tree tree{{"real", file(bytes)}};
    for (int i = 1; i <= n; ++i)
        tree[chain_link(i)] = link(chain_link(i - 1));
    return tree;
}
// What the check of --loadable reports on the two hosts without --origin.
const std::string refused_table = "hosts:1: h0: becomes a top-level name\n" + echo.substr(0, 27) +
                                  "hosts:2: h1: becomes a top-level name\n" + echo.substr(27) +
                                  "hostzone: hosts: 2 problems: no file replaced\n";
const std::string loadable_records =
    "host0.example.\tIN\tA\t192.0.2.0\nh0.example.\tIN\tCNAME\thost0.example.\n"
    "host1.example.\tIN\tA\t192.0.2.1\nh1.example.\tIN\tCNAME\thost1.example.\n";

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, RecordPath, ::testing::Values(
    Place{"an existing record file is replaced", [](const std::string& d) { old_file(d, "out"); },
          "$hostzone hosts out", 0, echo, {{"out", file(records)}}, {}, {"out"}},
    Place{"a relative link from another directory",
          [](const std::string& d) {
              std::filesystem::create_directories(d + "/a/zones");
              old_file(d, "a/zones/real");
              std::filesystem::create_directory(d + "/b");
              symlink_at(d, "../a/zones/real", "b/out");
          },
          "$hostzone hosts b/out", 0, echo,
          {{"a", directory}, {"a/zones", directory}, {"a/zones/real", file(records)},
           {"b", directory}, {"b/out", link("../a/zones/real")}}, {"b/out"}, {"a/zones/real"}},
    Place{"a dangling link creates the file it names",
          [](const std::string& d) {
              std::filesystem::create_directory(d + "/zones");
              symlink_at(d, "zones/new", "out");
          },
          "$hostzone hosts out", 0, echo,
          {{"out", link("zones/new")}, {"zones", directory}, {"zones/new", file(records)}},
          {"out"}},
    Place{"a link loop",
          [](const std::string& d) { symlink_at(d, "loop", "out"); symlink_at(d, "out", "loop"); },
          "$hostzone hosts out", 1, "out: Too many levels of symbolic links\n",
          {{"out", link("loop")}, {"loop", link("out")}}},
    Place{"a link to a directory",
          [](const std::string& d) {
              std::filesystem::create_directory(d + "/zones");
              symlink_at(d, "zones", "out");
          },
          "$hostzone hosts out", 1, "out: Is a directory\n",
          {{"out", link("zones")}, {"zones", directory}}},
    Place{"a name of 250 characters", [](const std::string& d) { old_file(d, name250); },
          "$hostzone hosts " + name250, 0, echo, {{name250, file(records)}}, {}, {name250}},
    Place{"a file with a second link is rewritten in place, saying nothing",
          [](const std::string& d) {
              old_file(d, "out");
              std::filesystem::create_hard_link(d + "/out", d + "/link");
          },
          "$hostzone hosts out", 0, echo, {{"out", file(records)}, {"link", file(records)}},
          {"out"}},
    Place{"40 links are followed, as the kernel follows them",
          [](const std::string& d) { link_chain(d, 40); }, "$hostzone hosts l40", 0, echo,
          chain_tree(40, records), {"l40"}, {"real"}},
    Place{"41 links are too many", [](const std::string& d) { link_chain(d, 41); },
          "$hostzone hosts l41", 1, "l41: Too many levels of symbolic links\n",
          chain_tree(41, old_records), {"real"}},
    Place{"a path of PATH_MAX - 1 characters",
          [](const std::string& d) { make_directories(d, deep_path); },
          "$hostzone hosts " + deep_path, 0, echo, deep_tree(file(records)), {}, {deep_path}},

    Place{"a path longer than the system takes", {}, "$hostzone hosts " + too_long_path, 1,
          too_long_path + ": File name too long\n", {}},
    Place{"a reverse file that is the record file", [](const std::string& d) { old_file(d, "out"); },
          "$hostzone --reverse out hosts out", 1, "out: same file as out\n",
          {{"out", file(old_records)}}, {"out"}},

    Place{"/dev/stdout appended to a file", [](const std::string& d) { std::ofstream(d + "/log") << keep; },
          "$hostzone hosts /dev/stdout >>log", 0, echo, {{"log", file(keep + records)}}, {"log"}},
    Place{"/dev/stdout in a sequence of commands", [](const std::string& d) { old_file(d, "out"); },
          "{ echo header; $hostzone hosts /dev/stdout; echo trailer; } >out", 0, echo,
          {{"out", file("header\n" + records + "trailer\n")}}, {"out"}},
    Place{"/dev/fd/N of a pipe", {}, "$hostzone hosts /dev/fd/5 5>&1 | cat >out", 0, echo,
          {{"out", file(records)}}},
    Place{"/proc/self/fd/N", [](const std::string& d) { std::ofstream(d + "/log") << keep; },
          "$hostzone hosts /proc/self/fd/5 5>>log", 0, echo, {{"log", file(keep + records)}},
          {"log"}},
    Place{"a link that leads to /dev/stdout",
          [](const std::string& d) {
              std::ofstream(d + "/log") << keep;
              symlink_at(d, "/dev/stdout", "out");
          },
          "$hostzone hosts out >>log", 0, echo,
          {{"log", file(keep + records)}, {"out", link("/dev/stdout")}}, {"log", "out"}},
    Place{"--loadable to a descriptor", [](const std::string& d) { std::ofstream(d + "/log") << keep; },
          "$hostzone --loadable --origin example hosts /dev/stdout >>log", 0, echo,
          {{"log", file(keep + loadable_records)}}, {"log"}},
    Place{"--loadable to a descriptor, of a table that the check refuses",
          [](const std::string& d) { std::ofstream(d + "/log") << keep; },
          "$hostzone --loadable hosts /dev/stdout >>log", 1, refused_table,
          {{"log", file(keep)}}, {"log"}},
    Place{"a closed descriptor", {}, "$hostzone hosts /dev/fd/7 7>&-", 1,
          "/dev/fd/7: Bad file descriptor\n", {}},
    Place{"the number of the descriptor that reads the host table", {},
          "$hostzone hosts /dev/fd/3 3>&-", 1, "/dev/fd/3: Bad file descriptor\n", {}},
    Place{"a descriptor open for reading only", [](const std::string& d) { old_file(d, "in"); },
          "$hostzone hosts /dev/stdin <in", 1, "/dev/stdin: Bad file descriptor\n",
          {{"in", file(old_records)}}},
    // A standard descriptor that was closed when the run began is no file,
    // whatever hostzone put on it meanwhile.
    Place{"standard output closed", {}, "$hostzone hosts /dev/stdout >&-", 1,
          "/dev/stdout: Bad file descriptor\n", {}},
    Place{"a table on standard input closed", [](const std::string& d) { old_file(d, "out"); },
          "$hostzone /dev/stdin out <&-", 1, "/dev/stdin: Bad file descriptor\n",
          {{"out", file(old_records)}}, {"out"}},
    Place{"a table on /proc/self/fd/0 closed", [](const std::string& d) { old_file(d, "out"); },
          "$hostzone /proc/self/fd/0 out <&-", 1, "/proc/self/fd/0: Bad file descriptor\n",
          {{"out", file(old_records)}}, {"out"}},
    Place{"a table on a link to standard input closed",
          [](const std::string& d) { old_file(d, "out"); symlink_at(d, "/dev/stdin", "in"); },
          "$hostzone in out <&-", 1, "in: Bad file descriptor\n",
          {{"out", file(old_records)}, {"in", link("/dev/stdin")}}, {"out"}},
    Place{"a table on standard output closed", [](const std::string& d) { old_file(d, "out"); },
          "$hostzone /dev/stdout out >&-", 1, "/dev/stdout: Bad file descriptor\n",
          {{"out", file(old_records)}}, {"out"}},
    Place{"a table on standard input", [](const std::string& d) { old_file(d, "out"); },
          "$hostzone /dev/stdin out <hosts", 0, echo, {{"out", file(records)}}, {}, {"out"}},
    Place{"a descriptor that is the host table", {}, "$hostzone hosts /dev/stdout >>hosts", 1,
          "/dev/stdout: same file as hosts\n", {}},

    Place{"a link planted in a sticky directory by another user",
          [](const std::string& d) {
              old_file(d, "victim");
              subdir(d, "shared", 01777);
              symlink_as(nobody, "../victim", d + "/shared/out");
          },
          "$hostzone hosts shared/out", 1, "shared/out: " + refused_link,
          {{"victim", file(old_records)}, {"shared", directory},
           {"shared/out", link("../victim")}}, {"victim", "shared/out"}, {}, Who::root},
    Place{"a link planted in a sticky directory in the middle of the path",
          [](const std::string& d) {
              subdir(d, "victim", 0755);
              old_file(d, "victim/out");
              subdir(d, "shared", 01777);
              symlink_as(nobody, "../victim", d + "/shared/zones");
          },
          "$hostzone hosts shared/zones/out", 1, "shared/zones/out: " + refused_link,
          {{"victim", directory}, {"victim/out", file(old_records)}, {"shared", directory},
           {"shared/zones", link("../victim")}}, {"victim/out"}, {}, Who::root},
    Place{"a planted link that a link of the caller leads to",
          [](const std::string& d) {
              old_file(d, "victim");
              subdir(d, "shared", 01777);
              symlink_as(nobody, "../victim", d + "/shared/out");
              symlink_at(d, "shared/out", "out");
          },
          "$hostzone hosts out", 1, "out: " + refused_link,
          {{"victim", file(old_records)}, {"shared", directory},
           {"shared/out", link("../victim")}, {"out", link("shared/out")}}, {"victim"}, {},
          Who::root},
    Place{"a link of the sticky directory's owner",
          [](const std::string& d) {
              old_file(d, "victim");
              subdir(d, "shared", 01777, nobody);
              symlink_as(nobody, "../victim", d + "/shared/out");
          },
          "$hostzone hosts shared/out", 0, echo,
          {{"victim", file(records)}, {"shared", directory}, {"shared/out", link("../victim")}},
          {"shared/out"}, {"victim"}, Who::root},
    Place{"a file planted in a sticky directory by another user",
          [](const std::string& d) {
              subdir(d, "shared", 01777);
              write_as(nobody, d + "/shared/out", old_records, 0666);
          },
          "$hostzone hosts shared/out", 1, "shared/out: " + refused_file,
          {{"shared", directory}, {"shared/out", file(old_records)}}, {"shared/out"}, {},
          Who::root},
    Place{"a file of another user in a sticky directory that its group may write",
          [](const std::string& d) {
              subdir(d, "shared", 01770);
              write_as(0, d + "/shared/out", old_records, 0666);
              EXPECT_EQ(chown((d + "/shared/out").c_str(), nobody, nobody), 0);
          },
          "$hostzone hosts shared/out", 1, "shared/out: " + refused_file,
          {{"shared", directory}, {"shared/out", file(old_records)}}, {"shared/out"}, {},
          Who::root},

    Place{"a directory that the caller may write but not read",
          [](const std::string& d) {
              subdir(d, "drop", 0300, nobody);
              write_as(nobody, d + "/drop/out", old_records, 0644);
          },
          "$hostzone hosts drop/out", 0, echo, {{"drop", directory}, {"drop/out", file(records)}},
          {}, {"drop/out"}, Who::nobody},
    Place{"a directory that allows no new file",
          [](const std::string& d) {
              subdir(d, "fixed", 0755);
              write_as(0, d + "/fixed/out", old_records, 0644);
              EXPECT_EQ(chown((d + "/fixed/out").c_str(), nobody, nobody), 0);
          },
          "$hostzone hosts fixed/out", 0,
          echo + "fixed/out: warning: rewritten in place: Permission denied\n",
          {{"fixed", directory}, {"fixed/out", file(records)}}, {"fixed/out"}, {}, Who::nobody}
), case_name<Place>);
// clang-format on

// Whether the child pid has ended, leaving it to be waited for.
bool ended(pid_t pid) {
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
           info.si_pid == pid;
}

// Waits, for as long as it takes, until hostzone's new record file exists,
// or hostzone has ended.
void await_new_file(const std::string& dir, std::size_t old_count, pid_t pid) {
    while (entries(dir).size() == old_count && !ended(pid))
        usleep(1000);
}

// A small file system of its own for the record file, which it can fill.
class SmallFileSystem {
  public:
    explicit SmallFileSystem(const std::string& dir, const std::string& size = "64k") : dir_(dir) {
        std::filesystem::create_directory(dir_);
        const std::string options = "size=" + size + ",mode=0755";
        mounted_ = mount("tmpfs", dir_.c_str(), "tmpfs", 0, options.c_str()) == 0;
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
    std::function<void(Running&, const std::string&)> meanwhile = {};
    bool limits_memory = false;    // which AddressSanitizer does not allow
    std::string old = old_records; // what the record file holds before
    // A second name for the record file, "link" beside it, so that it is
    // rewritten in place; it must then hold the old bytes too.
    bool linked = false;
    std::string space = "64k"; // the size of the small file system "small"
    std::string inject = {};   // a fault that strace injects, as run_with_fault() does
};

const std::string strace = "/usr/bin/strace";

class Keeps : public ::testing::TestWithParam<Fault> {};

TEST_P(Keeps, OldRecordFileOnFault) {
    const Fault& f = GetParam();
#if defined(__SANITIZE_ADDRESS__)
    if (f.limits_memory)
        GTEST_SKIP() << "AddressSanitizer needs more address space than the limit allows";
#endif
    TempDir dir;
    std::optional<SmallFileSystem> fs;
    if (f.records.rfind("small/", 0) == 0 && !fs.emplace(dir.path() + "/small", f.space).mounted())
        GTEST_SKIP() << "cannot mount a small file system here (" << std::strerror(errno)
                     << "): the test needs root";
    if (f.hosts == "fifo")
        ASSERT_EQ(mkfifo((dir.path() + "/fifo").c_str(), 0644), 0);
    else if (!f.table.empty())
        dir.write(f.hosts, f.table);
    const std::string records = dir.path() + "/" + f.records;
    const std::string records_dir = std::filesystem::path(records).parent_path().string();
    dir.write(f.records, f.old);
    if (f.linked)
        std::filesystem::create_hard_link(records, records_dir + "/link");
    ASSERT_EQ(chmod(records.c_str(), 0640), 0);
    // Another owner, where the tests may give one.
    if (chown(records.c_str(), 1234, 5678) != 0) {
        EXPECT_EQ(errno, EPERM);
    }
    const struct stat before = stat_of(records);
    const std::set<std::string> there = entries(records_dir);

    Invocation inv{HOSTZONE_BINARY, {f.hosts, f.records}, {}, dir.path(), {}};
    if (!f.inject.empty()) {
        if (access(strace.c_str(), X_OK) != 0)
            GTEST_SKIP() << "needs " << strace << " to inject faults";
        inv.args = {"-o",
                    "/dev/null",
                    "-e",
                    "trace=fallocate",
                    "-e",
                    "inject=" + f.inject,
                    HOSTZONE_BINARY,
                    f.hosts,
                    f.records};
        inv.program = strace;
        inv.env = {"ASAN_OPTIONS=detect_leaks=0"};
    }
    inv.in_child = f.in_child;
    Running child(inv);
    if (f.meanwhile)
        f.meanwhile(child, dir.path());
    const Outcome o = child.wait();

    EXPECT_EQ(o.status, f.status);
    // A signal ends the run before the buffered echo is written.
    if (f.status < 128) {
        EXPECT_EQ(o.err.substr(0, banner.size()), banner);
        ASSERT_GE(o.err.size(), f.report.size());
        EXPECT_EQ(o.err.substr(o.err.size() - f.report.size()), f.report);
    }
    EXPECT_TRUE(dir.read(f.records) == f.old) << "the old records are not left";
    if (f.linked) {
        const auto link = std::filesystem::path(f.records).replace_filename("link");
        EXPECT_TRUE(dir.read(link.string()) == f.old) << "the old records are not left";
    }
    const struct stat after = stat_of(records);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_EQ(entries(records_dir), there);
}

// Signals the child once it has made its new record file (in the working
// directory), with the FIFO it reads open and some lines written, so that it
// waits for more.
std::function<void(Running&, const std::string&)> signal_midway(int sig) {
    return [sig](Running& child, const std::string& dir) {
        const std::size_t count = entries(dir).size();
        const int fifo = open((dir + "/fifo").c_str(), O_WRONLY);
        ASSERT_GE(fifo, 0);
        const std::string lines = hosts_of(100);
        ASSERT_EQ(write(fifo, lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
        await_new_file(dir, count, child.pid());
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

std::function<void()> limit_file_size(rlim_t size) {
    return [size] {
        const rlimit limit{size, size};
        setrlimit(RLIMIT_FSIZE, &limit);
    };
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
          limit_file_size(4096)},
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

// Every other signal that ends a process and can be caught: from another
// process, a timer, a power supply or a queue, and those of a fault.
INSTANTIATE_TEST_SUITE_P(Signals, Keeps, ::testing::ValuesIn([] {
    std::vector<Fault> faults;
    const std::pair<const char*, int> signals[] = {
        {"SIGUSR1", SIGUSR1}, {"SIGUSR2", SIGUSR2}, {"SIGALRM", SIGALRM},
        {"SIGVTALRM", SIGVTALRM}, {"SIGPROF", SIGPROF}, {"SIGPWR", SIGPWR}, {"SIGIO", SIGIO},
        {"SIGSTKFLT", SIGSTKFLT}, {"SIGRTMIN", SIGRTMIN}, {"SIGRTMIN+1", SIGRTMIN + 1},
        {"SIGRTMAX", SIGRTMAX}, {"SIGILL", SIGILL}, {"SIGTRAP", SIGTRAP},
        {"SIGABRT", SIGABRT}, {"SIGBUS", SIGBUS}, {"SIGFPE", SIGFPE}, {"SIGSEGV", SIGSEGV},
        {"SIGSYS", SIGSYS}};
    for (const auto& [name, sig] : signals)
        faults.push_back(Fault{std::string(name) + " midway", "fifo", "out", "", 128 + sig, "",
                               no_core, signal_midway(sig)});
    return faults;
}()), case_name<Fault>);
// clang-format on

// A signal that the caller has the process ignore stays ignored: the run
// goes on to replace the record file.
TEST(Signals, IgnoredStayIgnored) {
    TempDir dir;
    ASSERT_EQ(mkfifo((dir.path() + "/fifo").c_str(), 0644), 0);
    dir.write("out", old_records);
    Invocation inv{HOSTZONE_BINARY, {"fifo", "out"}, {}, dir.path(), {}};
    inv.in_child = [] { signal(SIGUSR1, SIG_IGN); };
    Running child(inv);
    const std::size_t count = entries(dir.path()).size();
    const int fifo = open((dir.path() + "/fifo").c_str(), O_WRONLY);
    ASSERT_GE(fifo, 0);
    const std::string lines = hosts_of(100);
    ASSERT_EQ(write(fifo, lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
    await_new_file(dir.path(), count, child.pid());
    kill(child.pid(), SIGUSR1);
    close(fifo);
    EXPECT_EQ(child.wait().status, 0);
    EXPECT_EQ(dir.read("out"), records_of(100));
    EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"fifo", "out"}));
}

// A check of standard input closed when the run began finds no empty table.
TEST(Check, OfAClosedStandardInputFails) {
    Invocation inv{HOSTZONE_BINARY, {"--check", "/dev/stdin"}, {}, {}, {}};
    inv.closed_fd = 0;
    const Outcome o = run(inv);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, "/dev/stdin: Bad file descriptor\n");
}

// Out of memory before the first record, at every limit from too little for
// the program to start up to the first that lets the run succeed: each run
// that starts reports it, leaving the old record file as it was and nothing
// beside it. A hard link has the file rewritten in place.
TEST(Memory, RunningOutLeavesTheOldRecordFile) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer needs more address space than the limits allow";
#endif
    for (const bool linked : {false, true}) {
        int failures = 0;
        bool succeeded = false;
        for (std::size_t limit = std::size_t{1} << 20; !succeeded && limit < std::size_t{64} << 20;
             limit += std::size_t{64} << 10) {
            TempDir dir;
            dir.write("hosts", hosts_of(3));
            const std::string out = dir.write("out", old_records);
            if (linked)
                std::filesystem::create_hard_link(out, dir.path() + "/link");
            const ino_t inode = stat_of(out).st_ino;
            Invocation inv{HOSTZONE_BINARY, {"hosts", "out"}, {}, dir.path(), {}};
            inv.memory_limit = limit;
            const Outcome o = run(inv);
            // Too little memory for the dynamic loader to start the program.
            if (o.status == 127)
                continue;
            succeeded = o.status == 0;
            if (succeeded) {
                EXPECT_EQ(dir.read("out"), records_of(3)) << limit;
                continue;
            }
            ++failures;
            EXPECT_EQ(o.status, 1) << limit;
            // The banner is lost when the memory runs out before it is written.
            const std::string report = "out: Cannot allocate memory\n";
            EXPECT_TRUE(o.err == report || o.err == banner + report) << limit << ": " << o.err;
            EXPECT_EQ(dir.read("out"), old_records) << limit;
            EXPECT_EQ(stat_of(out).st_ino, inode) << limit;
            EXPECT_EQ(entries(dir.path()).size(), linked ? 3U : 2U) << limit;
        }
        EXPECT_TRUE(succeeded) << "no limit let hostzone run";
        EXPECT_GT(failures, 0) << "no limit made hostzone run out of memory";
    }
}

// With standard input and standard error closed, the host table and the
// record file would take their descriptors, and the banner and the echo
// would land among the records.
TEST(Replaces, WithStandardDescriptorsClosed) {
    for (const std::vector<int>& closed : {std::vector<int>{0, 2}, std::vector<int>{0, 1, 2}}) {
        TempDir dir;
        dir.write("hosts", hosts_of(3));
        Invocation inv{HOSTZONE_BINARY, {"hosts", "out"}, {}, dir.path(), {}};
        inv.in_child = [&closed] {
            for (const int fd : closed)
                close(fd);
        };
        const Outcome o = run(inv);
        EXPECT_EQ(o.status, 0) << closed.size();
        EXPECT_EQ(dir.read("out"), records_of(3)) << closed.size();
        EXPECT_EQ(o.err, "") << closed.size();
    }
}

// A good run replaces the record file whole and keeps its mode, the set-ID
// and sticky bits too, and its owner, and the new file takes its place
// without being left beside it.
TEST(Replaces, KeepingModeAndOwner) {
    for (const mode_t mode : {0604, 07755}) {
        TempDir dir;
        dir.write("hosts", hosts_of(3));
        const std::string out = dir.write("out", old_records);
        // A change of owner clears the set-ID bits.
        const bool owned = chown(out.c_str(), 1234, 5678) == 0;
        ASSERT_EQ(chmod(out.c_str(), mode), 0);
        ASSERT_EQ(stat_of(out).st_mode, S_IFREG | mode);
        const ino_t inode = stat_of(out).st_ino;
        const Outcome o = run(Invocation{HOSTZONE_BINARY, {"hosts", "out"}, {}, dir.path(), {}});
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(dir.read("out"), records_of(3));
        const struct stat st = stat_of(out);
        EXPECT_NE(st.st_ino, inode);
        EXPECT_EQ(st.st_mode, S_IFREG | mode);
        if (owned) {
            EXPECT_EQ(st.st_uid, 1234U);
            EXPECT_EQ(st.st_gid, 5678U);
        }
        EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"hosts", "out"}));
    }
}

// A member of the file's group may write it but not give a new file its
// owner: the file is then rewritten in place, keeping owner and mode.
TEST(Replaces, InPlaceWhenTheOwnerCannotBeKept) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run hostzone as another user";
    const SharedProgram program;
    TempDir dir;
    dir.write("hosts", hosts_of(3));
    const std::string out = dir.write("out", old_records);
    ASSERT_EQ(chown(dir.path().c_str(), 0, 5678), 0);
    ASSERT_EQ(chmod(dir.path().c_str(), 0775), 0);
    ASSERT_EQ(chown(out.c_str(), 1234, 5678), 0);
    ASSERT_EQ(chmod(out.c_str(), 0664), 0);
    const ino_t inode = stat_of(out).st_ino;
    Invocation inv{program.path(), {"hosts", "out"}, {}, dir.path(), {}};
    inv.in_child = [] {
        if (setgroups(0, nullptr) != 0 || setgid(5678) != 0 || setuid(4321) != 0)
            _exit(125);
    };
    const Outcome o = run(inv);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err,
              banner + hosts_of(3) + "out: warning: rewritten in place: Operation not permitted\n");
    EXPECT_EQ(dir.read("out"), records_of(3));
    const struct stat st = stat_of(out);
    EXPECT_EQ(st.st_ino, inode);
    EXPECT_EQ(st.st_uid, 1234U);
    EXPECT_EQ(st.st_gid, 5678U);
    EXPECT_EQ(st.st_mode, S_IFREG | 0664);
    EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"hosts", "out"}));
}

TEST(Replaces, NewFileWithTheCreationMode) {
    for (const auto& [mask, mode] : {std::pair<mode_t, mode_t>{027, 0640}, {002, 0664}}) {
        TempDir dir;
        dir.write("hosts", hosts_of(3));
        Invocation inv{HOSTZONE_BINARY, {"hosts", "out"}, {}, dir.path(), {}};
        inv.in_child = [mask = mask] { umask(mask); };
        EXPECT_EQ(run(inv).status, 0);
        EXPECT_EQ(dir.read("out"), records_of(3));
        EXPECT_EQ(stat_of(dir.path() + "/out").st_mode, S_IFREG | mode) << mask;
        EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"hosts", "out"}));
    }
}

// Every link to the record file sees the new records: a hard link, since the
// file is then rewritten in place (by design, with no warning), and a
// symbolic link, which stays a link.
TEST(Replaces, ThroughLinks) {
    TempDir dir;
    dir.write("hosts", hosts_of(2));
    dir.write("out", old_records);
    std::filesystem::create_hard_link(dir.path() + "/out", dir.path() + "/hard");
    const Outcome hard = run(Invocation{HOSTZONE_BINARY, {"hosts", "hard"}, {}, dir.path(), {}});
    EXPECT_EQ(hard.status, 0);
    EXPECT_EQ(hard.err, banner + hosts_of(2));
    EXPECT_EQ(dir.read("out"), records_of(2));
    EXPECT_EQ(stat_of(dir.path() + "/out").st_ino, stat_of(dir.path() + "/hard").st_ino);

    std::filesystem::create_directory(dir.path() + "/zones");
    dir.write("zones/real", old_records);
    std::filesystem::create_symlink("zones/real", dir.path() + "/soft");
    EXPECT_EQ(run(Invocation{HOSTZONE_BINARY, {"hosts", "soft"}, {}, dir.path(), {}}).status, 0);
    EXPECT_TRUE(std::filesystem::is_symlink(dir.path() + "/soft"));
    EXPECT_EQ(dir.read("zones/real"), records_of(2));
    EXPECT_EQ(entries(dir.path() + "/zones"), std::set<std::string>{"real"});
    EXPECT_EQ(entries(dir.path()),
              (std::set<std::string>{"hosts", "out", "hard", "soft", "zones"}));
}

// /dev/null takes the records as it is, and stays the device it was.
TEST(Replaces, NothingForDevNull) {
    const struct stat before = stat_of("/dev/null");
    TempDir dir;
    dir.write("hosts", hosts_of(2));
    const Outcome o = run(Invocation{HOSTZONE_BINARY, {"hosts", "/dev/null"}, {}, dir.path(), {}});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.err, banner + hosts_of(2));
    const Outcome both =
        run(Invocation{HOSTZONE_BINARY, {"/dev/null", "/dev/null"}, {}, dir.path(), {}});
    EXPECT_EQ(both.status, 0);
    EXPECT_EQ(both.err, banner);
    const struct stat after = stat_of("/dev/null");
    EXPECT_TRUE(S_ISCHR(after.st_mode));
    EXPECT_EQ(after.st_rdev, before.st_rdev);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(entries(dir.path()), std::set<std::string>{"hosts"});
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
    Invocation inv{HOSTZONE_BINARY, {"hosts", "out"}, {}, dir.path(), {}};
    inv.in_child = [&fds] { dup2(fds[1], 2); };
    Running child(inv);
    close(fds[1]);
    EXPECT_EQ(child.wait().status, 0);
    EXPECT_TRUE(dir.read("out") == records_of(20000)) << "the records differ";
    EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"hosts", "out"}));
}

// A FIFO as the record file is written as it is: its reader gets the records,
// and a reader that goes away fails the run. The records of 20,000 hosts do
// not fit in a pipe, so the writer is still writing when the reader leaves.
TEST(Fifo, WrittenForItsReader) {
    for (const bool reads : {true, false}) {
        TempDir dir;
        dir.write("hosts", hosts_of(20000));
        const std::string out = dir.path() + "/out";
        ASSERT_EQ(mkfifo(out.c_str(), 0644), 0);
        const ino_t inode = stat_of(out).st_ino;
        Running child(Invocation{HOSTZONE_BINARY, {"hosts", "out"}, {}, dir.path(), {}});
        const int fd = open(out.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        const std::string got = reads ? read_all(fd) : "";
        close(fd);
        const Outcome o = child.wait();
        if (reads) {
            EXPECT_EQ(o.status, 0);
            EXPECT_EQ(o.err, banner + hosts_of(20000));
            EXPECT_TRUE(got == records_of(20000)) << "the records differ";
        } else {
            EXPECT_EQ(o.status, 1);
            const std::string report = "out: Broken pipe\n";
            ASSERT_GE(o.err.size(), report.size());
            EXPECT_EQ(o.err.substr(o.err.size() - report.size()), report);
        }
        EXPECT_TRUE(S_ISFIFO(stat_of(out).st_mode));
        EXPECT_EQ(stat_of(out).st_ino, inode);
        EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"hosts", "out"}));
    }
}

// Whether /proc/locks shows pid holding a lock made with flock, or waiting
// for one.
bool shows_lock(pid_t pid, bool waiting) {
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);) {
        std::istringstream words(line);
        std::string word;
        words >> word; // the lock's number
        words >> word;
        const bool waits = word == "->";
        if (waits)
            words >> word;
        std::string advisory;
        std::string access;
        pid_t holder = 0;
        if (word == "FLOCK" && words >> advisory >> access >> holder && holder == pid &&
            waits == waiting)
            return true;
    }
    return false;
}

// Waits until pid waits for a lock, or with holding until it holds one;
// false when it ends first.
bool awaits_lock(pid_t pid, bool holding = false) {
    while (!shows_lock(pid, !holding)) {
        if (ended(pid))
            return false;
        usleep(1000);
    }
    return true;
}

// Waits until pid has path open; false when it ends first.
bool await_open(pid_t pid, const std::string& path) {
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    for (;;) {
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(fds, ec))
            if (std::filesystem::read_symlink(e.path(), ec) == path)
                return true;
        if (ended(pid))
            return false;
        usleep(1000);
    }
}

// Two runs that rewrite one file in place: the second waits, saying nothing,
// for the first, which reads its host table from a FIFO, to finish; the file
// then holds the second's records whole.
TEST(InPlace, TwoRunsAtOnceLeaveOneTableWhole) {
    TempDir dir;
    ASSERT_EQ(mkfifo((dir.path() + "/slow").c_str(), 0644), 0);
    dir.write("hosts", hosts_of(50));
    const std::string out = dir.write("out", old_records);
    std::filesystem::create_hard_link(out, dir.path() + "/link");
    const ino_t inode = stat_of(out).st_ino;

    Running first(Invocation{HOSTZONE_BINARY, {"slow", "out"}, {}, dir.path(), {}});
    const int fifo = open((dir.path() + "/slow").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fifo, 0);
    ASSERT_TRUE(await_open(first.pid(), out));
    EXPECT_TRUE(awaits_lock(first.pid(), true)) << "the first run holds no lock";
    Running second(Invocation{HOSTZONE_BINARY, {"hosts", "link"}, {}, dir.path(), {}});
    const bool waited = awaits_lock(second.pid());
    const std::string table = hosts_of(3);
    EXPECT_EQ(write(fifo, table.data(), table.size()), static_cast<ssize_t>(table.size()));
    close(fifo);
    const Outcome a = first.wait();
    const Outcome b = second.wait();

    EXPECT_TRUE(waited) << "the second run did not wait for the first";
    EXPECT_EQ(a.status, 0);
    EXPECT_EQ(a.err, banner + hosts_of(3));
    EXPECT_EQ(b.status, 0);
    EXPECT_EQ(b.err, banner + hosts_of(50));
    EXPECT_EQ(dir.read("out"), records_of(50));
    EXPECT_EQ(stat_of(out).st_ino, inode);
    EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"hosts", "link", "out", "slow"}));
}

// An in-place rewrite that cannot be finished for space or a file size limit
// leaves the old records, length and inode under both names: the records are
// all written, and their space secured, before the first old byte is written
// over. The records of 40,000 hosts do not fit in 2 MiB; those of 16,000 do,
// but not beside them and half a MiB of old records.
// clang-format off
INSTANTIATE_TEST_SUITE_P(InPlaceFaults, Keeps, ::testing::Values(
    Fault{.label = "a table that does not fit", .hosts = "hosts", .records = "small/out",
          .table = hosts_of(40000), .status = 1, .report = "small/out: No space left on device\n",
          .linked = true, .space = "2m"},
    Fault{.label = "a table that fits but not beside the old records", .hosts = "hosts",
          .records = "small/out", .table = hosts_of(16000), .status = 1,
          .report = "small/out: No space left on device\n", .old = records_of(7000),
          .linked = true, .space = "2m"},
    Fault{.label = "a table that fits but not beside the old records, where fallocate is refused",
          .hosts = "hosts", .records = "small/out", .table = hosts_of(16000), .status = 1,
          .report = "small/out: No space left on device\n", .old = records_of(7000),
          .linked = true, .space = "2m", .inject = "fallocate:error=EOPNOTSUPP"},
    Fault{.label = "a file size limit", .hosts = "hosts", .records = "small/out",
          .table = hosts_of(2000), .status = 1, .report = "small/out: File too large\n",
          .in_child = limit_file_size(64 * 1024), .linked = true, .space = "2m"}
), case_name<Fault>);
// clang-format on

// A shorter table rewriting a longer file in place leaves nothing of the old
// records after the new ones.
TEST(InPlace, AShorterTableLeavesNoStaleRecord) {
    TempDir dir;
    dir.write("hosts", hosts_of(3));
    const std::string out = dir.write("out", records_of(100));
    std::filesystem::create_hard_link(out, dir.path() + "/link");
    const ino_t inode = stat_of(out).st_ino;
    const Outcome o = run(Invocation{HOSTZONE_BINARY, {"hosts", "link"}, {}, dir.path(), {}});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(dir.read("out"), records_of(3));
    EXPECT_EQ(stat_of(out).st_ino, inode);
    EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"hosts", "link", "out"}));
}

// A run that fails after the records are written, for its check or for a
// reverse file, writes nothing over a record file that is rewritten in
// place, even where the new records are longer than the old: both names keep
// the old bytes and length, the old reverse file stays, and nothing is left
// beside them.
TEST(InPlace, AFailedRunLeavesTheOldBytesUnderBothNames) {
    const std::string old_reverse = "99.2.0.192.in-addr.arpa.\tIN\tPTR\told.example.\n";
    const std::string evil = "192.0.2.5 evil(IN)(NS)(ns.attacker.example.);x.example.net\n";
    const struct {
        std::string line;
        std::string reverse;
        std::string report; // what standard error ends with
    } cases[] = {
        {evil, "rev",
         "hosts:2: " + evil.substr(10, evil.size() - 11) +
             ": not a host name: holds a character other than a letter, digit, hyphen or dot\n" +
             evil + "hostzone: hosts: 1 problem: no file replaced\n"},
        {"192.0.2.5 gw\n", "/dev/full", "/dev/full: No space left on device\n"},
    };
    for (const auto& [line, reverse, report] : cases) {
        TempDir dir;
        dir.write("hosts", "192.0.2.1 ns.example.net\n" + line);
        const std::string out = dir.write("out", old_records);
        std::filesystem::create_hard_link(out, dir.path() + "/link");
        dir.write("rev", old_reverse);
        const ino_t inode = stat_of(out).st_ino;
        const Outcome o = run(Invocation{
            HOSTZONE_BINARY,
            {"--loadable", "--origin", "example.net", "--reverse", reverse, "hosts", "out"},
            {},
            dir.path(),
            {}});
        EXPECT_EQ(o.status, 1) << reverse;
        ASSERT_GE(o.err.size(), report.size());
        EXPECT_EQ(o.err.substr(o.err.size() - report.size()), report);
        EXPECT_EQ(dir.read("out"), old_records) << reverse;
        EXPECT_EQ(dir.read("link"), old_records) << reverse;
        EXPECT_EQ(stat_of(out).st_ino, inode) << reverse;
        EXPECT_EQ(dir.read("rev"), old_reverse) << reverse;
        EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"hosts", "link", "out", "rev"}))
            << reverse;
    }
}

// Runs killed before their rename leave their new files behind; each has a
// name of its own, and the next run neither takes nor touches them.
TEST(NewFile, NamesDoNotRepeatAfterKilledRuns) {
    TempDir dir;
    ASSERT_EQ(mkfifo((dir.path() + "/fifo").c_str(), 0644), 0);
    dir.write("hosts", hosts_of(3));
    dir.write("out", old_records);
    for (int i = 0; i < 2; ++i) {
        const std::size_t count = entries(dir.path()).size();
        Running child(Invocation{HOSTZONE_BINARY, {"fifo", "out"}, {}, dir.path(), {}});
        const int fifo = open((dir.path() + "/fifo").c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fifo, 0);
        await_new_file(dir.path(), count, child.pid());
        kill(child.pid(), SIGKILL);
        EXPECT_EQ(child.wait().status, 128 + SIGKILL);
        close(fifo);
    }
    std::set<std::string> left = entries(dir.path());
    for (const char* name : {"fifo", "hosts", "out"})
        left.erase(name);
    ASSERT_EQ(left.size(), 2U) << "two killed runs left one name";
    for (const std::string& name : left)
        dir.write(name, "left\n");
    const Outcome o = run(Invocation{HOSTZONE_BINARY, {"hosts", "out"}, {}, dir.path(), {}});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(dir.read("out"), records_of(3));
    for (const std::string& name : left)
        EXPECT_EQ(dir.read(name), "left\n") << name;
    EXPECT_EQ(entries(dir.path()).size(), 5U);
}

// An access control list as the kernel stores it: a version, then entries of
// a tag, permissions and an id.
std::string acl(std::initializer_list<std::array<std::uint32_t, 3>> entries) {
    std::string bytes;
    const auto put = [&bytes](std::uint32_t value, std::size_t size) {
        bytes.append(reinterpret_cast<const char*>(&value), size);
    };
    put(2, 4);
    for (const auto& [tag, perm, id] : entries) {
        put(tag, 2);
        put(perm, 2);
        put(id, 4);
    }
    return bytes;
}
constexpr std::uint32_t user_obj = 1, user = 2, group_obj = 4, mask = 0x10, other = 0x20;
constexpr std::uint32_t undefined_id = 0xffffffff;
const std::string nobody_reads = acl({{user_obj, 6, undefined_id},
                                      {user, 4, nobody},
                                      {group_obj, 0, undefined_id},
                                      {mask, 4, undefined_id},
                                      {other, 0, undefined_id}});
const std::string nobody_writes = acl({{user_obj, 7, undefined_id},
                                       {user, 7, nobody},
                                       {group_obj, 7, undefined_id},
                                       {mask, 7, undefined_id},
                                       {other, 0, undefined_id}});

struct AttributeCase {
    std::string label;
    std::map<std::string, std::string> old_file; // the old file's attributes
    std::string default_acl;                     // the directory's, if any
    mode_t mode;                                 // the old file's
    std::map<std::string, std::string> new_file; // those the new file must have
    std::vector<std::string> absent;             // and those it must not
};

class Attributes : public ::testing::TestWithParam<AttributeCase> {};

// The new file has the old one's attributes, so that access to it is the
// same, and it still replaces the old one rather than rewriting it.
TEST_P(Attributes, ComeOverToTheNewFile) {
    const AttributeCase& c = GetParam();
    TempDir dir;
    dir.write("hosts", hosts_of(2));
    const std::string out = dir.write("out", old_records);
    ASSERT_EQ(chmod(out.c_str(), c.mode), 0);
    for (const auto& [name, value] : c.old_file)
        if (setxattr(out.c_str(), name.c_str(), value.data(), value.size(), 0) != 0)
            GTEST_SKIP() << "this file system takes no attribute " << name << ": "
                         << std::strerror(errno);
    if (!c.default_acl.empty() && setxattr(dir.path().c_str(), "system.posix_acl_default",
                                           c.default_acl.data(), c.default_acl.size(), 0) != 0)
        GTEST_SKIP() << "this file system takes no access control list: " << std::strerror(errno);
    const ino_t inode = stat_of(out).st_ino;

    const Outcome o = run(Invocation{HOSTZONE_BINARY, {"hosts", "out"}, {}, dir.path(), {}});

    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.err, banner + hosts_of(2));
    EXPECT_EQ(dir.read("out"), records_of(2));
    EXPECT_NE(stat_of(out).st_ino, inode);
    EXPECT_EQ(stat_of(out).st_mode, S_IFREG | c.mode);
    for (const auto& [name, value] : c.new_file) {
        std::string got(4096, '\0');
        const ssize_t n = getxattr(out.c_str(), name.c_str(), got.data(), got.size());
        ASSERT_GE(n, 0) << name << ": " << std::strerror(errno);
        got.resize(static_cast<std::size_t>(n));
        EXPECT_EQ(got, value) << name;
    }
    for (const auto& name : c.absent)
        EXPECT_LT(getxattr(out.c_str(), name.c_str(), nullptr, 0), 0) << name;
    EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"hosts", "out"}));
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Copied, Attributes, ::testing::Values(
    AttributeCase{"a user attribute", {{"user.origin", "hosts"}}, "", 0644,
                  {{"user.origin", "hosts"}}, {"system.posix_acl_access"}},
    AttributeCase{"no list inherited from the directory", {}, nobody_writes, 0600, {},
                  {"system.posix_acl_access"}},
    AttributeCase{"the old file's list", {{"system.posix_acl_access", nobody_reads}},
                  nobody_writes, 0640, {{"system.posix_acl_access", nobody_reads}}, {}}
), case_name<AttributeCase>);
// clang-format on

// A record file that is a mount point cannot be renamed over: it is rewritten
// in place, and nothing is left beside it.
TEST(Mounted, RecordFileRewrittenInPlace) {
    TempDir dir;
    dir.write("hosts", hosts_of(2));
    const std::string out = dir.write("out", old_records);
    const std::string source = dir.write("source", "source\n");
    if (mount(source.c_str(), out.c_str(), nullptr, MS_BIND, nullptr) != 0)
        GTEST_SKIP() << "cannot bind a file here (" << std::strerror(errno)
                     << "): the test needs root";
    const ino_t inode = stat_of(out).st_ino;
    const Outcome o = run(Invocation{HOSTZONE_BINARY, {"hosts", "out"}, {}, dir.path(), {}});
    const ino_t mounted_inode = stat_of(out).st_ino;
    const std::set<std::string> there = entries(dir.path());
    umount(out.c_str());

    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.err,
              banner + hosts_of(2) + "out: warning: rewritten in place: Device or resource busy\n");
    EXPECT_EQ(mounted_inode, inode);
    EXPECT_EQ(dir.read("source"), records_of(2));
    EXPECT_EQ(dir.read("out"), old_records);
    EXPECT_EQ(there, (std::set<std::string>{"hosts", "out", "source"}));
}

// Faults around the point of no return, the rename, made by strace's fault
// injection into the calls that hostzone makes there: the fsync of each file
// to be renamed, then for each its rename and its directory's fsync; a file
// with a second link is rewritten in place after fallocate secures its space.
struct Injection {
    std::string label;
    std::string inject; // strace's -e inject= argument
    int status;
    std::string report; // what standard error ends with
    // Everything in the directory afterwards besides the host table, a new
    // file left beside NAME as "NAME.*".
    Tree after;
    std::vector<std::string> args = {"hosts", "out"};
    std::string table = hosts_of(3);
    std::map<std::string, std::string> before = {{"out", old_records}};
    bool linked = false;                    // "link", a second link to "out"
    std::vector<std::string> kept = {};     // entries that keep their inode
    std::vector<std::string> replaced = {}; // entries that get a new one
};

// hostzone run in dir with the arguments, under strace, which injects a fault
// into its fsync, renameat and fallocate calls as `inject` says.
Outcome run_with_fault(const std::string& dir, const std::string& inject,
                       const std::vector<std::string>& args) {
    std::vector<std::string> all{
        "-o", "/dev/null",        "-e",           "trace=fsync,renameat,fallocate",
        "-e", "inject=" + inject, HOSTZONE_BINARY};
    all.insert(all.end(), args.begin(), args.end());
    // The leak check of a sanitized build cannot run under strace.
    Invocation inv{strace, all, {"ASAN_OPTIONS=detect_leaks=0"}, dir, {}};
    inv.in_child = no_core;
    return run(inv);
}

// The tree with each new file that a run left beside a file, NAME and a
// dot and six letters or digits, named "NAME.*".
Tree with_new_files_starred(const Tree& tree) {
    Tree starred;
    for (const auto& [name, what] : tree) {
        const std::string base = name.size() > 7 ? name.substr(0, name.size() - 7) : "";
        const bool new_file = tree.contains(base) && name[base.size()] == '.' &&
                              std::all_of(name.begin() + static_cast<long>(base.size()) + 1,
                                          name.end(), [](char c) { return std::isalnum(c); });
        starred[new_file ? base + ".*" : name] = what;
    }
    return starred;
}

class AroundTheRename : public ::testing::TestWithParam<Injection> {};

TEST_P(AroundTheRename, Run) {
    const Injection& c = GetParam();
    if (access(strace.c_str(), X_OK) != 0)
        GTEST_SKIP() << "needs " << strace << " to inject faults";
    TempDir dir;
    dir.write("hosts", c.table);
    for (const auto& [name, bytes] : c.before)
        dir.write(name, bytes);
    if (c.linked)
        std::filesystem::create_hard_link(dir.path() + "/out", dir.path() + "/link");
    std::map<std::string, ino_t> inodes;
    for (const auto& names : {c.kept, c.replaced})
        for (const auto& name : names)
            inodes[name] = inode_at(dir.path(), name);

    const Outcome o = run_with_fault(dir.path(), c.inject, c.args);

    EXPECT_EQ(o.status, c.status);
    ASSERT_GE(o.err.size(), c.report.size());
    EXPECT_EQ(o.err.substr(o.err.size() - c.report.size()), c.report);
    Tree after = c.after;
    after["hosts"] = file(c.table);
    EXPECT_EQ(with_new_files_starred(tree_of(dir.path())), after);
    for (const auto& name : c.kept)
        EXPECT_EQ(inode_at(dir.path(), name), inodes[name]) << name << " was replaced";
    for (const auto& name : c.replaced)
        EXPECT_NE(inode_at(dir.path(), name), inodes[name]) << name << " was rewritten in place";
}

const std::string not_synced =
    "out: records in place, but their directory was not synced: Input/output error\n";
const std::string old_reverse = "99.2.0.192.in-addr.arpa.\tIN\tPTR\told.example.\n";
// The PTR records of hosts_of(n), for n up to 256.
std::string reverse_of(int n) {
    std::string s;
    for (int i = 0; i < n; ++i)
        s += std::to_string(i) + ".2.0.192.in-addr.arpa.\tIN\tPTR\thost" + std::to_string(i) +
             ".example.\n";
    return s;
}
const std::vector<std::string> with_reverse = {"--reverse", "rev", "hosts", "out"};
// Three networks, the table's two of them with a host of their own.
const std::vector<std::string> with_networks = {
    "--reverse", "192.0.2.0/24=rev",   "--reverse", "10.0.0.0/8=rev10",
    "--reverse", "10.1.0.0/16=rev101", "hosts",     "out"};
const std::string ten = "10.0.0.1 ten.example\n";
const std::string one = "10.1.0.1 one.example\n";
const std::string ten_record = "ten.example.\tIN\tA\t10.0.0.1\n";
const std::string one_record = "one.example.\tIN\tA\t10.1.0.1\n";
const std::string ten_reverse = "1.0.0.10.in-addr.arpa.\tIN\tPTR\tten.example.\n";
const std::string one_reverse = "1.0.1.10.in-addr.arpa.\tIN\tPTR\tone.example.\n";
const std::map<std::string, std::string> old_networks = {
    {"out", old_reverse}, {"rev", old_reverse}, {"rev10", old_reverse}, {"rev101", old_reverse}};
// Four files renamed, and a signal at the rename of one: from the first
// rename to the last it waits, so that it leaves every file new.
Injection signal_at_rename(int n) {
    return {.label = "a signal at rename " + std::to_string(n) + " of four leaves every file new",
            .inject = "renameat:signal=SIGTERM:when=" + std::to_string(n),
            .status = 128 + SIGTERM,
            .report = "",
            .after = {{"out", file(records_of(3) + ten_record + one_record)},
                      {"rev", file(reverse_of(3))},
                      {"rev10", file(ten_reverse)},
                      {"rev101", file(one_reverse)}},
            .args = with_networks,
            .table = hosts_of(3) + ten + one,
            .before = old_networks};
}
const std::string small_records = "a.\tIN\tA\t192.0.2.1\n";

// clang-format off
INSTANTIATE_TEST_SUITE_P(Faults, AroundTheRename, ::testing::Values(
    Injection{.label = "a signal before the rename", .inject = "fsync:signal=SIGTERM:when=1",
              .status = 128 + SIGTERM, .report = "", .after = {{"out", file(old_records)}},
              .kept = {"out"}},
    Injection{.label = "a signal during the rename", .inject = "renameat:signal=SIGTERM",
              .status = 128 + SIGTERM, .report = "", .after = {{"out", file(records_of(3))}},
              .replaced = {"out"}},
    Injection{.label = "a signal during the directory's sync",
              .inject = "fsync:signal=SIGTERM:when=2", .status = 128 + SIGTERM, .report = "",
              .after = {{"out", file(records_of(3))}}, .replaced = {"out"}},
    Injection{.label = "a failed sync of the directory", .inject = "fsync:error=EIO:when=2",
              .status = 1, .report = not_synced, .after = {{"out", file(records_of(3))}},
              .replaced = {"out"}},
    Injection{.label = "a rename refused by a mount", .inject = "renameat:error=EBUSY",
              .status = 0,
              .report = hosts_of(3) + "out: warning: rewritten in place: Device or resource busy\n",
              .after = {{"out", file(records_of(3))}}, .kept = {"out"}},
    Injection{.label = "a rename across file systems", .inject = "renameat:error=EXDEV",
              .status = 0,
              .report = hosts_of(3) + "out: warning: rewritten in place: Invalid cross-device link\n",
              .after = {{"out", file(records_of(3))}}, .kept = {"out"}},
    // Both new files are synced before the first rename.
    Injection{.label = "a failed sync of the second new file leaves both old files",
              .inject = "fsync:error=EIO:when=2", .status = 1,
              .report = "rev: Input/output error\n",
              .after = {{"out", file(old_records)}, {"rev", file(old_reverse)}},
              .args = with_reverse, .before = {{"out", old_records}, {"rev", old_reverse}}},
    Injection{.label = "a failed rename of the record file leaves the old reverse file",
              .inject = "renameat:error=EIO:when=1", .status = 1,
              .report = "out: Input/output error\n",
              .after = {{"out", file(old_records)}, {"rev", file(old_reverse)}},
              .args = with_reverse, .before = {{"out", old_records}, {"rev", old_reverse}}},
    Injection{.label = "a failed rename of the reverse file says that the records are in place",
              .inject = "renameat:error=EIO:when=2", .status = 1,
              .report = "rev: not replaced, the records are in place: Input/output error\n",
              .after = {{"out", file(records_of(3))}, {"rev", file(old_reverse)}},
              .args = with_reverse, .before = {{"out", old_records}, {"rev", old_reverse}}},
    // After the space of a record file rewritten in place was secured.
    Injection{.label = "a failed sync of the reverse file leaves the old length in place",
              .inject = "fsync:error=EIO:when=1", .status = 1,
              .report = "rev: Input/output error\n",
              .after = {{"out", file(small_records)}, {"link", file(small_records)}},
              .args = with_reverse, .before = {{"out", small_records}}, .linked = true},
    // Once the records are in place, each network's file is a zone of its own.
    Injection{.label = "a failed rename of one network's file leaves the others placed",
              .inject = "renameat:error=EIO:when=2", .status = 1,
              .report = "rev: not replaced, the records are in place: Input/output error\n",
              .after = {{"out", file(records_of(3) + ten_record + one_record)},
                        {"rev", file(old_reverse)}, {"rev10", file(ten_reverse)},
                        {"rev101", file(one_reverse)}},
              .args = with_networks, .table = hosts_of(3) + ten + one, .before = old_networks},
    signal_at_rename(1), signal_at_rename(2), signal_at_rename(3), signal_at_rename(4),
    Injection{.label = "a signal while the space is secured waits for the copy",
              .inject = "fallocate:signal=SIGTERM", .status = 128 + SIGTERM, .report = "",
              .after = {{"out", file(records_of(300))}, {"link", file(records_of(300))}},
              .table = hosts_of(300), .linked = true, .kept = {"out"}},
    // Here all of them, not known to be durable.
    Injection{.label = "a failure after the first old byte says how much it left",
              .inject = "fsync:error=EIO:when=1", .status = 1,
              .report = "out: left partial: " + std::to_string(records_of(3).size()) + " of " +
                        std::to_string(records_of(3).size()) + " bytes written: Input/output error\n",
              .after = {{"out", file(records_of(3))}, {"link", file(records_of(3))}},
              .linked = true, .kept = {"out"}},
    // SIGKILL cannot be caught: what it leaves depends on where it comes.
    Injection{.label = "SIGKILL before the first rename leaves every old file and the new ones",
              .inject = "renameat:signal=SIGKILL:when=1", .status = 128 + SIGKILL, .report = "",
              .after = {{"out", file(old_records)}, {"out.*", file(records_of(3))},
                        {"rev", file(old_reverse)}, {"rev.*", file(reverse_of(3))}},
              .args = with_reverse, .before = {{"out", old_records}, {"rev", old_reverse}}},
    Injection{.label = "SIGKILL between the renames leaves the reverse file old and its new one",
              .inject = "renameat:signal=SIGKILL:when=2", .status = 128 + SIGKILL, .report = "",
              .after = {{"out", file(records_of(3))}, {"rev", file(old_reverse)},
                        {"rev.*", file(reverse_of(3))}},
              .args = with_reverse, .before = {{"out", old_records}, {"rev", old_reverse}}},
    Injection{.label = "SIGKILL after the last rename leaves every file new",
              .inject = "fsync:signal=SIGKILL:when=4", .status = 128 + SIGKILL, .report = "",
              .after = {{"out", file(records_of(3))}, {"rev", file(reverse_of(3))}},
              .args = with_reverse, .before = {{"out", old_records}, {"rev", old_reverse}}}
), case_name<Injection>);
// clang-format on

// Where the records of an in-place rewrite wait in /tmp, since the record
// file's directory takes no new file, a full /tmp is reported as such, not as
// the record file, whose file system has room. The run has a small /tmp of
// its own, and its program in its working directory.
TEST(InPlace, AFullTmpIsNamed) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to mount a /tmp of its own";
    TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    std::filesystem::copy_file(HOSTZONE_BINARY, dir.path() + "/hostzone");
    dir.write("hosts", hosts_of(2000));
    subdir(dir.path(), "fixed", 0755);
    const std::string out = dir.write("fixed/out", old_records);
    ASSERT_EQ(chown(out.c_str(), nobody, nobody), 0);
    Invocation inv{"./hostzone", {"hosts", "fixed/out"}, {}, dir.path(), {}};
    inv.in_child = [] {
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", "/tmp", "tmpfs", 0, "size=16k,mode=1777") != 0)
            _exit(125);
        become(nobody);
    };
    const Outcome o = run(inv);
    if (o.status == 125)
        GTEST_SKIP() << "cannot mount a /tmp of its own here";
    EXPECT_EQ(o.status, 1);
    const std::string report = "/tmp: No space left on device\n";
    ASSERT_GE(o.err.size(), report.size());
    EXPECT_EQ(o.err.substr(o.err.size() - report.size()), report);
    EXPECT_EQ(dir.read("fixed/out"), old_records);
    EXPECT_EQ(entries(dir.path() + "/fixed"), std::set<std::string>{"out"});
}

// An output whose bytes would not change is left as it is, with its inode,
// mode and times, and nothing beside it, so that a name server reloads only
// the zones that changed; one that changes is replaced, or rewritten in place
// where it has a second link. The times are set back first, so that a
// rewrite shows however coarse the clock.
TEST(Unchanged, OutputsAreLeftAsTheyAre) {
    TempDir dir;
    const std::vector<std::string> args{
        "--reverse", "192.0.2.0/24=rev", "--reverse", "10.0.0.0/8=rev10", "hosts", "out"};
    const auto convert = [&](const std::string& ten) {
        dir.write("hosts", hosts_of(3) + ten + " ten.example\n");
        return run(Invocation{HOSTZONE_BINARY, args, {}, dir.path(), {}}).status;
    };
    ASSERT_EQ(convert("10.0.0.1"), 0);
    std::filesystem::create_hard_link(dir.path() + "/rev10", dir.path() + "/link");
    const timespec past[] = {{1000000000, 0}, {1000000000, 0}};
    std::map<std::string, struct stat> before;
    for (const char* name : {"out", "rev", "rev10"}) {
        ASSERT_EQ(utimensat(AT_FDCWD, (dir.path() + "/" + name).c_str(), past, 0), 0);
        before[name] = stat_of(dir.path() + "/" + name);
    }
    const auto same = [&](const std::string& name) {
        const struct stat st = stat_of(dir.path() + "/" + name);
        const struct stat& old = before[name];
        return st.st_ino == old.st_ino && st.st_mode == old.st_mode &&
               st.st_mtim.tv_sec == old.st_mtim.tv_sec &&
               st.st_mtim.tv_nsec == old.st_mtim.tv_nsec &&
               st.st_ctim.tv_sec == old.st_ctim.tv_sec && st.st_ctim.tv_nsec == old.st_ctim.tv_nsec;
    };
    const std::set<std::string> all{"hosts", "link", "out", "rev", "rev10"};

    EXPECT_EQ(convert("10.0.0.1"), 0);
    for (const char* name : {"out", "rev", "rev10"})
        EXPECT_TRUE(same(name)) << name << " was written again";
    EXPECT_EQ(entries(dir.path()), all);

    EXPECT_EQ(convert("10.0.0.2"), 0);
    EXPECT_NE(stat_of(dir.path() + "/out").st_ino, before["out"].st_ino);
    EXPECT_EQ(dir.read("out").substr(dir.read("out").size() - 9), "10.0.0.2\n");
    EXPECT_TRUE(same("rev")) << "rev was written again";
    EXPECT_FALSE(same("rev10")) << "rev10 was not rewritten";
    EXPECT_EQ(stat_of(dir.path() + "/rev10").st_ino, before["rev10"].st_ino);
    EXPECT_EQ(dir.read("link"), "2.0.0.10.in-addr.arpa.\tIN\tPTR\tten.example.\n");
    EXPECT_EQ(entries(dir.path()), all);
}

// The failures as lines "PATH: reason", as main reports them.
std::string said(const std::vector<hostzone::Failure>& failures) {
    std::string text;
    for (const hostzone::Failure& failure : failures)
        text += (text.empty() ? "" : "\n") + failure.path + ": " + failure.reason;
    return text;
}

// Several files at once, driven through the class, so that the test can act
// between its steps.
TEST(TwoRecordFiles, GoInPlaceOneAfterTheOther) {
    TempDir dir;
    const std::string a = dir.write("a", old_records);
    const std::string b = dir.path() + "/b";
    const struct stat a_st = stat_of(a);
    hostzone::OutputFiles files;
    std::vector<hostzone::Failure> failures;
    const std::string_view paths[] = {a, b};
    ASSERT_TRUE(files.open(paths, {}, failures)) << said(failures);
    // Each gets a new file beside it, to be renamed.
    EXPECT_EQ(entries(dir.path()).size(), 3U);
    files.writers()[0].put("first\n");
    files.writers()[1].put("second\n");
    EXPECT_TRUE(files.flush(failures)) << said(failures);
    EXPECT_TRUE(files.put_in_place(failures)) << said(failures);
    EXPECT_EQ(dir.read("a"), "first\n");
    EXPECT_EQ(dir.read("b"), "second\n");
    EXPECT_NE(stat_of(a).st_ino, a_st.st_ino);
    EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"a", "b"}));
}

// The second may not go where the first goes, whether that file exists or is
// still to be made, nor be a file that the run reads.
TEST(TwoRecordFiles, RefuseOnePlace) {
    TempDir dir;
    const std::string hosts = dir.write("hosts", hosts_of(1));
    const std::string a = dir.write("a", old_records);
    const std::string fresh = dir.path() + "/fresh";
    const hostzone::Input inputs[] = {{stat_of(hosts), "hosts"}, {stat_of(a), "a"}};
    for (const std::string& path : {a, fresh}) {
        hostzone::OutputFiles files;
        std::vector<hostzone::Failure> failures;
        const std::string_view paths[] = {path, path};
        EXPECT_FALSE(files.open(paths, {inputs, 1}, failures)) << path;
        EXPECT_EQ(said(failures), path + ": same file as " + path);
    }
    {
        hostzone::OutputFiles files;
        std::vector<hostzone::Failure> failures;
        const std::string_view paths[] = {fresh, a};
        EXPECT_FALSE(files.open(paths, inputs, failures));
        EXPECT_EQ(said(failures), a + ": same file as a");
    }
    EXPECT_EQ(dir.read("a"), old_records);
    EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"a", "hosts"}));
}

// A signal before any is in place removes every new file, however many.
TEST(TwoRecordFiles, AllRemovedBySignal) {
    TempDir dir;
    const std::vector<std::string> paths{dir.write("a", old_records), dir.write("b", old_records),
                                         dir.write("c", old_records)};
    const pid_t pid = fork();
    if (pid == 0) {
        hostzone::handle_signals();
        hostzone::OutputFiles files;
        std::vector<hostzone::Failure> failures;
        const std::vector<std::string_view> views(paths.begin(), paths.end());
        if (!files.open(views, {}, failures) || entries(dir.path()).size() != 6)
            _exit(1);
        raise(SIGTERM);
        _exit(2);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    for (const char* name : {"a", "b", "c"})
        EXPECT_EQ(dir.read(name), old_records) << name;
    EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"a", "b", "c"}));
}

// The walk and the open after it, the table's name swapped between them as
// another user could in a shared directory, for another file or a link, to a
// file that only the caller may read or to none: the open takes no file that
// the walk did not see, and follows no link put there.
TEST(Paths, AFileSwappedAfterTheWalkIsNotOpened) {
    for (const char* swapped : {"another file", "a link", "a dangling link"}) {
        TempDir dir;
        const std::string table = dir.write("t", hosts_of(1));
        dir.write("secret", "secret\n");
        const std::string other = dir.write("other", hosts_of(1));
        hostzone::Place place;
        hostzone::Failure failure;
        ASSERT_TRUE(hostzone::walk(table, place, failure)) << failure.reason;
        if (swapped == std::string("another file")) {
            ASSERT_EQ(rename(other.c_str(), table.c_str()), 0);
        } else {
            ASSERT_EQ(unlink(table.c_str()), 0);
            ASSERT_EQ(symlink(swapped == std::string("a link") ? "secret" : "none", table.c_str()),
                      0);
        }
        int fd = -1;
        struct stat st {};
        EXPECT_FALSE(hostzone::open_placed(place, O_RDONLY, fd, st, failure)) << swapped;
        EXPECT_EQ(failure.path + ": " + failure.reason, table + ": changed while it was opened")
            << swapped;
        EXPECT_EQ(fd, -1);
    }
}

// In a sticky directory, a file of another user put at a new output's name
// after the walk, with the very bytes of the records, is not left as the
// output: the output is the caller's new file.
TEST(Shared, AFilePlantedAfterTheWalkIsNotKept) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    subdir(dir.path(), "shared", 01777);
    const std::string out = dir.path() + "/shared/out";
    hostzone::OutputFiles files;
    std::vector<hostzone::Failure> failures;
    const std::string_view paths[] = {out};
    ASSERT_TRUE(files.open(paths, {}, failures)) << said(failures);
    write_as(nobody, out, records_of(2), 0644);
    files.writers()[0].put(records_of(2));
    ASSERT_TRUE(files.flush(failures)) << said(failures);
    EXPECT_TRUE(files.put_in_place(failures)) << said(failures);
    EXPECT_EQ(stat_of(out).st_uid, geteuid());
    EXPECT_EQ(dir.read("shared/out"), records_of(2));
    EXPECT_EQ(entries(dir.path() + "/shared"), std::set<std::string>{"out"});
}

// A FIFO that another user planted in a sticky directory is not written,
// though a reader waits on it.
TEST(Shared, APlantedFifoIsNotWritten) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    dir.write("hosts", hosts_of(2));
    subdir(dir.path(), "shared", 01777);
    const std::string out = dir.path() + "/shared/out";
    as_user(nobody, [&out] {
        if (mkfifo(out.c_str(), 0666) != 0)
            _exit(1);
    });
    const int reader = open(out.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    const Outcome o = run(Invocation{HOSTZONE_BINARY, {"hosts", "shared/out"}, {}, dir.path(), {}});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, banner + "shared/out: " + refused_file);
    char byte = 0;
    EXPECT_LE(read(reader, &byte, 1), 0) << "the FIFO was written";
    close(reader);
}

// The way each file takes: a file that is not there yet is renamed into
// place, a file with a second link rewritten in place, a device written
// straight through.
TEST(Ways, AreTheFilesOwn) {
    TempDir dir;
    const std::string linked = dir.write("linked", old_records);
    std::filesystem::create_hard_link(linked, dir.path() + "/link");
    const std::string fresh = dir.path() + "/fresh";
    hostzone::OutputFiles files;
    std::vector<hostzone::Failure> failures;
    const std::string_view paths[] = {fresh, linked, "/dev/null"};
    ASSERT_TRUE(files.open(paths, {}, failures)) << said(failures);
    EXPECT_EQ(files.way(0), hostzone::Way::rename);
    EXPECT_EQ(files.way(1), hostzone::Way::in_place);
    EXPECT_EQ(files.way(2), hostzone::Way::direct);
}

// An output that is a terminal gets the table's text escaped, as the echo
// on a terminal is; a file gets it as it is.
TEST(Terminal, AnOutputOnOneIsEscaped) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    // Without O_CLOEXEC, as a descriptor that the caller gives.
    const int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    termios raw{};
    cfmakeraw(&raw);
    ASSERT_EQ(tcsetattr(terminal, TCSANOW, &raw), 0);
    TempDir dir;
    const std::string path = "/dev/fd/" + std::to_string(terminal);
    const std::string plain = dir.path() + "/plain";
    hostzone::OutputFiles files;
    std::vector<hostzone::Failure> failures;
    const std::string_view paths[] = {path, plain};
    ASSERT_TRUE(files.open(paths, {}, failures)) << said(failures);
    for (hostzone::Writer& writer : files.writers())
        writer.put_escaped("\x1b]0;title\a\n");
    ASSERT_TRUE(files.flush(failures)) << said(failures);
    ASSERT_TRUE(files.put_in_place(failures)) << said(failures);
    const std::string escaped = "\\x1b]0;title\\x07\\x0a";
    std::string got(escaped.size(), '\0');
    EXPECT_EQ(read(master, got.data(), got.size()), static_cast<ssize_t>(got.size()));
    EXPECT_EQ(got, escaped);
    EXPECT_EQ(dir.read("plain"), "\x1b]0;title\a\n");
    close(terminal);
    close(master);
}

// A link of /proc leads where the kernel takes it, which its text may not
// name: here into the root of a process in another mount namespace, where
// the file of that path is another than the caller's.
TEST(Proc, ARootInAnotherMountNamespace) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to make a mount namespace";
    TempDir dir;
    dir.write("hosts", hosts_of(2));
    std::filesystem::create_directory(dir.path() + "/zones");
    dir.write("zones/out", old_records);
    int ready[2];
    int done[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(done), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        const std::string zones = dir.path() + "/zones";
        char byte = 0;
        close(ready[0]);
        close(done[1]);
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", zones.c_str(), "tmpfs", 0, "mode=0755") != 0)
            _exit(1);
        std::ofstream(zones + "/out") << keep;
        [[maybe_unused]] const ssize_t told = write(ready[1], "r", 1);
        [[maybe_unused]] const ssize_t ended = read(done[0], &byte, 1);
        _exit(0);
    }
    close(ready[1]);
    close(done[0]);
    char byte = 0;
    const bool started = read(ready[0], &byte, 1) == 1;
    const std::string path = "/proc/" + std::to_string(pid) + "/root" + dir.path() + "/zones/out";
    const Outcome o =
        started ? run(Invocation{HOSTZONE_BINARY, {"hosts", path}, {}, dir.path(), {}}) : Outcome{};
    std::ifstream there(path);
    const std::string got((std::istreambuf_iterator<char>(there)), {});
    close(done[1]);
    int status = 0;
    waitpid(pid, &status, 0);
    close(ready[0]);
    if (!started)
        GTEST_SKIP() << "cannot make a mount namespace here";
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.err, banner + hosts_of(2));
    EXPECT_EQ(got, records_of(2));
    EXPECT_EQ(dir.read("zones/out"), old_records);
    EXPECT_EQ(entries(dir.path() + "/zones"), std::set<std::string>{"out"});
}

// /proc/PID/fd/N of another process leads to the file itself: a regular file
// there has no directory and name to be replaced in, and is refused (a
// removed one made no file of the name that the link's text gives); a pipe
// is written as a descriptor is; and as the table, a removed file is read.
TEST(Proc, DescriptorsOfAnotherProcess) {
    TempDir dir;
    dir.write("hosts", hosts_of(2));
    const std::string fds = "/proc/" + std::to_string(getpid()) + "/fd/";
    // This process's descriptors, closed on exec, are another's to hostzone.
    const int gone = open((dir.path() + "/gone.txt").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_EQ(write(gone, old_records.data(), old_records.size()),
              static_cast<ssize_t>(old_records.size()));
    ASSERT_EQ(unlink((dir.path() + "/gone.txt").c_str()), 0);
    const std::string path = fds + std::to_string(gone);
    const Outcome refused = run(Invocation{HOSTZONE_BINARY, {"hosts", path}, {}, dir.path(), {}});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err,
              banner + path +
                  ": not written: a regular file with no directory to be replaced in\n");
    EXPECT_EQ(entries(dir.path()), std::set<std::string>{"hosts"});
    std::string left(old_records.size() + 1, '\0');
    EXPECT_EQ(pread(gone, left.data(), left.size(), 0), static_cast<ssize_t>(old_records.size()));

    ASSERT_EQ(ftruncate(gone, 0), 0);
    ASSERT_EQ(pwrite(gone, hosts_of(2).data(), hosts_of(2).size(), 0),
              static_cast<ssize_t>(hosts_of(2).size()));
    const Outcome read = run(Invocation{HOSTZONE_BINARY, {path, "out"}, {}, dir.path(), {}});
    EXPECT_EQ(read.status, 0);
    EXPECT_EQ(dir.read("out"), records_of(2));
    close(gone);

    int fifo[2];
    ASSERT_EQ(pipe2(fifo, O_CLOEXEC), 0);
    const std::string pipe_path = fds + std::to_string(fifo[1]);
    const Outcome piped =
        run(Invocation{HOSTZONE_BINARY, {"hosts", pipe_path}, {}, dir.path(), {}});
    close(fifo[1]);
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(read_all(fifo[0]), records_of(2));
    close(fifo[0]);
}

// Without /proc, as in a chroot, a file is still replaced by renaming a new
// one over it, its attributes read from a descriptor of the old file.
TEST(WithoutProc, AFileIsStillRenamed) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer needs /proc";
#endif
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to hide /proc";
    TempDir dir;
    dir.write("hosts", hosts_of(2));
    const std::string out = dir.write("out", old_records);
    if (setxattr(out.c_str(), "user.origin", "hosts", 5, 0) != 0)
        GTEST_SKIP() << "this file system takes no user attribute";
    const ino_t inode = stat_of(out).st_ino;
    Invocation inv{HOSTZONE_BINARY, {"hosts", "out"}, {}, dir.path(), {}};
    inv.in_child = [] {
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", "/proc", "tmpfs", 0, "size=4k") != 0)
            _exit(125);
    };
    const Outcome o = run(inv);
    if (o.status == 125)
        GTEST_SKIP() << "cannot hide /proc here";
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.err, banner + hosts_of(2));
    EXPECT_EQ(dir.read("out"), records_of(2));
    EXPECT_NE(stat_of(out).st_ino, inode);
    char origin[16] = {};
    EXPECT_EQ(getxattr(out.c_str(), "user.origin", origin, sizeof origin), 5);
    EXPECT_EQ(std::string(origin), "hosts");
    EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"hosts", "out"}));
}

// Whether the process pid, not a child of this one, is stopped.
bool stopped(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("State:"))
            return line.find_first_of("tT", 6) != std::string::npos;
    return false;
}

// The hostzone that strace runs, once it has started it (strace starts
// other children first, to try the kernel).
pid_t traced_by(pid_t tracer) {
    const std::string children =
        "/proc/" + std::to_string(tracer) + "/task/" + std::to_string(tracer) + "/children";
    for (; !ended(tracer); usleep(1000)) {
        std::ifstream list(children);
        for (pid_t pid = 0; list >> pid;) {
            std::string program;
            std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/cmdline"), program, '\0');
            if (program == HOSTZONE_BINARY)
                return pid;
        }
    }
    return 0;
}

// Two runs whose files rewritten in place are the same two in swapped roles
// lock them in one order: the first stops (by strace) holding its first lock,
// the second then waits for that lock and holds none, and once the first
// goes on, both finish. Taken each in its own order, each would hold one lock
// and wait for ever for the other's.
TEST(InPlace, TwoRunsWithSwappedFilesTakeTurns) {
    if (access(strace.c_str(), X_OK) != 0)
        GTEST_SKIP() << "needs " << strace << " to stop a run";
    TempDir dir;
    dir.write("hosts", hosts_of(2));
    for (const char* name : {"A", "B"}) {
        const std::string path = dir.write(name, old_records);
        std::filesystem::create_hard_link(path, path + "2");
    }
    Running first(Invocation{strace,
                             {"-o", "/dev/null", "-e", "trace=flock", "-e",
                              "inject=flock:signal=SIGSTOP:when=1", HOSTZONE_BINARY, "--reverse",
                              "B", "hosts", "A"},
                             {"ASAN_OPTIONS=detect_leaks=0"},
                             dir.path(),
                             {}});
    const pid_t first_run = traced_by(first.pid());
    // The first run, stopped, is not this process's child.
    while (first_run > 0 && !shows_lock(first_run, false) && kill(first_run, 0) == 0)
        usleep(1000);
    Running second(
        Invocation{HOSTZONE_BINARY, {"--reverse", "A", "hosts", "B"}, {}, dir.path(), {}});
    const bool waited = awaits_lock(second.pid());
    // Until it goes on: a SIGCONT before strace has it stopped is lost.
    bool both_wait = false;
    while (!both_wait && !(ended(first.pid()) && ended(second.pid()))) {
        if (stopped(first_run))
            kill(first_run, SIGCONT);
        both_wait = shows_lock(first_run, true) && shows_lock(second.pid(), true);
        usleep(1000);
    }
    if (both_wait) {
        kill(first_run, SIGKILL);
        kill(second.pid(), SIGKILL);
    }
    EXPECT_GT(first_run, 0) << "strace started no run";
    EXPECT_TRUE(waited) << "the second run did not wait";
    EXPECT_FALSE(both_wait) << "each run holds a lock that the other waits for";
    EXPECT_EQ(first.wait().status, 0);
    EXPECT_EQ(second.wait().status, 0);
    EXPECT_EQ(dir.read("B"), records_of(2));
    EXPECT_EQ(dir.read("A2"), reverse_of(2));
}

// A change past the compare's first buffers that keeps the size is written:
// the records of 5,000 hosts take several buffers, and their last address
// changes in its last digit.
TEST(Unchanged, AChangePastTheFirstBuffersIsWritten) {
    TempDir dir;
    std::string table = hosts_of(5000);
    dir.write("hosts", table);
    ASSERT_EQ(run(Invocation{HOSTZONE_BINARY, {"hosts", "out"}, {}, dir.path(), {}}).status, 0);
    ASSERT_GT(records_of(5000).size(), std::size_t{256} << 10);
    const ino_t inode = stat_of(dir.path() + "/out").st_ino;
    const std::size_t last = table.rfind("192.0.2.135 ");
    ASSERT_NE(last, std::string::npos);
    table[last + 10] = '4';
    dir.write("hosts", table);
    std::string records = records_of(5000);
    records[records.rfind("192.0.2.135\n") + 10] = '4';
    EXPECT_EQ(run(Invocation{HOSTZONE_BINARY, {"hosts", "out"}, {}, dir.path(), {}}).status, 0);
    EXPECT_TRUE(dir.read("out") == records) << "the changed records were not written";
    EXPECT_NE(stat_of(dir.path() + "/out").st_ino, inode);
}

// With --loadable a FIFO gets the records only once the table has passed the
// check, and none from a table that the check refuses.
TEST(Fifo, LoadableGetsTheRecordsOfATableThatPasses) {
    for (const bool passes : {true, false}) {
        TempDir dir;
        dir.write("hosts", hosts_of(2));
        ASSERT_EQ(mkfifo((dir.path() + "/out").c_str(), 0644), 0);
        std::vector<std::string> args{"--loadable", "hosts", "out"};
        if (passes)
            args.insert(args.begin() + 1, {"--origin", "example"});
        Running child(Invocation{HOSTZONE_BINARY, args, {}, dir.path(), {}});
        const int fd = open((dir.path() + "/out").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        const std::string got = read_all(fd);
        close(fd);
        const Outcome o = child.wait();
        EXPECT_EQ(o.status, passes ? 0 : 1);
        EXPECT_EQ(got, passes ? loadable_records : "");
        EXPECT_EQ(o.err, banner + (passes ? hosts_of(2) : refused_table));
    }
}

} // namespace
