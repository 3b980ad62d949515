// hostzone: convert a host table (address, name and optional second name per
// line) into domain name records: an address record for each host and an
// alias record for its second name, and with --reverse an address to name
// record for each host. Other lines are copied through, and each line is
// echoed on standard error, but with --quiet. With --check, report the
// problems of the table instead. Exits 0 on success, 1 when a file cannot be
// read or written or the check finds a problem, 2 on misuse.
#include "hostzone.h"
#include "network.h"
#include "record_file.h"
#include "serial.h"
#include "table.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// Running out of memory is reported as "PATH: Cannot allocate memory", for
// the file that the run writes, or for the table that it checks; the record
// files' destructors have removed the new files by then. (A line too long for
// memory is the table's read error, which the line reader reports.)
const char* out_of_memory_path = "hostzone";

// Written byte by byte, with no buffer to allocate, and on a terminal with
// the path's C0 control bytes (but tab), DEL and backslashes escaped as a
// writer escapes them.
int report_out_of_memory() {
    const bool terminal = isatty(STDERR_FILENO) == 1;
    for (const char* p = out_of_memory_path; *p != '\0'; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (terminal && c == '\\')
            std::fputs("\\\\", stderr);
        else if (terminal && ((c < 0x20 && c != '\t') || c == 0x7f))
            std::fprintf(stderr, "\\x%02x", c);
        else
            std::fputc(c, stderr);
    }
    std::fprintf(stderr, ": %s\n", std::strerror(ENOMEM));
    return 1;
}

// Memory kept aside for the exception that reports running out. The
// runtime's own memory for exceptions is taken at start-up, and is missing
// when memory was short already; the throw would then abort the process. The
// first allocation that fails gives this back, and is tried again before it
// throws.
void* memory_reserve = nullptr;

void give_back_memory() {
    std::free(memory_reserve);
    memory_reserve = nullptr;
    std::set_new_handler(nullptr);
}

// Opens /dev/null on each of the standard descriptors that is closed, so that
// no file opened later becomes one of them. It is opened for the other
// direction, so that using it fails as using a closed descriptor would, and
// closed on exec, so that it is not taken for a descriptor the caller gave.
// Returns 0, or the error number when /dev/null cannot be opened.
int fill_standard_descriptors() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lowest free descriptor is fd, since those below it are open.
        if (open("/dev/null", (fd == STDIN_FILENO ? O_WRONLY : O_RDONLY) | O_CLOEXEC) < 0)
            return errno;
    }
    return 0;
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

// What is wrong with a command line, for the line before the usage: an
// argument and what is wrong with it. Neither is set for a wrong number of
// paths, which the usage alone tells.
struct Misuse {
    std::string_view argument;
    std::string_view separate; // the option's argument, when it is the next one
    const char* fault = nullptr;
};

// Whether the argument of --reverse is NETWORK=FILE rather than a FILE: the
// part before its first "=" ends in "/" and a number, as a network does. A
// mistyped network is then misuse, not the name of a file.
bool names_network(std::string_view argument) {
    const std::string_view before = argument.substr(0, argument.find('='));
    const std::size_t slash = before.rfind('/');
    return before.size() != argument.size() && slash != std::string_view::npos &&
           slash + 1 < before.size() &&
           std::all_of(before.begin() + static_cast<std::ptrdiff_t>(slash) + 1, before.end(),
                       [](char c) { return c >= '0' && c <= '9'; });
}

// Adds the argument of a --reverse; on misuse sets misuse.fault, the caller
// having set what it names.
bool add_reverse(Arguments& args, const char* argument, Misuse& misuse) {
    const std::string_view text = argument;
    if (!names_network(text)) {
        if (!args.networks.empty()) {
            misuse.fault = "a FILE for every network beside NETWORK=FILE";
            return false;
        }
        // As ever, the last FILE given is the one written.
        args.reverse.assign(1, argument);
        return true;
    }
    if (!args.reverse.empty() && args.networks.empty()) {
        misuse.fault = "NETWORK=FILE beside a FILE for every network";
        return false;
    }
    const std::size_t equals = text.find('=');
    hostzone::Network network;
    misuse.fault = hostzone::read_network(text.substr(0, equals), network);
    if (misuse.fault != nullptr)
        return false;
    const char* file = argument + equals + 1;
    if (*file == '\0') {
        misuse.fault = "no FILE after NETWORK=";
        return false;
    }
    for (std::size_t i = 0; i < args.networks.size(); ++i) {
        misuse.fault = hostzone::same_network(args.networks[i], network) ? "NETWORK given twice"
                       : std::string_view(args.reverse[i]) == file       ? "FILE given twice"
                                                                         : nullptr;
        if (misuse.fault != nullptr)
            return false;
    }
    args.networks.push_back(network);
    args.reverse.push_back(file);
    return true;
}

// Reads the options, which come before the paths, and the paths. An option's
// argument is the next argument, or follows the option after "=". Of
// --help, --version and a misused option, the first met decides. False on
// misuse, which is then described in `misuse`.
bool scan_arguments(int argc, char* argv[], Arguments& args, Misuse& misuse) {
    int i = 1;
    for (; i < argc; ++i) {
        const std::string_view word = argv[i];
        if (word.substr(0, 2) != "--")
            break;
        if (word == "--") {
            ++i;
            break;
        }
        const std::size_t equals = word.find('=');
        const std::string_view option = word.substr(0, equals);
        if (option == "--origin" || option == "--reverse") {
            const char* argument = argv[i] + equals + 1;
            misuse = {word, {}, nullptr};
            if (equals == std::string_view::npos) {
                if (++i == argc) {
                    misuse.fault = "needs an argument";
                    return false;
                }
                argument = argv[i];
                misuse.separate = argument;
            }
            if (option == "--origin")
                args.origin = argument;
            else if (!add_reverse(args, argument, misuse))
                return false;
            continue;
        }
        bool* flag = option == "--help"       ? &args.help
                     : option == "--version"  ? &args.version
                     : option == "--check"    ? &args.check
                     : option == "--loadable" ? &args.loadable
                     : option == "--serial"   ? &args.serial
                     : option == "--quiet"    ? &args.quiet
                                              : nullptr;
        if (flag == nullptr || equals != std::string_view::npos) {
            misuse = {argv[i], {}, flag == nullptr ? "unknown option" : "takes no argument"};
            return false;
        }
        *flag = true;
        if (args.help || args.version)
            return true;
    }
    const bool ended = i > 1 && std::string_view(argv[i - 1]) == "--";
    args.paths = std::span<char* const>(argv + i, static_cast<std::size_t>(argc - i));
    // An option among the paths would otherwise be taken for a file name.
    for (const char* path : args.paths) {
        if (!ended && std::string_view(path).starts_with("--")) {
            misuse = {path, {}, "options come before the paths"};
            return false;
        }
    }
    if (args.serial) {
        if (args.check || args.quiet || args.loadable || args.origin != nullptr ||
            !args.reverse.empty()) {
            misuse = {"--serial", {}, "takes no other option"};
            return false;
        }
        return !args.paths.empty();
    }
    if (args.check) {
        if (args.loadable || args.reverse.size() != args.networks.size()) {
            misuse = {"--check", {}, "writes no file: no --loadable or --reverse FILE"};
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
    const std::string_view forms[] = {
        conversion,
        " --check [--quiet] [--origin DOMAIN] [--reverse NETWORK=FILE]... input-hosts.net\n",
        " --serial ZONEFILE...\n", " --help\n", " --version\n"};
    for (const std::string_view form : forms) {
        out.put(form == forms[0] ? "Usage: " : "       ");
        out.put(program);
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

// Ends the reports on a table that has problems with their count.
void report_problems(hostzone::Writer& messages, std::string_view hosts_path, std::size_t problems,
                     bool files) {
    messages.put("hostzone: ");
    messages.put_escaped(hosts_path);
    messages.put(": ");
    messages.put_decimal(problems);
    messages.put(problems == 1 ? " problem" : " problems");
    messages.end_line(files ? ": no file replaced" : "");
}

// Reports a failure as "path: reason", after what messages holds, the path
// escaped as the table's text is. Returns the status, 1.
int fail(hostzone::Writer& messages, std::string_view path, std::string_view reason) {
    messages.put_escaped(path);
    messages.put(": ");
    messages.end_line_escaped(reason);
    messages.flush();
    return 1;
}

// Reports the failures that lines tells, each "path: reason", escaped as
// the table's text is.
int fail(hostzone::Writer& messages, std::string_view lines) {
    for (std::string_view rest = lines; !rest.empty();) {
        const std::size_t end = std::min(rest.find('\n'), rest.size());
        messages.end_line_escaped(rest.substr(0, end));
        rest.remove_prefix(std::min(end + 1, rest.size()));
    }
    messages.flush();
    return 1;
}

int fail(hostzone::Writer& messages, const char* path, int error) {
    return fail(messages, path, std::strerror(error));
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

// Opens the host table; returns its descriptor, or -1 after a report.
int open_hosts(hostzone::Writer& messages, const char* path, struct stat& st) {
    std::string error;
    const int fd = hostzone::open_input(path, st, error);
    if (fd < 0)
        fail(messages, path, error);
    return fd;
}

int check_table(const char* hosts_path, hostzone::ZoneOptions options, hostzone::Writer& messages) {
    struct stat hosts_st {};
    const int hosts_fd = open_hosts(messages, hosts_path, hosts_st);
    if (hosts_fd < 0)
        return 1;
    options.table_size = static_cast<std::size_t>(hosts_st.st_size);
    hostzone::LineReader hosts(hosts_fd);
    const std::size_t problems =
        hostzone::convert(hosts, options, hostzone::Outputs{{}, messages, hosts_path});
    close(hosts_fd);
    if (hosts.error() != 0)
        return fail(messages, hosts_path, hosts.error());
    if (problems != 0)
        report_problems(messages, hosts_path, problems, false);
    messages.flush();
    return problems != 0 ? 1 : 0;
}

// The steps of a conversion: open the table and the outputs, convert, finish
// the outputs, and put them in place unless the check found a problem. On a
// failure the outputs' destructors remove the new files. Returns the status.
int convert_table(const Arguments& args, hostzone::ZoneOptions options,
                  hostzone::Writer& messages) {
    const char* hosts_path = args.paths[0];
    struct stat hosts_st {};
    const int hosts_fd = open_hosts(messages, hosts_path, hosts_st);
    if (hosts_fd < 0)
        return 1;
    options.table_size = static_cast<std::size_t>(hosts_st.st_size);
    hostzone::LineReader hosts(hosts_fd);
    // The record file first, then the reverse files.
    std::vector<std::string_view> paths{args.paths[1]};
    paths.insert(paths.end(), args.reverse.begin(), args.reverse.end());
    hostzone::OutputFiles outputs;
    std::string error;
    const hostzone::Input hosts_file{hosts_st, hosts_path};
    if (!outputs.open(paths, {&hosts_file, 1}, error))
        return fail(messages, error);
    const std::span<hostzone::Writer> writers = outputs.writers();

    const std::size_t problems =
        hostzone::convert(hosts, options, hostzone::Outputs{writers, messages, hosts_path});
    close(hosts_fd);
    // The first failure of the conversion is reported: the table's read
    // error, then a write error of an output. On a problem of the check,
    // whose reports are written and counted, as on a failure, the
    // destructors remove the new files and leave every old one as it was.
    const bool written = outputs.flush(error);
    messages.flush();
    if (hosts.error() != 0)
        return fail(messages, hosts_path, hosts.error());
    if (!written)
        return fail(messages, error);
    if (problems != 0) {
        report_problems(messages, hosts_path, problems, true);
        messages.flush();
        return 1;
    }
    return outputs.put_in_place(error) ? 0 : fail(messages, error);
}

// Raises the serial of each zone file that needs it, saying so on standard
// output. Returns the status: 1 when a zone file failed.
int raise_serials(std::span<char* const> zone_files, hostzone::Writer& messages) {
    hostzone::Writer out(STDOUT_FILENO, true, isatty(STDOUT_FILENO) == 1);
    int status = 0;
    for (const char* zone_file : zone_files) {
        const hostzone::SerialChange change = hostzone::raise_serial(zone_file);
        if (change.from != change.to)
            out.end_line_escaped(std::string(zone_file) + ": serial " +
                                 std::to_string(change.from) + " -> " + std::to_string(change.to));
        if (!change.error.empty()) {
            messages.end_line_escaped(change.error);
            messages.flush();
            status = 1;
        }
    }
    return out.flush() ? status : fail(messages, "hostzone: standard output", out.error());
}

} // namespace

int main(int argc, char* argv[]) try {
    // Before anything that allocates, the command line's scan too. Without
    // the reserve nothing can be had: the report names the last argument,
    // which in a command line of the right form is the file that the run
    // writes, or the table that --check reads.
    memory_reserve = std::malloc(4096);
    if (memory_reserve == nullptr) {
        if (argc > 1 && !std::string_view(argv[argc - 1]).starts_with("--"))
            out_of_memory_path = argv[argc - 1];
        return report_out_of_memory();
    }
    std::set_new_handler(give_back_memory);
    if (const int error = fill_standard_descriptors(); error != 0) {
        std::fprintf(stderr, "/dev/null: %s\n", std::strerror(error));
        return 1;
    }
    hostzone::handle_signals();
    const char* program = argc > 0 ? argv[0] : "hostzone";
    Arguments args;
    Misuse misuse;
    const bool understood = scan_arguments(argc, argv, args, misuse);
    if (understood && !args.help && !args.version)
        out_of_memory_path = args.paths[args.check || args.serial ? 0 : 1];
    if (understood && (args.help || args.version)) {
        hostzone::Writer out(STDOUT_FILENO, false);
        if (args.help)
            put_usage(out, program);
        else
            out.put("hostzone (hostutils) " HOSTUTILS_VERSION "\n"
                    "Copyright (c) 2026 The hostutils authors; ISC licence.\n");
        if (out.flush())
            return 0;
        hostzone::Writer messages(STDERR_FILENO, false);
        return fail(messages, "hostzone: standard output", out.error());
    }

    // On a terminal the echo comes line by line, and the table's text in it
    // and in the reports is escaped.
    const bool terminal = isatty(STDERR_FILENO) == 1;
    hostzone::Writer messages(STDERR_FILENO, terminal, terminal);
    if (!understood || (!args.check && !args.quiet && !args.serial))
        messages.end_line("hostzone: host table to domain name records");
    if (!understood) {
        if (misuse.fault != nullptr) {
            messages.put("hostzone: ");
            messages.put_escaped(misuse.argument);
            if (!misuse.separate.empty()) {
                messages.put(" ");
                messages.put_escaped(misuse.separate);
            }
            messages.put({": ", misuse.fault, "\n"});
        }
        put_usage(messages, program);
        messages.put("\a");
        messages.flush();
        return 2;
    }
    hostzone::ZoneOptions options;
    options.loadable = args.loadable;
    options.check = args.check || args.loadable;
    options.write = !args.check;
    options.echo = !args.check && !args.quiet;
    options.reverse = !args.reverse.empty();
    options.networks = args.networks;
    if (args.origin != nullptr && !read_origin(args.origin, options.origin, messages))
        return 2;
    if (args.serial)
        return raise_serials(args.paths, messages);
    if (args.check)
        return check_table(args.paths[0], options, messages);
    return convert_table(args, options, messages);
} catch (const std::bad_alloc&) {
    return report_out_of_memory();
}
