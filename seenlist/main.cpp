// seenlist's command line: the options and arguments read, the user file
// opened, the listing run, and its outcome reported as an exit status.
#include "seenlist.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

static const char usage[] =
    "usage: seenlist [-v] [--sort] [--iso] [--before DAYS] [--since DAYS]\n"
    "                [user-file] [name ...]\n"
    "       seenlist --help\n"
    "       seenlist --version\n"
    "  -v             follow each time with the record's settings in words\n"
    "  --sort         list the users most recently seen first\n"
    "  --iso          show times as 2023-11-15T01:13:20+01:00\n"
    "  --before DAYS  list only the users not seen for DAYS days, and those never seen\n"
    "  --since DAYS   list only the users seen in the last DAYS days\n"
    "  --             end the options: the next argument is tried as the user file\n"
    "  --help         write this text and exit\n"
    "  --version      write the version and exit\n";

static const char version[] = "seenlist (hostutils) " HOSTUTILS_VERSION "\n"
                              "Copyright (c) 2026 The hostutils authors; ISC licence.\n";

// A failure, reported as "path: " and the text of error, the exit status.
struct Failure {
    const char* path;
    int error;
};

static int report(const Failure& failure) {
    std::fprintf(stderr, "%s: %s\n", failure.path, std::strerror(failure.error));
    return failure.error;
}

// Opens a user file to read; a directory, which no read could list, is refused.
static bool open_user_file(const char* path, int& fd, Failure& failure) {
    fd = open(path, O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd >= 0 && fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        close(fd);
        fd = -1;
        errno = EISDIR;
    }
    if (fd < 0)
        failure = {path, errno};
    return fd >= 0;
}

// What the command line asks for; an argument is the user file if it opens.
struct Command {
    enum { list, help, version } action = list;
    seenlist::ListOptions opts;
    std::vector<std::string_view> names;
    int fd = -1;                // the user file an argument named, if one opened
    const char* path = nullptr; // its path
    std::string misuse;         // what is wrong, if anything, for the usage
};

// Reads the days of the option argv[arg] after "=" or as the next argument,
// which arg then moves to: digits only, at most max_days. False on misuse.
static bool read_days(Command& cmd, int argc, char* argv[], int& arg) {
    const std::string_view a = argv[arg];
    const std::string_view option = a.substr(0, a.find('='));
    if (option.size() == a.size() && arg + 1 == argc) {
        cmd.misuse = std::string(option) + ": needs a number of days";
        return false;
    }
    const std::string_view value =
        option.size() < a.size() ? a.substr(option.size() + 1) : argv[++arg];
    std::int64_t days = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), days);
    if (error != std::errc() || end != value.data() + value.size() || value[0] == '-' ||
        days > seenlist::max_days) {
        cmd.misuse = std::string(option).append(" ").append(value).append(": not a number of days");
        return false;
    }
    (option == "--before" ? cmd.opts.before_days : cmd.opts.since_days) = days;
    return true;
}

// Options are read before the user file and between it and the first name;
// after "--" the next argument is tried as the file, and the rest are names.
// Of --help, --version and misuse, the first met is what the command does.
static void scan_arguments(Command& cmd, int argc, char* argv[]) {
    bool options = true;
    Failure ignored{}; // an argument that does not open is a name
    int arg = 1;
    for (; arg < argc; ++arg) {
        const std::string_view a = argv[arg];
        const std::string_view option = a.substr(0, a.find('='));
        if (options && (a == "-v" || a == "--sort" || a == "--iso")) {
            (a == "-v" ? cmd.opts.verbose : a == "--sort" ? cmd.opts.sort : cmd.opts.iso) = true;
        } else if (options && a == "--") {
            options = false;
        } else if (options && (a == "--help" || a == "--version")) {
            cmd.action = a == "--help" ? Command::help : Command::version;
            return;
        } else if (options && (option == "--before" || option == "--since")) {
            if (!read_days(cmd, argc, argv, arg))
                return;
        } else if (options && a.starts_with("--")) {
            // An option that takes no argument, given one, is told apart
            // from an option that does not exist.
            const bool known = option == "--sort" || option == "--iso" || option == "--help" ||
                               option == "--version";
            cmd.misuse = std::string(a) + (known && option.size() < a.size() ? ": takes no argument"
                                                                             : ": unknown option");
            return;
        } else if (cmd.fd < 0 && open_user_file(argv[arg], cmd.fd, ignored)) {
            cmd.path = argv[arg];
        } else {
            break;
        }
    }
    cmd.names.assign(argv + arg, argv + argc);
}

// Lists the user file that cmd names, or the default one: 0 if a record was
// listed, 1 if none was.
static int list(Command& cmd, std::int64_t now) {
    if (cmd.fd < 0) {
        cmd.path = SEENLIST_USER_FILE;
        if (Failure failure{}; !open_user_file(cmd.path, cmd.fd, failure))
            return report(failure);
    }
    cmd.opts.names = cmd.names;
    hostutils::LineReader in(cmd.fd);
    // A terminal would act on control characters in names and values.
    hostutils::Writer out(STDOUT_FILENO, false, isatty(STDOUT_FILENO) == 1);
    const long listed = seenlist::list_users(in, out, cmd.opts, now);
    const bool written = out.flush();
    if (!written)
        report({"seenlist: standard output", out.error()});
    if (in.error() != 0)
        return report({cmd.path, in.error()});
    return !written ? out.error() : listed > 0 ? 0 : 1;
}

int main(int argc, char* argv[]) {
    const std::int64_t now = std::time(nullptr); // one moment for every record
    // Before anything allocates: glibc falls back to UTC without a word when
    // it cannot allocate for the zone, and a later allocation fails loudly.
    tzset();
    if (!hostutils::keep_memory_reserve())
        return report({"seenlist", ENOMEM});
    Command cmd;
    try {
        scan_arguments(cmd, argc, argv);
        if (!cmd.misuse.empty()) {
            std::fprintf(stderr, "seenlist: %s\n%s", cmd.misuse.c_str(), usage);
            return EINVAL;
        }
        if (cmd.action == Command::list)
            return list(cmd, now);
        hostutils::Writer out(STDOUT_FILENO);
        out.put(cmd.action == Command::help ? usage : version);
        return out.flush() ? 0 : report({"seenlist: standard output", out.error()});
    } catch (const std::bad_alloc&) {
        // Named as a failure to read the user file, once there is one.
        return report({cmd.path != nullptr ? cmd.path : "seenlist", ENOMEM});
    }
}
