// The work that hostzone cannot skip, as the floor of its small runs:
// durable_copy FROM TO copies FROM to a new file beside TO, syncs it,
// renames it over TO and syncs the directory, and copies FROM to standard
// error as the echo.
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

bool write_all(int fd, const std::string& bytes) {
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: durable_copy from to\n");
        return 2;
    }
    const int from = open(argv[1], O_RDONLY);
    if (from < 0)
        return 1;
    std::string bytes;
    char buf[64 * 1024];
    for (ssize_t n; (n = read(from, buf, sizeof buf)) > 0;)
        bytes.append(buf, static_cast<std::size_t>(n));
    close(from);
    const std::string to = argv[2];
    const std::string fresh = to + ".new";
    const int out = open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (out < 0 || !write_all(out, bytes) || fsync(out) != 0 || close(out) != 0)
        return 1;
    if (rename(fresh.c_str(), to.c_str()) != 0)
        return 1;
    const std::size_t slash = to.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : to.substr(0, slash + 1);
    const int d = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (d < 0 || fsync(d) != 0)
        return 1;
    close(d);
    return write_all(STDERR_FILENO, bytes) ? 0 : 1;
}
