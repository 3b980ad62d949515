// Runs a program as a shell would and collects what it did.
#pragma once

#include <gtest/gtest.h>

#include <concepts>
#include <cstddef>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <sys/types.h>
#include <vector>

namespace testing_support {

struct Outcome {
    int status = -1; // exit status, or 128 + signal number
    std::string out;
    std::string err;
};

struct Invocation {
    std::string program;
    std::vector<std::string> args;
    std::vector<std::string> env; // the whole environment, e.g. {"TZ=UTC"}
    std::string cwd;              // empty: the current directory
    std::string stdout_path;      // empty: captured into Outcome::out
    // Standard output on a pseudo-terminal in raw mode, so that the program
    // sees a terminal and its bytes arrive unchanged in Outcome::out; then
    // stdout_path is not used.
    bool stdout_terminal = false;
    // Standard error on such a terminal, its bytes in Outcome::err; not
    // with stdout_terminal.
    bool stderr_terminal = false;
    int closed_fd = -1;           // a descriptor to close in the child, e.g. 1; -1: none
    std::size_t memory_limit = 0; // the child's address space (RLIMIT_AS) in bytes; 0: no limit
    // Done in the child just before the program starts, e.g. closing
    // descriptors or changing the user; it ends the child with _exit(125)
    // if it cannot do its part.
    std::function<void()> in_child = {};
};

Outcome run(const Invocation& inv);

// A test's name made from a label: its letters and digits, "_" for the rest.
std::string test_name(const std::string& label);

// A case of a table of cases: anything with a label that says what it is.
template <typename T>
concept Labelled = requires(const T& c) {
    { c.label } -> std::convertible_to<std::string>;
};

// Names the cases of a parameterised test by their labels.
template <Labelled T> std::string case_name(const ::testing::TestParamInfo<T>& info) {
    return test_name(info.param.label);
}

// Shows a case by its label where GoogleTest shows a parameter. A test file
// brings it in with `using testing_support::PrintTo;` beside its cases.
template <Labelled T> void PrintTo(const T& c, std::ostream* os) {
    *os << c.label;
}

// A fresh directory, removed with everything in it when the object goes.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // Writes a file under the directory and returns its path.
    std::string write(const std::string& name, const std::string& bytes) const;
    std::string read(const std::string& name) const;
    // Writes the files (name and contents) and makes the directories.
    void populate(const std::map<std::string, std::string>& files,
                  const std::vector<std::string>& dirs) const;

  private:
    std::string path_;
};

// A program started as run() starts it, for a test that acts while it runs.
class Running {
  public:
    explicit Running(const Invocation& inv);
    ~Running();
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;

    pid_t pid() const { return pid_; }
    // Waits for the program to end, and collects what it did; once it has
    // ended, returns the same again.
    Outcome wait();

  private:
    TempDir capture_;
    std::string out_path_;
    std::string err_path_;
    bool capture_out_;
    bool terminal_err_;
    int master_ = -1;
    pid_t pid_ = -1;
    bool waited_ = false;
    Outcome outcome_;
};

} // namespace testing_support
