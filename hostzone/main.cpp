#include "hostzone.h"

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

} // namespace

// hostzone: convert a host table (address, name and optional second name per
// line) into domain name records: an address record for each host and an
// alias record for its second name. Comment lines and lines of at most two
// characters are copied through, and each line is echoed on standard error.
// Exits 0 on success, 1 when a file cannot be read or written, 2 on misuse.
int main(int argc, char* argv[]) {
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

    // The record file is emptied only once it is known not to be the host
    // table, which opening it with O_TRUNC would destroy.
    const int records_fd = open(records_path, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (records_fd < 0)
        return report_errno(echo, records_path, errno);
    struct stat records_st {};
    if (fstat(records_fd, &records_st) != 0)
        return report_errno(echo, records_path, errno);
    if (records_st.st_dev == hosts_st.st_dev && records_st.st_ino == hosts_st.st_ino) {
        const std::string reason = std::string("same file as ") + hosts_path;
        return report(echo, records_path, reason.c_str());
    }
    if (S_ISREG(records_st.st_mode) && ftruncate(records_fd, 0) != 0)
        return report_errno(echo, records_path, errno);

    hostzone::LineReader hosts(hosts_fd);
    hostzone::Writer records(records_fd, false);
    const hostzone::ConvertResult result = hostzone::convert(hosts, records, echo);
    records.flush();
    int record_error = records.error();
    if (close(records_fd) != 0 && record_error == 0)
        record_error = errno;
    close(hosts_fd);

    echo.flush();
    if (result.read_error != 0)
        return report_errno(echo, hosts_path, result.read_error);
    if (record_error != 0)
        return report_errno(echo, records_path, record_error);
    return 0;
}
