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

// seenlist: print each user in the service's user file with the local time
// last recorded for them. The first argument other than -v names the user
// file if it can be opened; otherwise it and all later arguments are user
// names and the default user file is read. With -v each record's settings
// follow in words. Exits 0 if a record was printed, 1 if none was, and with
// the error number when the file cannot be opened or read, or output fails.
// On a terminal, control characters of names and values are shown escaped.
int main(int argc, char* argv[]) {
    seenlist::ListOptions opts;
    const char* path = nullptr;
    int fd = -1;
    int arg = 1;
    for (; arg < argc; ++arg) {
        if (std::strcmp(argv[arg], "-v") == 0) {
            opts.verbose = true;
            continue;
        }
        if (fd >= 0)
            break;
        fd = open_user_file(argv[arg]);
        if (fd < 0)
            break;
        path = argv[arg];
    }
    const std::vector<std::string_view> names(argv + arg, argv + argc);
    opts.names = names;

    if (fd < 0) {
        path = UDefaults;
        fd = open_user_file(path);
        if (fd < 0) {
            int error = errno;
            report(path, error);
            return error;
        }
    }

    // Scripts read the bytes as they are; a person's terminal would act on
    // the control characters that users put in their names and values.
    opts.escape_controls = isatty(STDOUT_FILENO) == 1;

    tzset();
    seenlist::LineReader in(fd);
    seenlist::Writer out(STDOUT_FILENO);
    const seenlist::ListResult result = seenlist::list_users(in, out, opts);
    out.flush();
    close(fd);

    if (out.error() != 0)
        report("seenlist: stdout", out.error());
    if (result.read_error != 0) {
        report(path, result.read_error);
        return result.read_error;
    }
    if (out.error() != 0)
        return out.error();
    return result.printed > 0 ? 0 : 1;
}
