// The user listing as one would write it with stdio, to compare instruction
// counts with: seenlist_stdio [-v] FILE [name ...]. It writes what seenlist
// writes for the generated inputs (no control characters, no odd times).
// seenlist_stdio --floor FILE does only the work that no listing can skip,
// to compare start-up times with: it converts the time of each line to local
// time and writes nothing.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

static void put_settings(const char* s) {
    const std::size_t n = std::strlen(s);
    for (std::size_t i = 0; i < n; ++i) {
        switch (s[i]) {
        case 'A':
            std::fputs(" AreaPrompt", stdout);
            break;
        case 'N':
            std::fputs(" NetromPrompt", stdout);
            break;
        case 'P':
            std::fputs(" LineMode", stdout);
            break;
        case 'R':
            std::fputs(" ReplyTo", stdout);
            break;
        case 'X':
            std::fputs(" Xpert", stdout);
            break;
        case 'C':
            if (i + 1 == n)
                return;
            if (s[i + 1] == 'T')
                std::fputs(" via_Telnet", stdout);
            else if (s[i + 1] == 'N')
                std::fputs(" via_NetRom", stdout);
            else if (s[i + 1] == 'A')
                std::fputs(" via_AX.25", stdout);
            ++i;
            break;
        case 'M': {
            const long long v = std::strtoll(s + i + 1, nullptr, 10);
            std::printf(" More=%d", static_cast<int>(v > 2147483647      ? 2147483647
                                                     : v < -2147483648LL ? -2147483648LL
                                                                         : v));
            if (i + 1 == n)
                return;
            ++i;
            break;
        }
        case '-': {
            if (i + 1 == n)
                return;
            const char* space = std::strchr(s + i + 1, ' ');
            const std::size_t end = space ? static_cast<std::size_t>(space - s) : n;
            const char letter = s[i + 1];
            const char* word = letter == 'h'   ? " Hbbs="
                               : letter == 'e' ? " ReplyTo="
                               : letter == 'n' ? " Name="
                                               : nullptr;
            if (word != nullptr && end > i + 2)
                std::printf("%s%.*s", word, static_cast<int>(end - i - 2), s + i + 2);
            i = end;
            break;
        }
        default:
            break;
        }
    }
}

// The time of the line from line to end: the digits after its first space.
static std::time_t time_of(const char* line, const char* end) {
    const char* p = static_cast<const char*>(std::memchr(line, ' ', end - line));
    std::time_t t = 0;
    while (p != nullptr && ++p < end && *p >= '0' && *p <= '9')
        t = t * 10 + (*p - '0');
    return t;
}

// Reads the file with read(2) and converts each line's time, nothing more.
static int times_only(const char* path) {
    const int fd = open(path, O_RDONLY);
    if (fd < 0)
        return 2;
    tzset();
    static char buf[1 << 16];
    std::size_t kept = 0; // the start of a line that the last read cut
    ssize_t n;
    int hours = 0;
    while ((n = read(fd, buf + kept, sizeof buf - kept)) > 0) {
        const char* end = buf + kept + n;
        const char* line = buf;
        while (const void* nl = std::memchr(line, '\n', end - line)) {
            const std::time_t t = time_of(line, static_cast<const char*>(nl));
            std::tm tm;
            if (localtime_r(&t, &tm) != nullptr)
                hours += tm.tm_hour;
            line = static_cast<const char*>(nl) + 1;
        }
        kept = end - line;
        std::memmove(buf, line, kept);
        if (kept == sizeof buf) // a line longer than the buffer counts as none
            kept = 0;
    }
    close(fd);
    return hours < 0;
}

int main(int argc, char* argv[]) {
    if (argc == 3 && std::strcmp(argv[1], "--floor") == 0)
        return times_only(argv[2]);
    int arg = 1;
    const bool verbose = arg < argc && std::strcmp(argv[arg], "-v") == 0;
    arg += verbose;
    if (arg >= argc)
        return 2;
    std::FILE* f = std::fopen(argv[arg++], "r");
    if (f == nullptr)
        return 2;
    char* line = nullptr;
    std::size_t size = 0;
    ssize_t len;
    long printed = 0;
    while ((len = getline(&line, &size, f)) > 0) {
        if (line[len - 1] == '\n')
            line[--len] = '\0';
        if (len > 0 && line[len - 1] == '\r')
            line[--len] = '\0';
        char* space = std::strchr(line, ' ');
        if (space == nullptr)
            continue;
        *space = '\0';
        bool selected = arg == argc;
        for (int i = arg; i < argc && !selected; ++i)
            selected = strcasecmp(line, argv[i]) == 0;
        if (!selected)
            continue;
        ++printed;
        const std::time_t t = std::strtoll(space + 1, nullptr, 10);
        const char* text = t == 0 ? "(never/disconnected)" : std::ctime(&t);
        if (text == nullptr)
            text = "(invalid time)";
        std::printf("%s\t%.*s", line, static_cast<int>(std::strcspn(text, "\n")), text);
        if (verbose)
            put_settings(space + 1);
        std::putchar('\n');
    }
    std::free(line);
    std::fclose(f);
    return printed > 0 ? 0 : 1;
}
