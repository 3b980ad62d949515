// Shell completion of both programs in real shells: bash and zsh are typed
// into on a terminal and complete with a tab, fish is asked with
// `complete -C`. Each offers the options where the program reads them, the
// files, and seenlist's user names (its "users.dat" is the default user file
// of the test build), and a name as the text it is, with nothing run.
#include "runner.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <poll.h>
#include <pty.h>
#include <set>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <tuple>
#include <unistd.h>
#include <vector>

using testing_support::Invocation;
using testing_support::run;
using testing_support::TempDir;

namespace {

using testing_support::PrintTo;

const std::string source_dir = SOURCE_DIR;
const std::string bash_completion_library = "/usr/share/bash-completion/bash_completion";

struct Shell {
    std::string label;
    std::string program; // empty where it is not installed
};

const Shell bash{"bash", BASH};
const Shell zsh{"zsh", ZSH};
const Shell fish{"fish", FISH};

// The lines of text, but the empty ones.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            lines.push_back(line);
    return lines;
}

// Runs argv on a terminal of its own, in directory cwd with the environment
// env, types input into it and returns what the terminal showed once the
// program has ended. A program that has not ended after a minute is killed:
// a completion that waits would otherwise hang the suite.
std::string type_into(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                      const std::string& cwd, const std::string& input) {
    int terminal = -1;
    int child_side = -1;
    winsize size{24, 80, 0, 0};
    if (openpty(&terminal, &child_side, nullptr, nullptr, &size) != 0) {
        ADD_FAILURE() << "openpty: " << std::strerror(errno);
        return {};
    }
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        setsid();
        ioctl(child_side, TIOCSCTTY, 0);
        for (int fd = 0; fd < 3; ++fd)
            dup2(child_side, fd);
        close(terminal);
        close(child_side);
        if (chdir(cwd.c_str()) == 0)
            execve(args[0], args.data(), envp.data());
        _exit(127);
    }
    close(child_side);
    for (std::size_t done = 0; done < input.size();) {
        const ssize_t n = write(terminal, input.data() + done, input.size() - done);
        if (n < 0 && errno != EINTR)
            break;
        done += n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    std::string screen;
    char buffer[4096];
    for (;;) {
        pollfd ready{terminal, POLLIN, 0};
        if (poll(&ready, 1, 60'000) == 0) {
            kill(pid, SIGKILL);
            ADD_FAILURE() << "the shell has not ended; its terminal showed:\n" << screen;
            break;
        }
        const ssize_t n = read(terminal, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break; // EIO once the shell has closed the terminal
        screen.append(buffer, static_cast<std::size_t>(n));
    }
    close(terminal);
    int status = 0;
    waitpid(pid, &status, 0);
    return screen;
}

// A line completed in a shell: what the completion offered, each as the text
// that replaces the word's part after its last "=" (directories without
// their "/"), and, where the shell ran the line, the arguments that the
// command was given.
struct Completed {
    std::set<std::string> offered;
    std::vector<std::string> arguments;
    std::string shown; // what the shell showed, for a failure's message
};

// bash with bash-completion and the completion files of the source tree;
// each completion also writes what it offers.
const std::string bashrc = R"(PS1='$ '
. "$BASH_COMPLETION"
. "$COMPLETION/bash/seenlist"
. "$COMPLETION/bash/hostzone"
_offer() {
    "$@"
    printf '%s\n' "${COMPREPLY[@]}" >>"$OFFERED"
}
_offer_seenlist() { _offer _seenlist "$@"; }
_offer_hostzone() { _offer _hostzone "$@"; }
complete -F _offer_seenlist seenlist
complete -F _offer_hostzone hostzone
seenlist() { printf '%s\n' "$@" >"$RAN"; }
hostzone() { printf '%s\n' "$@" >"$RAN"; }
)";

// zsh with the completion system and the completion files of the source
// tree. A compadd with -O, -A or -D gives the matches to its caller, who adds
// them later; any other adds them, and here writes them first.
const std::string zshrc = R"(PS1='$ '
fpath=($COMPLETION/zsh $fpath)
autoload -Uz compinit && compinit -u -D
compadd() {
  if (( ${${@[1,(i)(-|--)]}[(I)-[OAD]*]} )); then
    builtin compadd "$@"
    return
  fi
  local -a offered
  builtin compadd -O offered "$@"
  (( $#offered )) && print -rl -- $offered >>$OFFERED
  builtin compadd "$@"
}
seenlist() { print -rl -- "$@" >$RAN }
hostzone() { print -rl -- "$@" >$RAN }
)";

// A working directory with user files, a host table and a directory, and
// the shells set up to complete there with the completion files of the
// source tree. In bash and zsh the programs are shell functions that write
// their arguments to a file, and the completions also write what they offer;
// the completion of seenlist lists the user files with the test build of
// seenlist, found by its name on the PATH.
class Completion : public ::testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::create_directories(work_);
        std::filesystem::create_directories(env_ + "/bin");
        std::filesystem::create_directories(env_ + "/home");
        std::filesystem::create_directories(env_ + "/zsh");
        std::filesystem::create_directories(work_ + "/sub");
        std::filesystem::create_symlink(SEENLIST_TEST_BINARY, env_ + "/bin/seenlist");
        // fish loads the completion of a command that it finds.
        std::filesystem::create_symlink(HOSTZONE_BINARY, env_ + "/bin/hostzone");
        root_.write("work/users.dat", "k1abc 1700000000 P\nW2XYZ 1690000000\nn0call 0\n");
        root_.write("work/other.dat", "g4def 1714564800\ngw9xyz 0 X\nsysop 1734480000\n");
        root_.write("work/hosts.net", "192.0.2.1\tgw.example.net\n");
        root_.write("work/sub/zone.db", "");
        root_.write("env/bashrc", bashrc);
        root_.write("env/zsh/.zshenv", "unsetopt GLOBAL_RCS\n");
        root_.write("env/zsh/.zshrc", zshrc);
    }

    void write(const std::string& name, const std::string& bytes) const {
        root_.write("work/" + name, bytes);
    }
    bool exists(const std::string& name) const {
        return std::filesystem::exists(work_ + "/" + name);
    }

    // Types line into the shell, then a tab and a return; fish, which has no
    // such terminal here, is asked what it offers.
    Completed complete(const Shell& shell, const std::string& line) const {
        std::vector<std::string> env = {"PATH=" + env_ + "/bin:/usr/bin:/bin",
                                        "HOME=" + env_ + "/home",
                                        "TERM=dumb",
                                        "LC_ALL=C.UTF-8",
                                        "INPUTRC=/dev/null",
                                        "ZDOTDIR=" + env_ + "/zsh",
                                        "COMPLETION=" + source_dir + "/completion",
                                        "BASH_COMPLETION=" + bash_completion_library,
                                        "OFFERED=" + env_ + "/offered",
                                        "RAN=" + env_ + "/ran"};
        std::filesystem::remove(env_ + "/offered");
        std::filesystem::remove(env_ + "/ran");
        Completed completed;
        std::vector<std::string> offered;
        if (shell.label == "fish") {
            const testing_support::Outcome o = run(Invocation{
                shell.program,
                {"--no-config", "-c", "set -p fish_complete_path $argv[1]; complete -C $argv[2]",
                 source_dir + "/completion/fish", line},
                env,
                work_,
                {}});
            completed.shown = o.err;
            // A completion's description follows a tab; fish writes the
            // whole word.
            const std::string word = line.substr(line.rfind(' ') + 1);
            const std::string before = word.substr(0, word.rfind('=') + 1);
            for (std::string candidate : lines_of(o.out)) {
                candidate = candidate.substr(0, candidate.find('\t'));
                if (candidate.starts_with(before))
                    candidate.erase(0, before.size());
                offered.push_back(candidate);
            }
        } else {
            const std::vector<std::string> argv =
                shell.label == "bash" ? std::vector<std::string>{shell.program, "--noprofile",
                                                                 "--rcfile", env_ + "/bashrc", "-i"}
                                      : std::vector<std::string>{shell.program, "-i"};
            completed.shown = type_into(argv, env, work_, line + "\t\nexit\n");
            offered = lines_of(root_.read("env/offered"));
            completed.arguments = lines_of(root_.read("env/ran"));
        }
        for (std::string& o : offered) {
            if (o.size() > 1 && o.ends_with('/'))
                o.pop_back();
            completed.offered.insert(o);
        }
        return completed;
    }

  private:
    TempDir root_;
    std::string work_ = root_.path() + "/work";
    std::string env_ = root_.path() + "/env";
};

// Skips a test of a shell that is not installed, or of bash without the
// functions of bash-completion that its completion files use.
#define SKIP_WITHOUT(shell)                                                                        \
    do {                                                                                           \
        if ((shell).program.empty())                                                               \
            GTEST_SKIP() << (shell).label << " not found";                                         \
        if ((shell).label == "bash" && !std::filesystem::exists(bash_completion_library))          \
            GTEST_SKIP() << bash_completion_library << " not found";                               \
    } while (false)

struct Offer {
    std::string label;
    std::string line; // typed up to the cursor
    std::set<std::string> offered;
};

const std::set<std::string> files = {"users.dat", "other.dat", "hosts.net", "sub"};
const std::set<std::string> default_names = {"k1abc", "W2XYZ", "n0call"};
const std::set<std::string> hostzone_options = {"--quiet",   "--loadable", "--strict", "--origin",
                                                "--reverse", "--zone",     "--plan",   "--force",
                                                "--check",   "--serial",   "--help",   "--version"};
const std::set<std::string> seenlist_options = {"-v",      "--sort", "--iso",    "--before",
                                                "--since", "--help", "--version"};

std::set<std::string> operator+(std::set<std::string> a, const std::set<std::string>& b) {
    a.insert(b.begin(), b.end());
    return a;
}

// clang-format off
const Offer offers[] = {
    {"hostzone every option", "hostzone --", hostzone_options},
    {"hostzone an option by its start", "hostzone --re", {"--reverse"}},
    {"hostzone an option after another", "hostzone --quiet --lo", {"--loadable"}},
    {"hostzone nothing for DOMAIN", "hostzone --origin ", {}},
    {"hostzone nothing for DOMAIN after =", "hostzone --origin=ex", {}},
    {"hostzone FILE of --reverse", "hostzone --reverse ho", {"hosts.net"}},
    {"hostzone FILE of --reverse=", "hostzone --reverse=ho", {"hosts.net"}},
    {"hostzone FILE after NETWORK=", "hostzone --reverse 10.0.0.0/24=ho", {"hosts.net"}},
    {"hostzone FILE after an IPv6 NETWORK=", "hostzone --reverse=2001:db8::/48=ho", {"hosts.net"}},
    {"hostzone the first path", "hostzone --origin example.net ", files},
    {"hostzone the second path", "hostzone hosts.net s", {"sub"}},
    {"hostzone the zone files of --serial", "hostzone --serial o", {"other.dat"}},
    {"hostzone no option after a path", "hostzone hosts.net --", {}},
    {"hostzone no option after --", "hostzone -- --", {}},
    {"seenlist every option", "seenlist -", seenlist_options},
    {"seenlist options by their start", "seenlist --s", {"--sort", "--since"}},
    {"seenlist nothing for DAYS", "seenlist --before ", {}},
    {"seenlist nothing for DAYS after =", "seenlist --since=", {}},
    {"seenlist files and the default file's names", "seenlist ", files + default_names},
    {"seenlist a name of the default file", "seenlist -v k", {"k1abc"}},
    {"seenlist a user file by its start", "seenlist o", {"other.dat"}},
    {"seenlist the names of the user file named", "seenlist other.dat ", {"g4def", "gw9xyz", "sysop"}},
    {"seenlist names by their start", "seenlist other.dat g", {"g4def", "gw9xyz"}},
    {"seenlist the file named in quotes", "seenlist 'other.dat' s", {"sysop"}},
    {"seenlist options between the file and the names", "seenlist other.dat --s", {"--sort", "--since"}},
    {"seenlist no option after the first name", "seenlist other.dat sysop --", {}},
    {"seenlist names after the first name", "seenlist other.dat sysop g", {"g4def", "gw9xyz"}},
    {"seenlist a file past an option's DAYS", "seenlist -v --before 30 other.dat s", {"sysop"}},
    {"seenlist no option after --", "seenlist -- -", {}},
    {"seenlist the file after --", "seenlist -- other.dat s", {"sysop"}},
    {"seenlist a first name, then the default file's", "seenlist sysop ", default_names},
    {"seenlist a directory is a name", "seenlist sub ", default_names},
    {"seenlist a missing file is a name", "seenlist missing.dat ", default_names},
};
// clang-format on

class Offers : public Completion, public ::testing::WithParamInterface<std::tuple<Shell, Offer>> {};

TEST_P(Offers, Complete) {
    const auto& [shell, offer] = GetParam();
    SKIP_WITHOUT(shell);
    const Completed completed = complete(shell, offer.line);
    EXPECT_EQ(completed.offered, offer.offered) << completed.shown;
}

std::string shell_and_case(const ::testing::TestParamInfo<std::tuple<Shell, Offer>>& info) {
    return std::get<0>(info.param).label + "_" +
           testing_support::test_name(std::get<1>(info.param).label);
}

INSTANTIATE_TEST_SUITE_P(Shells, Offers,
                         ::testing::Combine(::testing::Values(bash, zsh, fish),
                                            ::testing::ValuesIn(offers)),
                         shell_and_case);

// The names of a user file that would run a command, or match files, if the
// shell took them for anything but their text.
const std::string hostile = "$(touch${IFS}ran) 0\n"
                            "`touch${IFS}ran` 0\n"
                            "* 0\n"
                            "a\"b 0\n"
                            "b'c 0\n"
                            "c\\d 0\n"
                            "$HOME 0\n"
                            "d;e 0\n";

// zsh and fish are asked what they offer; bash, whose completion offers each
// name quoted already (readline would leave a "$" as it is), by what the line
// becomes (below).
TEST_F(Completion, NamesAreOfferedAsTheirText) {
    write("hostile.dat", hostile);
    for (const Shell& shell : {zsh, fish}) {
        if (shell.program.empty())
            continue;
        const Completed completed = complete(shell, "seenlist hostile.dat ");
        EXPECT_EQ(completed.offered,
                  (std::set<std::string>{"$(touch${IFS}ran)", "`touch${IFS}ran`", "*", "a\"b",
                                         "b'c", "c\\d", "$HOME", "d;e"}))
            << shell.label << ":\n"
            << completed.shown;
        EXPECT_FALSE(exists("ran")) << shell.label;
    }
}

// fish takes a tab in a completion for the start of its description.
TEST_F(Completion, FishLeavesOutANameWithATab) {
    write("tab.dat", "ta\tb 0\nplain 0\n");
    for (const Shell& shell : {zsh, fish}) {
        if (shell.program.empty())
            continue;
        const std::set<std::string> offered = shell.label == "fish"
                                                  ? std::set<std::string>{"plain"}
                                                  : std::set<std::string>{"ta\tb", "plain"};
        EXPECT_EQ(complete(shell, "seenlist tab.dat ").offered, offered) << shell.label;
    }
}

struct Insertion {
    std::string label;
    std::string line; // typed up to the tab
    std::vector<std::string> arguments;
};

// clang-format off
const Insertion insertions[] = {
    {"an option", "hostzone --rev", {"--reverse"}},
    {"a file after NETWORK=", "hostzone --reverse 10.0.0.0/24=hosts", {"--reverse", "10.0.0.0/24=hosts.net"}},
    {"a name", "seenlist other.dat sy", {"other.dat", "sysop"}},
    {"a command substitution", "seenlist hostile.dat \\$\\(", {"hostile.dat", "$(touch${IFS}ran)"}},
    {"a command substitution in single quotes", "seenlist hostile.dat '$(", {"hostile.dat", "$(touch${IFS}ran)"}},
    {"a command substitution in double quotes", "seenlist hostile.dat \"\\$(", {"hostile.dat", "$(touch${IFS}ran)"}},
    {"backquotes", "seenlist hostile.dat \\`", {"hostile.dat", "`touch${IFS}ran`"}},
    {"a variable", "seenlist hostile.dat \\$H", {"hostile.dat", "$HOME"}},
    {"a pattern", "seenlist hostile.dat \\*", {"hostile.dat", "*"}},
    {"a double quote", "seenlist hostile.dat a", {"hostile.dat", "a\"b"}},
    {"a single quote", "seenlist hostile.dat b", {"hostile.dat", "b'c"}},
    {"a single quote in single quotes", "seenlist hostile.dat 'b", {"hostile.dat", "b'c"}},
    {"a backslash", "seenlist hostile.dat c", {"hostile.dat", "c\\d"}},
    {"a backslash in double quotes", "seenlist hostile.dat \"c", {"hostile.dat", "c\\d"}},
    {"a semicolon", "seenlist hostile.dat d", {"hostile.dat", "d;e"}},
    {"a tab", "seenlist tab.dat t", {"tab.dat", "ta\tb"}},
};
// clang-format on

class Inserts : public Completion,
                public ::testing::WithParamInterface<std::tuple<Shell, Insertion>> {};

// The word that a tab puts on the line is the argument that the command gets,
// and nothing else runs.
TEST_P(Inserts, Complete) {
    const auto& [shell, insertion] = GetParam();
    SKIP_WITHOUT(shell);
    write("hostile.dat", hostile);
    write("tab.dat", "ta\tb 0\n");
    const Completed completed = complete(shell, insertion.line);
    EXPECT_EQ(completed.arguments, insertion.arguments) << completed.shown;
    EXPECT_FALSE(exists("ran"));
}

std::string
shell_and_insertion(const ::testing::TestParamInfo<std::tuple<Shell, Insertion>>& info) {
    return std::get<0>(info.param).label + "_" +
           testing_support::test_name(std::get<1>(info.param).label);
}

INSTANTIATE_TEST_SUITE_P(Shells, Inserts,
                         ::testing::Combine(::testing::Values(bash, zsh),
                                            ::testing::ValuesIn(insertions)),
                         shell_and_insertion);

} // namespace
