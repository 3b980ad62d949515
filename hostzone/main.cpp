// hostzone's command line: the options and paths read, the files opened, the
// conversion or the check run, and its outcome made the exit status: 0 on
// success, 1 when a file fails or the check finds a problem, 2 on misuse.
#include "hostzone.h"
#include "network.h"
#include "output.h"
#include "paths.h"
#include "serial.h"
#include "table.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Running out of memory is reported for the file that the run writes, the
// table that it checks or the first zone file that it reads, once the
// destructors have removed the new files.
const char* out_of_memory_path = "hostzone";

// Written with no buffer to allocate, and on a terminal with the path's
// control bytes and backslashes escaped as Writer::put_escaped() does.
void report_out_of_memory() {
    const bool terminal = isatty(STDERR_FILENO) == 1;
    for (const char* p = out_of_memory_path; *p != '\0'; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        const auto next = static_cast<unsigned char>(p[1]); // a C1 control's second byte
        if (terminal && c == '\\')
            std::fputs("\\\\", stderr);
        else if (terminal && c == 0xc2 && (next & 0xe0) == 0x80)
            std::fprintf(stderr, "\\xc2\\x%02x", static_cast<unsigned char>(*++p));
        else if (terminal && ((c < 0x20 && c != '\t') || c == 0x7f))
            std::fprintf(stderr, "\\x%02x", c);
        else
            std::fputc(c, stderr);
    }
    std::fprintf(stderr, ": %s\n", std::strerror(ENOMEM));
}

// Memory for the exception that reports running out: the runtime takes its
// own at start-up, and without it when memory was short already, the throw
// would abort. The first allocation that fails gives this back and retries.
void* memory_reserve = nullptr;

void give_back_memory() {
    std::free(memory_reserve);
    memory_reserve = nullptr;
    std::set_new_handler(nullptr);
}

// Readies the process before anything allocates: keeps memory aside, opens
// /dev/null on each standard descriptor that is closed, and has the signals
// remove the new files. False after a report.
bool set_up_process(int argc, char* argv[]) {
    memory_reserve = std::malloc(4096);
    if (memory_reserve == nullptr) {
        // In a command line of the right form, the last argument is the file
        // that the run writes, or the table that --check reads.
        if (argc > 1 && !std::string_view(argv[argc - 1]).starts_with("--"))
            out_of_memory_path = argv[argc - 1];
        report_out_of_memory();
        return false;
    }
    std::set_new_handler(give_back_memory);
    // /dev/null takes each closed standard descriptor (the lowest free one,
    // those below being open), so that no file opened later becomes one.
    // Opened for the other direction, using it fails as using a closed
    // descriptor would; closed on exec, it is not taken for one the caller gave.
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF &&
            open("/dev/null", (fd == STDIN_FILENO ? O_WRONLY : O_RDONLY) | O_CLOEXEC) < 0) {
            std::fprintf(stderr, "/dev/null: %s\n", std::strerror(errno));
            return false;
        }
    }
    hostzone::handle_signals();
    return true;
}

struct Arguments {
    bool help = false;
    bool version = false;
    bool check = false;
    bool loadable = false;
    bool serial = false;
    bool quiet = false;
    const char* origin = nullptr;
    // The reverse files; with networks, reverse[i] takes the records of
    // networks[i], and without, the one file takes them all.
    std::vector<const char*> reverse;
    std::vector<hostzone::Network> networks;
    std::span<char* const> paths; // the arguments after the options
};

// What is wrong with a command line, for the line before the usage: the
// arguments at fault and what is wrong with them. No fault is set for a wrong
// number of paths, which the usage alone tells.
struct Misuse {
    std::string arguments;
    const char* fault = nullptr;
};

// Adds the argument of a --reverse; returns what is wrong with it, or nullptr.
// It is NETWORK=FILE when the part before its first "=" ends in "/" and a
// number, as a network does: a mistyped network is then misuse, not the name
// of a file.
const char* add_reverse(Arguments& args, const char* argument) {
    const std::string_view text = argument;
    const std::size_t equals = text.find('=');
    const std::size_t slash = text.substr(0, equals).rfind('/');
    const bool names_network = equals != std::string_view::npos &&
                               slash != std::string_view::npos && slash + 1 < equals &&
                               text.find_first_not_of("0123456789", slash + 1) == equals;
    // Either every argument of --reverse is a NETWORK=FILE, or each is a FILE.
    if (!args.reverse.empty() && names_network == args.networks.empty())
        return names_network ? "NETWORK=FILE beside a FILE for every network"
                             : "a FILE for every network beside NETWORK=FILE";
    if (!names_network) {
        // As ever, the last FILE given is the one written.
        args.reverse.assign(1, argument);
        return nullptr;
    }
    hostzone::Network network;
    if (const char* fault = hostzone::read_network(text.substr(0, equals), network))
        return fault;
    const char* file = argument + equals + 1;
    if (*file == '\0')
        return "no FILE after NETWORK=";
    for (std::size_t i = 0; i < args.networks.size(); ++i) {
        if (hostzone::same_network(args.networks[i], network))
            return "NETWORK given twice";
        if (std::string_view(args.reverse[i]) == file)
            return "FILE given twice";
    }
    args.networks.push_back(network);
    args.reverse.push_back(file);
    return nullptr;
}

// Reads the options, which come before the paths, and the paths. An option's
// argument is the next argument, or follows the option after "=". Of
// --help, --version and a misused option, the first met decides. False on
// misuse, which is then described in `misuse`.
bool scan_arguments(int argc, char* argv[], Arguments& args, Misuse& misuse) {
    int i = 1;
    for (; i < argc && std::string_view(argv[i]).starts_with("--"); ++i) {
        const std::string_view word = argv[i];
        if (word == "--")
            break;
        const std::size_t equals = word.find('=');
        const std::string_view option = word.substr(0, equals);
        bool* flag = option == "--help"       ? &args.help
                     : option == "--version"  ? &args.version
                     : option == "--check"    ? &args.check
                     : option == "--loadable" ? &args.loadable
                     : option == "--serial"   ? &args.serial
                     : option == "--quiet"    ? &args.quiet
                                              : nullptr;
        if (flag != nullptr && equals == std::string_view::npos) {
            *flag = true;
            if (args.help || args.version)
                return true;
            continue;
        }
        misuse.arguments = word;
        if (option != "--origin" && option != "--reverse") {
            misuse.fault = flag == nullptr ? "unknown option" : "takes no argument";
            return false;
        }
        const char* argument = argv[i] + equals + 1;
        if (equals == std::string_view::npos) {
            if (++i == argc) {
                misuse.fault = "needs an argument";
                return false;
            }
            argument = argv[i];
            misuse.arguments.append(" ").append(argument);
        }
        if (option == "--origin")
            args.origin = argument;
        else
            misuse.fault = add_reverse(args, argument);
        if (misuse.fault != nullptr)
            return false;
    }
    const bool ended = i < argc && std::string_view(argv[i]) == "--";
    args.paths = std::span<char* const>(argv + i + (ended ? 1 : 0), argv + argc);
    // An option among the paths would otherwise be taken for a file name.
    for (const char* path : args.paths) {
        if (!ended && std::string_view(path).starts_with("--")) {
            misuse = {path, "options come before the paths"};
            return false;
        }
    }
    if (args.serial) {
        if (args.check || args.quiet || args.loadable || args.origin != nullptr ||
            !args.reverse.empty()) {
            misuse = {"--serial", "takes no other option"};
            return false;
        }
        return !args.paths.empty();
    }
    if (args.check) {
        if (args.loadable || args.reverse.size() != args.networks.size()) {
            misuse = {"--check", "writes no file: no --loadable or --reverse FILE"};
            return false;
        }
        return args.paths.size() == 1;
    }
    return args.paths.size() == 2;
}

void put_usage(hostzone::Writer& out, const char* program) {
    constexpr std::string_view conversion =
        " [--quiet] [--loadable] [--origin DOMAIN] [--reverse [NETWORK=]FILE]..."
        " input-hosts.net output-domain.txt\n";
    constexpr std::string_view check =
        " --check [--quiet] [--origin DOMAIN] [--reverse NETWORK=FILE]... input-hosts.net\n";
    for (const std::string_view form :
         {conversion, check, std::string_view(" --serial ZONEFILE...\n"),
          std::string_view(" --help\n"), std::string_view(" --version\n")}) {
        out.put(form == conversion ? "Usage: " : "       ");
        // The name it was called by is escaped on a terminal, as any argument is.
        out.put_escaped(program);
        out.put(form);
    }
    out.put(
        "  --loadable        write the lines that give no record as comments, and check the\n"
        "                    table as --check does: on a problem, report it and replace no file\n"
        "  --origin DOMAIN   complete names without a dot in DOMAIN, leave out others\n"
        "  --reverse FILE    also write an address to name (PTR) record to FILE for each host\n"
        "  --reverse NETWORK=FILE\n"
        "                    write to FILE the PTR records of the addresses in NETWORK, whose\n"
        "                    reverse zone is named by its octets or nibbles in reverse order:\n"
        "                    10.0.0.0/24 is 0.0.10.in-addr.arpa, 2001:db8:44::/48 is\n"
        "                    4.4.0.0.8.b.d.0.1.0.0.2.ip6.arpa; once for each zone, an address\n"
        "                    going to the longest NETWORK that holds it\n"
        "  --check           report the problems of the host table; write no file, and with\n"
        "                    --reverse NETWORK=FILE check the PTR records' names\n"
        "  --quiet           write no banner and no echo, only the reports and failures\n"
        "  --serial          raise the SOA serial of each ZONEFILE that includes a newer file:\n"
        "                    YYYYMMDDnn to today followed by 00 or to the next, any other by one\n"
        "  --help            write this usage\n"
        "  --version         write the version\n"
        "An option's argument is the next argument or follows it after \"=\": --origin=DOMAIN.\n");
}

// Writes the usage or the version to standard output; false after a report.
bool inform(const char* program, bool help) {
    hostzone::Writer out(STDOUT_FILENO, false);
    if (help)
        put_usage(out, program);
    else
        out.put("hostzone (hostutils) " HOSTUTILS_VERSION "\n"
                "Copyright (c) 2026 The hostutils authors; ISC licence.\n");
    if (out.flush())
        return true;
    std::fprintf(stderr, "hostzone: standard output: %s\n", std::strerror(out.error()));
    return false;
}

// Reports a failure as "path: reason" after what messages holds, escaped as
// the table's text is.
void fail(hostzone::Writer& messages, std::string_view path, std::string_view reason) {
    messages.put_escaped(path);
    messages.put(": ");
    messages.end_line_escaped(reason);
    messages.flush();
}

void fail(hostzone::Writer& messages, std::span<const hostzone::Failure> failures) {
    for (const hostzone::Failure& failure : failures)
        fail(messages, failure.path, failure.reason);
}

// Converts the table, or with --check checks it: opens the table and the
// files to write, converts, writes the files out and, unless the check found
// a problem, puts them in place. On a failure their destructors remove the
// new files and leave the old ones. False after a report.
bool convert_table(const Arguments& args, std::string_view origin, hostzone::Writer& messages) {
    const char* hosts_path = args.paths[0];
    int hosts_fd = -1;
    struct stat hosts_st {};
    hostzone::Failure failure;
    if (!hostzone::open_input(hosts_path, hosts_fd, hosts_st, failure)) {
        fail(messages, failure.path, failure.reason);
        return false;
    }
    // The record file, then the reverse files; none with --check.
    std::vector<std::string_view> paths(args.paths.begin() + 1, args.paths.end());
    if (!args.check)
        paths.insert(paths.end(), args.reverse.begin(), args.reverse.end());
    hostzone::OutputFiles outputs;
    const hostzone::Input hosts_file{hosts_st, hosts_path};
    std::vector<hostzone::Failure> failures;
    // With --loadable a descriptor or a FIFO gets the records only once the
    // table has passed the check.
    if (!outputs.open(paths, {&hosts_file, 1}, failures, args.loadable)) {
        fail(messages, failures);
        return false;
    }
    const hostzone::ZoneOptions options{.origin = origin,
                                        .loadable = args.loadable,
                                        .check = args.check || args.loadable,
                                        .echo = !args.check && !args.quiet,
                                        .reverse = !args.reverse.empty(),
                                        .networks = args.networks,
                                        .table_size = static_cast<std::size_t>(hosts_st.st_size)};
    hostzone::LineReader hosts(hosts_fd);
    const std::size_t problems = hostzone::convert(
        hosts, options, hostzone::Outputs{outputs.writers(), messages, hosts_path});
    close(hosts_fd);
    const bool written = outputs.flush(failures);
    messages.flush();
    // The first step's failure is reported: the table's, a write of an
    // output, the check's, whose problems are counted after their reports,
    // and last the outputs' taking their places, after the files rewritten
    // in place that were to be renamed.
    const bool placed = written && problems == 0 && hosts.error() == 0 &&
                        (args.check || outputs.put_in_place(failures));
    fail(messages, outputs.warnings());
    if (placed)
        return true;
    if (hosts.error() != 0)
        fail(messages, hosts_path, std::strerror(hosts.error()));
    else if (written && problems != 0)
        fail(messages, std::string("hostzone: ") + hosts_path,
             std::to_string(problems) + (problems == 1 ? " problem" : " problems") +
                 (args.check ? "" : ": no file replaced"));
    else
        fail(messages, failures);
    return false;
}

// Raises the serial of each zone file that needs it, saying so on standard
// output. False after a report when a zone file or the output failed.
bool raise_serials(std::span<char* const> zone_files, hostzone::Writer& messages) {
    hostzone::Writer out(STDOUT_FILENO, true, isatty(STDOUT_FILENO) == 1);
    bool none_failed = true;
    for (const char* zone_file : zone_files) {
        const hostzone::SerialChange change = hostzone::raise_serial(zone_file);
        if (change.from != change.to)
            out.end_line_escaped(std::string(zone_file) + ": serial " +
                                 std::to_string(change.from) + " -> " + std::to_string(change.to));
        if (!change.failures.empty()) {
            fail(messages, change.failures);
            none_failed = false;
        }
    }
    if (out.flush())
        return none_failed;
    fail(messages, "hostzone: standard output", std::strerror(out.error()));
    return false;
}

// Sets domain to the zone's domain without its final dot; false after a
// report when it is no host name.
bool read_origin(const char* origin, std::string_view& domain, hostzone::Writer& messages) {
    domain = origin;
    if (const char* fault = hostzone::host_name_fault(domain)) {
        fail(messages, std::string("hostzone: --origin ") + origin, fault);
        return false;
    }
    if (domain.back() == '.')
        domain.remove_suffix(1);
    return true;
}

} // namespace

int main(int argc, char* argv[]) try {
    if (!set_up_process(argc, argv))
        return 1;
    const char* program = argc > 0 ? argv[0] : "hostzone";
    Arguments args;
    Misuse misuse;
    const bool understood = scan_arguments(argc, argv, args, misuse);
    if (understood && (args.help || args.version))
        return inform(program, args.help) ? 0 : 1;
    if (understood)
        out_of_memory_path = args.paths[args.check || args.serial ? 0 : 1];

    // On a terminal the echo comes line by line, and the table's text in it
    // and in the reports is escaped.
    const bool terminal = isatty(STDERR_FILENO) == 1;
    hostzone::Writer messages(STDERR_FILENO, terminal, terminal);
    if (!understood || (!args.check && !args.quiet && !args.serial))
        messages.end_line("hostzone: host table to domain name records");
    if (!understood) {
        if (misuse.fault != nullptr) {
            messages.put("hostzone: ");
            messages.put_escaped(misuse.arguments);
            messages.put({": ", misuse.fault, "\n"});
        }
        put_usage(messages, program);
        messages.put("\a");
        messages.flush();
        return 2;
    }
    if (args.serial)
        return raise_serials(args.paths, messages) ? 0 : 1;
    std::string_view origin;
    if (args.origin != nullptr && !read_origin(args.origin, origin, messages))
        return 2;
    return convert_table(args, origin, messages) ? 0 : 1;
} catch (const std::bad_alloc&) {
    report_out_of_memory();
    return 1;
}
