// seenlist's command line: the options and arguments read, the user file
// opened, the listing run, and its outcome reported as an exit status.
#include "seenlist.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#ifndef SEENLIST_USER_FILE
#define SEENLIST_USER_FILE "/spool/users.dat"
#endif

// The user file read when no argument names one.
static const char default_user_file[] = SEENLIST_USER_FILE;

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

// Opens a user file for reading; a directory, which no read could list, fails with EISDIR.
static int open_user_file(const char* path) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd >= 0 && fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        close(fd);
        errno = EISDIR;
        return -1;
    }
    return fd;
}

static void report(const char* what, int error) {
    std::fprintf(stderr, "%s: %s\n", what, std::strerror(error));
}

// What the command line asks for. Whether an argument is the user file or a
// name depends on whether it opens, so the scan opens the file.
struct Command {
    enum { list, help, version, misused } action = list;
    seenlist::ListOptions opts;
    std::vector<std::string_view> names;
    int fd = -1;                // the user file an argument named, if one opened
    const char* path = nullptr; // its path
    std::string misuse;         // what is wrong, for the line before the usage
};

// Reads the number of days of the option of argv[arg], --before or --since,
// after "=" or as the next argument, and moves arg past what it takes: only
// decimal digits, no more than a time can span. False on misuse, which is
// then described in cmd.
static bool read_days_option(Command& cmd, int argc, const char* const argv[], int& arg) {
    const std::string_view a = argv[arg];
    const std::string_view option = a.substr(0, a.find('='));
    std::string_view value;
    if (option.size() < a.size()) {
        value = a.substr(option.size() + 1);
    } else if (arg + 1 < argc) {
        value = argv[++arg];
    } else {
        cmd.misuse = std::string(option) + ": needs a number of days";
        return false;
    }
    std::int64_t days = 0;
    const char* end = value.data() + value.size();
    const auto [stop, error] = std::from_chars(value.data(), end, days);
    if (value.empty() || value[0] < '0' || value[0] > '9' || error != std::errc() || stop != end ||
        days > seenlist::max_days) {
        cmd.misuse = std::string(option).append(" ").append(value).append(": not a number of days");
        return false;
    }
    (option == "--before" ? cmd.opts.before_days : cmd.opts.since_days) = days;
    return true;
}

// Options are read anywhere before the first name: before the user file and
// between it and the first name. "--" ends them; the argument after it is
// tried as the file as usual, and the arguments after that are names. Of
// --help, --version and misuse, the first met is what the command does.
static void scan_arguments(Command& cmd, int argc, char* argv[]) {
    bool options = true;
    int arg = 1;
    for (; arg < argc; ++arg) {
        const std::string_view a = argv[arg];
        const std::string_view option = a.substr(0, a.find('='));
        bool* const flag = a == "-v"       ? &cmd.opts.verbose
                           : a == "--sort" ? &cmd.opts.sort
                           : a == "--iso"  ? &cmd.opts.iso
                                           : nullptr;
        if (options && flag != nullptr) {
            *flag = true;
        } else if (options && a == "--") {
            options = false;
        } else if (options && (a == "--help" || a == "--version")) {
            cmd.action = a == "--help" ? Command::help : Command::version;
            return;
        } else if (options && (option == "--before" || option == "--since")) {
            if (!read_days_option(cmd, argc, argv, arg)) {
                cmd.action = Command::misused;
                return;
            }
        } else if (options && a.starts_with("--")) {
            // An option that takes no argument, given one, is told apart
            // from an option that does not exist.
            const bool known = option == "--sort" || option == "--iso" || option == "--help" ||
                               option == "--version";
            cmd.action = Command::misused;
            cmd.misuse = std::string(a) + (known && option.size() < a.size() ? ": takes no argument"
                                                                             : ": unknown option");
            return;
        } else if (cmd.fd < 0 && (cmd.fd = open_user_file(argv[arg])) >= 0) {
            cmd.path = argv[arg];
        } else {
            break;
        }
    }
    cmd.names.assign(argv + arg, argv + argc);
}

// Writes text to the standard output; returns 0 or the error number.
static int write_text(const char* text) {
    seenlist::Writer out(STDOUT_FILENO);
    out.text() = text;
    if (out.flush())
        return 0;
    report("seenlist: standard output", out.error());
    return out.error();
}

// Lists the user file that cmd names, or the default one; returns the status.
static int list(Command& cmd, std::int64_t now) {
    if (cmd.fd < 0) {
        cmd.path = default_user_file;
        cmd.fd = open_user_file(cmd.path);
        if (cmd.fd < 0) {
            const int error = errno;
            report(cmd.path, error);
            return error;
        }
    }
    cmd.opts.names = cmd.names;
    // Scripts read the bytes as they are; a person's terminal would act on
    // the control characters that users put in their names and values.
    cmd.opts.escape_controls = isatty(STDOUT_FILENO) == 1;
    seenlist::LineReader in(cmd.fd);
    seenlist::Writer out(STDOUT_FILENO);
    const seenlist::ListResult result = seenlist::list_users(in, out, cmd.opts, now);
    if (!out.flush())
        report("seenlist: standard output", out.error());
    if (result.read_error != 0)
        report(cmd.path, result.read_error);
    if (result.read_error != 0 || out.error() != 0)
        return result.read_error != 0 ? result.read_error : out.error();
    return result.selected > 0 ? 0 : 1;
}

// Memory kept from the start and given back when an allocation fails, just
// before its bad_alloc is thrown: the runtime makes the exception in memory
// it allocates, and ends the process (status 134) when it cannot.
static void* reserve = nullptr;

static void give_back_reserve() {
    std::free(reserve);
    reserve = nullptr;
    std::set_new_handler(nullptr);
    throw std::bad_alloc();
}

// seenlist: print each user in the service's user file with the local time
// last recorded for them (see seenlist(1)). Exits 0 if a record was listed,
// 1 if none was, and with the error number when the file cannot be opened
// or read, output fails, memory runs out, or the command line is wrong.
int main(int argc, char* argv[]) {
    // Read once, so that every record is measured against the same moment.
    const std::int64_t now = std::time(nullptr);
    // Loaded before this program takes any memory: glibc falls back to UTC
    // without a word when it cannot allocate for the zone, and a buffer here,
    // larger than what the zone needs, then fails and is reported.
    tzset();
    reserve = std::malloc(4096);
    if (reserve == nullptr) {
        report("seenlist", ENOMEM);
        return ENOMEM;
    }
    std::set_new_handler(give_back_reserve);
    Command cmd;
    try {
        scan_arguments(cmd, argc, argv);
        if (cmd.action == Command::help || cmd.action == Command::version)
            return write_text(cmd.action == Command::help ? usage : version);
        if (cmd.action == Command::misused) {
            std::fprintf(stderr, "seenlist: %s\n%s", cmd.misuse.c_str(), usage);
            return EINVAL;
        }
        return list(cmd, now);
    } catch (const std::bad_alloc&) {
        // Named as a failure to read the user file, once there is one.
        report(cmd.path != nullptr ? cmd.path : "seenlist", ENOMEM);
        return ENOMEM;
    }
}
