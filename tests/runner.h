// Runs a program as a shell would and collects what it did.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <map>
#include <string>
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
    int closed_fd = -1;           // a descriptor to close in the child, e.g. 1; -1: none
    std::size_t memory_limit = 0; // the child's address space (RLIMIT_AS) in bytes; 0: no limit
};

Outcome run(const Invocation& inv);

// A test's name made from a label: its letters and digits, "_" for the rest.
std::string test_name(const std::string& label);

// Names the cases of a parameterised test by their labels.
template <typename T> std::string case_name(const ::testing::TestParamInfo<T>& info) {
    return test_name(info.param.label);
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

} // namespace testing_support
