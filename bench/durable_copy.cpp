// The work that hostzone cannot skip, as the floor of its runs:
// durable_copy FROM TO [ECHO] copies FROM to a new file beside TO, syncs it,
// renames it over TO and syncs the directory, and copies ECHO (FROM when it
// is not given) to standard error as the echo. Each copy goes through one
// buffer, as hostzone's output does.
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

bool write_all(int fd, const char* p, std::size_t size) {
    for (std::size_t done = 0; done < size;) {
        const ssize_t n = write(fd, p + done, size - done);
        if (n < 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool copy(const char* path, int to) {
    const int from = open(path, O_RDONLY);
    if (from < 0)
        return false;
    static char buf[124 * 1024];
    ssize_t n = 0;
    while ((n = read(from, buf, sizeof buf)) > 0)
        if (!write_all(to, buf, static_cast<std::size_t>(n)))
            return false;
    close(from);
    return n == 0;
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: durable_copy from to [echo]\n");
        return 2;
    }
    const std::string to = argv[2];
    const std::string fresh = to + ".new";
    const int out = open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (out < 0 || !copy(argv[1], out) || fsync(out) != 0 || close(out) != 0)
        return 1;
    if (rename(fresh.c_str(), to.c_str()) != 0)
        return 1;
    const std::size_t slash = to.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : to.substr(0, slash + 1);
    const int d = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (d < 0 || fsync(d) != 0)
        return 1;
    close(d);
    return copy(argv[argc == 4 ? 3 : 1], STDERR_FILENO) ? 0 : 1;
}
