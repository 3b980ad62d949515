#include "seenlist.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#ifndef SEENLIST_USER_FILE
#define SEENLIST_USER_FILE "/spool/users.dat"
#endif

// The user file read when no argument names one.
static const char UDefaults[] = SEENLIST_USER_FILE;

static const char usage[] =
    "usage: seenlist [-v] [--sort] [--iso] [user-file] [name ...]\n"
    "       seenlist --help\n"
    "       seenlist --version\n"
    "  -v         follow each time with the record's settings in words\n"
    "  --sort     list the users most recently seen first\n"
    "  --iso      show times as 2023-11-15T01:13:20+01:00\n"
    "  --         end the options: the next argument is tried as the user file\n"
    "  --help     write this text and exit\n"
    "  --version  write the version and exit\n";

static const char version[] = "seenlist (hostutils) " HOSTUTILS_VERSION "\n"
                              "Copyright (c) 2026 The hostutils authors; ISC licence.\n";

// Opens a user file for reading. A directory is no user file: it fails with
// EISDIR, since reading it would fail anyway.
static int open_user_file(const char* path) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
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
    enum { list, help, version, unknown_option } action = list;
    seenlist::ListOptions opts;
    std::vector<std::string_view> names;
    int fd = -1;                  // the user file an argument named, if one opened
    const char* path = nullptr;   // its path
    const char* option = nullptr; // the unknown option
};

// Options are read anywhere before the first name: before the user file and
// between it and the first name. "--" ends them; the argument after it is
// tried as the file as usual, and the arguments after that are names.
static Command scan_arguments(int argc, char* argv[]) {
    Command cmd;
    bool options = true;
    int arg = 1;
    for (; arg < argc; ++arg) {
        const std::string_view a = argv[arg];
        if (options && a.starts_with("-")) {
            if (a == "-v") {
                cmd.opts.verbose = true;
                continue;
            }
            if (a == "--sort") {
                cmd.opts.sort = true;
                continue;
            }
            if (a == "--iso") {
                cmd.opts.iso = true;
                continue;
            }
            if (a == "--") {
                options = false;
                continue;
            }
            if (a == "--help" || a == "--version") {
                cmd.action = a == "--help" ? Command::help : Command::version;
                return cmd;
            }
            if (a.starts_with("--")) {
                cmd.action = Command::unknown_option;
                cmd.option = argv[arg];
                return cmd;
            }
        }
        if (cmd.fd >= 0)
            break;
        cmd.fd = open_user_file(argv[arg]);
        if (cmd.fd < 0)
            break;
        cmd.path = argv[arg];
    }
    cmd.names.assign(argv + arg, argv + argc);
    return cmd;
}

// Writes text to the standard output; returns 0 or the error number.
static int write_text(seenlist::Writer& out, const char* text) {
    out.put(text);
    if (out.flush())
        return 0;
    report("seenlist: standard output", out.error());
    return out.error();
}

// seenlist: print each user in the service's user file with the local time
// last recorded for them. The first argument other than the options names
// the user file if it can be opened; otherwise it and all later arguments
// are user names and the default user file is read. With -v each record's
// settings follow in words; --sort lists the most recent first and --iso
// shows ISO 8601 times. Exits 0 if a record was printed, 1 if none was, and
// with the error number when the file cannot be opened or read, output
// fails, or an option is unknown. On a terminal, control characters of names
// and values are shown escaped.
int main(int argc, char* argv[]) {
    Command cmd = scan_arguments(argc, argv);
    seenlist::Writer out(STDOUT_FILENO);
    if (cmd.action != Command::list) {
        if (cmd.fd >= 0)
            close(cmd.fd);
        if (cmd.action == Command::help)
            return write_text(out, usage);
        if (cmd.action == Command::version)
            return write_text(out, version);
        std::fprintf(stderr, "seenlist: %s: unknown option\n%s", cmd.option, usage);
        return EINVAL;
    }

    if (cmd.fd < 0) {
        cmd.path = UDefaults;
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

    tzset();
    seenlist::LineReader in(cmd.fd);
    const seenlist::ListResult result = seenlist::list_users(in, out, cmd.opts);
    out.flush();
    close(cmd.fd);

    if (out.error() != 0)
        report("seenlist: standard output", out.error());
    if (result.read_error != 0) {
        report(cmd.path, result.read_error);
        return result.read_error;
    }
    if (out.error() != 0)
        return out.error();
    return result.selected > 0 ? 0 : 1;
}
