// hostzone: convert a host table (address, name and optional second name per
// line) into domain name records: an address record for each host and an
// alias record for its second name, and with --reverse an address to name
// record for each host. Other lines are copied through, and each line is
// echoed on standard error. With --check, report the problems of the table
// instead. Exits 0 on success, 1 when a file cannot be read or written or
// the check finds a problem, 2 on misuse.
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

int report_out_of_memory() {
    std::fprintf(stderr, "%s: %s\n", out_of_memory_path, std::strerror(ENOMEM));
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
    std::string argument;
    const char* fault = nullptr;
};

// Whether the argument of --reverse is NETWORK=FILE rather than a FILE: the
// part before its first "=" is made of what addresses and prefix lengths are
// made of (hexadecimal digits, ".", ":" and "/") and holds a "." or a ":",
// as a network does and a file name seldom does. A mistyped network is then
// misuse, not the name of a file.
bool names_network(std::string_view argument) {
    const std::size_t equals = argument.find('=');
    if (equals == std::string_view::npos)
        return false;
    const std::string_view before = argument.substr(0, equals);
    return before.find_first_of(".:") != std::string_view::npos &&
           before.find_first_not_of("0123456789abcdefABCDEF.:/") == std::string_view::npos;
}

// Adds the argument of a --reverse, which `named` names in a report.
bool add_reverse(Arguments& args, const char* argument, std::string named, Misuse& misuse) {
    const std::string_view text = argument;
    if (!names_network(text)) {
        if (!args.networks.empty()) {
            misuse = {std::move(named), "a FILE for every network beside NETWORK=FILE"};
            return false;
        }
        // As ever, the last FILE given is the one written.
        args.reverse.assign(1, argument);
        return true;
    }
    if (!args.reverse.empty() && args.networks.empty()) {
        misuse = {std::move(named), "NETWORK=FILE beside a FILE for every network"};
        return false;
    }
    const std::size_t equals = text.find('=');
    hostzone::Network network;
    if (const char* fault = hostzone::read_network(text.substr(0, equals), network)) {
        misuse = {std::move(named), fault};
        return false;
    }
    const char* file = argument + equals + 1;
    if (*file == '\0') {
        misuse = {std::move(named), "no FILE after NETWORK="};
        return false;
    }
    for (std::size_t i = 0; i < args.networks.size(); ++i) {
        const char* fault = hostzone::same_network(args.networks[i], network)
                                ? "NETWORK given twice"
                            : std::string_view(args.reverse[i]) == file ? "FILE given twice"
                                                                        : nullptr;
        if (fault != nullptr) {
            misuse = {std::move(named), fault};
            return false;
        }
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
            std::string named(word);
            if (equals == std::string_view::npos) {
                if (++i == argc) {
                    misuse = {argv[i - 1], "needs an argument"};
                    return false;
                }
                argument = argv[i];
                named.append(" ").append(argument);
            }
            if (option == "--origin")
                args.origin = argument;
            else if (!add_reverse(args, argument, std::move(named), misuse))
                return false;
            continue;
        }
        bool* flag = option == "--help"       ? &args.help
                     : option == "--version"  ? &args.version
                     : option == "--check"    ? &args.check
                     : option == "--loadable" ? &args.loadable
                     : option == "--serial"   ? &args.serial
                                              : nullptr;
        if (flag == nullptr || equals != std::string_view::npos) {
            misuse = {argv[i], flag == nullptr ? "unknown option" : "takes no argument"};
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
            misuse = {path, "options come before the paths"};
            return false;
        }
    }
    if (args.serial) {
        if (args.check || args.loadable || args.origin != nullptr || !args.reverse.empty()) {
            misuse = {"--serial", "takes no other option"};
            return false;
        }
        return !args.paths.empty();
    }
    if (args.check) {
        if (args.loadable || !args.reverse.empty()) {
            misuse = {"--check", "writes no file: no --loadable or --reverse"};
            return false;
        }
        return args.paths.size() == 1;
    }
    return args.paths.size() == 2;
}

void put_usage(hostzone::Writer& out, const char* program) {
    constexpr std::string_view conversion =
        " [--loadable] [--origin DOMAIN] [--reverse [NETWORK=]FILE]..."
        " input-hosts.net output-domain.txt\n";
    const std::string_view forms[] = {conversion, " --check [--origin DOMAIN] input-hosts.net\n",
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
        "  --check           report the problems of the host table; write no file\n"
        "  --serial          raise the SOA serial of each ZONEFILE that includes a newer file:\n"
        "                    YYYYMMDDnn to today followed by 00 or to the next, any other by one\n"
        "  --help            write this usage\n"
        "  --version         write the version\n"
        "An option's argument is the next argument or follows it after \"=\": --origin=DOMAIN.\n");
}

// Reports a failure as "path: reason", after what messages holds. Returns
// the status, 1.
int fail(hostzone::Writer& messages, std::string_view path, std::string_view reason) {
    messages.flush();
    std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(path.size()), path.data(),
                 static_cast<int>(reason.size()), reason.data());
    return 1;
}

// Reports the failures that lines tells, each "path: reason".
int fail(hostzone::Writer& messages, std::string_view lines) {
    messages.flush();
    std::fprintf(stderr, "%.*s\n", static_cast<int>(lines.size()), lines.data());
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

int check_table(const char* hosts_path, std::string_view origin, hostzone::Writer& messages) {
    struct stat hosts_st {};
    const int hosts_fd = open_hosts(messages, hosts_path, hosts_st);
    if (hosts_fd < 0)
        return 1;
    hostzone::LineReader hosts(hosts_fd);
    const bool found = hostzone::check(hosts, origin, messages, hosts_path);
    close(hosts_fd);
    if (hosts.error() != 0)
        return fail(messages, hosts_path, hosts.error());
    messages.flush();
    return found ? 1 : 0;
}

// The steps of a conversion: open the table and the outputs, convert, finish
// the outputs, and put them in place unless the check found a problem. On a
// failure the outputs' destructors remove the new files. Returns the status.
int convert_table(const Arguments& args, const hostzone::ZoneOptions& options,
                  hostzone::Writer& messages) {
    const char* hosts_path = args.paths[0];
    struct stat hosts_st {};
    const int hosts_fd = open_hosts(messages, hosts_path, hosts_st);
    if (hosts_fd < 0)
        return 1;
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

    const bool found_problem = hostzone::convert(
        hosts, options, hostzone::Outputs{writers[0], writers.subspan(1), messages, hosts_path});
    close(hosts_fd);
    // The first failure of the conversion is reported: the table's read
    // error, then a write error of an output. On a problem of the check,
    // whose reports are written, as on a failure, the destructors remove the
    // new files and leave every old one as it was.
    const bool written = outputs.flush(error);
    messages.flush();
    if (hosts.error() != 0)
        return fail(messages, hosts_path, hosts.error());
    if (!written)
        return fail(messages, error);
    if (found_problem)
        return 1;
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
    memory_reserve = std::malloc(4096);
    if (memory_reserve == nullptr)
        return report_out_of_memory();
    std::set_new_handler(give_back_memory);
    if (understood && (args.help || args.version)) {
        hostzone::Writer out(STDOUT_FILENO, false);
        if (args.help)
            put_usage(out, program);
        else
            out.put("hostzone (hostutils) " HOSTUTILS_VERSION "\n"
                    "Copyright (c) 2026 The hostutils authors; ISC licence.\n");
        return out.flush() ? 0 : fail(out, "hostzone: standard output", out.error());
    }

    // On a terminal the echo comes line by line, and the table's text in it
    // and in the reports is escaped.
    const bool terminal = isatty(STDERR_FILENO) == 1;
    hostzone::Writer messages(STDERR_FILENO, terminal, terminal);
    if (!understood || !(args.check || args.serial))
        messages.end_line("hostzone: host table to domain name records");
    if (!understood) {
        if (misuse.fault != nullptr)
            messages.put({"hostzone: ", misuse.argument, ": ", misuse.fault, "\n"});
        put_usage(messages, program);
        messages.put("\a");
        messages.flush();
        return 2;
    }
    hostzone::ZoneOptions options;
    options.loadable = args.loadable;
    options.networks = args.networks;
    if (args.origin != nullptr && !read_origin(args.origin, options.origin, messages))
        return 2;
    if (args.serial)
        return raise_serials(args.paths, messages);
    if (args.check)
        return check_table(args.paths[0], options.origin, messages);
    return convert_table(args, options, messages);
} catch (const std::bad_alloc&) {
    return report_out_of_memory();
}
