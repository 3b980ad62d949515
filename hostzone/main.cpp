#include "hostzone.h"
#include "record_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char banner[] = "hostzone: host table to domain name records";

int report(hostzone::Writer& echo, const char* path, const char* reason) {
    echo.flush();
    std::fprintf(stderr, "%s: %s\n", path, reason);
    return 1;
}

int report_errno(hostzone::Writer& echo, const char* path, int error) {
    return report(echo, path, std::strerror(error));
}

// Opens /dev/null on each of the standard descriptors that is closed, so
// that no file opened later becomes one of them. It is opened for the other
// direction, so that using it fails as using a closed descriptor would.
// Returns 0, or the error number when /dev/null cannot be opened.
int keep_standard_descriptors() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lowest free descriptor is fd, since those below it are open.
        if (open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY) < 0)
            return errno;
    }
    return 0;
}

} // namespace

// hostzone: convert a host table (address, name and optional second name per
// line) into domain name records: an address record for each host and an
// alias record for its second name. Comment lines and lines of at most two
// characters are copied through, and each line is echoed on standard error.
// Exits 0 on success, 1 when a file cannot be read or written, 2 on misuse.
int main(int argc, char* argv[]) {
    if (const int error = keep_standard_descriptors(); error != 0) {
        std::fprintf(stderr, "/dev/null: %s\n", std::strerror(error));
        return 1;
    }
    hostzone::handle_signals();
    const bool terminal = isatty(STDERR_FILENO) == 1;
    hostzone::Writer echo(STDERR_FILENO, terminal);
    echo.put(banner);
    echo.end_line();
    if (argc != 3) {
        echo.put("Usage: ");
        echo.put(argc > 0 ? argv[0] : "hostzone");
        echo.put(" input-hosts.net output-domain.txt\n\a");
        echo.flush();
        return 2;
    }
    const char* hosts_path = argv[1];
    const char* records_path = argv[2];

    const int hosts_fd = open(hosts_path, O_RDONLY | O_CLOEXEC);
    if (hosts_fd < 0)
        return report_errno(echo, hosts_path, errno);
    struct stat hosts_st {};
    if (fstat(hosts_fd, &hosts_st) != 0)
        return report_errno(echo, hosts_path, errno);
    if (S_ISDIR(hosts_st.st_mode))
        return report_errno(echo, hosts_path, EISDIR);

    hostzone::RecordFile records_file;
    if (const int error = records_file.open(records_path, hosts_st); error != 0) {
        if (error == hostzone::RecordFile::same_file) {
            const std::string reason = std::string("same file as ") + hosts_path;
            return report(echo, records_path, reason.c_str());
        }
        return report_errno(echo, records_path, error);
    }

    hostzone::LineReader hosts(hosts_fd);
    hostzone::Writer records(records_file.fd(), false);
    hostzone::convert(hosts, records, echo);
    records.flush();
    close(hosts_fd);
    echo.flush();
    // On a failure the record file's destructor removes the new file.
    if (hosts.error() != 0)
        return report_errno(echo, hosts_path, hosts.error());
    if (records.error() != 0)
        return report_errno(echo, records_path, records.error());
    if (const int error = records_file.commit(); error != 0)
        return report_errno(echo, records_path, error);
    return 0;
}
