// hostzone's command line: the options and paths read, the files opened, the
// conversion or the check run, and its outcome made the exit status: 0 on
// success, 1 when a file fails or the check finds a problem, 2 on misuse.
#include "convert.h"
#include "network.h"
#include "record_file.h"
#include "serial.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <getopt.h>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// Running out of memory is reported for the file that the run writes, the
// table that it checks or the first zone file that it reads (hostzone until
// the arguments are read), once the destructors have removed the new files;
// with nothing allocated, escaped on a terminal. Returns the status, 1.
const char* out_of_memory_path = "hostzone";

int out_of_memory() {
    const auto put = [](std::string_view text) {
        std::fwrite(text.data(), 1, text.size(), stderr);
    };
    if (isatty(STDERR_FILENO) == 1)
        hostutils::for_each_escaped(out_of_memory_path, put);
    else
        put(out_of_memory_path);
    std::fprintf(stderr, ": %s\n", std::strerror(ENOMEM));
    return 1;
}

// Readies the process. Without the memory reserve nothing can be thrown, so
// running out ends the run, before it makes a file. /dev/null takes each closed
// standard descriptor, so that no file opened later becomes one: opened for the
// other direction and closed on exec, it is used as a closed one would be.
// The signals remove the new files. False after a report.
bool set_up_process(bool reserved) {
    if (!reserved)
        std::set_new_handler([] { std::_Exit(out_of_memory()); });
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
    bool help = false, version = false, check = false, loadable = false, serial = false;
    bool quiet = false, strict = false;
    const char* origin = nullptr;
    std::vector<const char*> reverse; // with networks, reverse[i] is for networks[i]
    std::vector<hostzone::Network> networks;
    std::span<char* const> paths;
    std::string misused; // on misuse, the arguments at fault
    std::string fault;   // and what is wrong: none for a wrong number of paths

    bool misuse(std::string_view arguments, std::string what) {
        misused = arguments;
        fault = std::move(what);
        return false;
    }
    bool echoes() const { return !check && !quiet && !serial; } // the banner and the echo
};

// Adds the argument of a --reverse; returns what is wrong with it, or nothing.
// It is NETWORK=FILE when the part before its first "=" ends in "/" and a
// number, as a network does: a mistyped network is then misuse, not a file.
std::string add_reverse(Arguments& args, const char* argument) {
    const std::string_view text = argument;
    const std::size_t equals = text.find('='), slash = text.substr(0, equals).rfind('/');
    const bool names_network = equals != text.npos && slash != text.npos && slash + 1 < equals &&
                               text.find_first_not_of("0123456789", slash + 1) == equals;
    if (!args.reverse.empty() && names_network == args.networks.empty())
        return names_network ? "NETWORK=FILE beside a FILE for every network"
                             : "a FILE for every network beside NETWORK=FILE";
    if (!names_network) {
        args.reverse.assign(1, argument); // the last FILE given is the one written
        return {};
    }
    hostzone::Network network;
    if (std::string fault = hostzone::read_network(text.substr(0, equals), network); !fault.empty())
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
    return {};
}

// The options, each valued by its place from 1: the flags in the order of
// flags, then --origin and --reverse.
constexpr option long_options[] = {
    {"help", no_argument, nullptr, 1},          {"version", no_argument, nullptr, 2},
    {"check", no_argument, nullptr, 3},         {"loadable", no_argument, nullptr, 4},
    {"serial", no_argument, nullptr, 5},        {"quiet", no_argument, nullptr, 6},
    {"strict", no_argument, nullptr, 7},        {"origin", required_argument, nullptr, 8},
    {"reverse", required_argument, nullptr, 9}, {}};
constexpr bool Arguments::*flags[] = {&Arguments::help,     &Arguments::version, &Arguments::check,
                                      &Arguments::loadable, &Arguments::serial,  &Arguments::quiet,
                                      &Arguments::strict};
constexpr int origin_key = 8, reverse_key = 9;

// Reads the options, which come before the paths, and the paths. Only an
// argument that begins with "--" is an option ("-x" and "-" are paths), by its
// whole name: getopt_long's abbreviations are refused. Of --help, --version
// and a misused option, the first met decides. False on misuse.
bool scan_arguments(int argc, char* argv[], Arguments& args) {
    opterr = 0; // main reports the misuse
    while (optind < argc && std::string_view(argv[optind]).starts_with("--") &&
           std::string_view(argv[optind]) != "--") {
        const std::string_view word = argv[optind];
        const int at = optind;
        const int c = getopt_long(argc, argv, "+:", long_options, nullptr);
        const int key = c == '?' || c == ':' ? optopt : c; // 0: no option of that name
        if (key < 1 || word.substr(2, word.find('=') - 2) != long_options[key - 1].name)
            return args.misuse(word, "unknown option");
        if (c == '?' || c == ':')
            return args.misuse(word, c == '?' ? "takes no argument" : "needs an argument");
        if (c == origin_key) {
            args.origin = optarg;
        } else if (c == reverse_key) {
            if (std::string fault = add_reverse(args, optarg); !fault.empty())
                return args.misuse(
                    optind - at == 1 ? std::string(word) : std::string(word) + " " + optarg, fault);
        } else {
            args.*flags[c - 1] = true;
            if (args.help || args.version)
                return true;
        }
    }
    const bool ended = optind < argc && std::string_view(argv[optind]) == "--";
    args.paths =
        std::span<char* const>(argv, argc).subspan(std::min(optind + (ended ? 1 : 0), argc));
    for (const char* path : args.paths) // else an option would be taken for a path
        if (!ended && std::string_view(path).starts_with("--"))
            return args.misuse(path, "options come before the paths");
    if (args.serial && (args.check || args.quiet || args.loadable || args.strict ||
                        args.origin != nullptr || !args.reverse.empty()))
        return args.misuse("--serial", "takes no other option");
    if (args.check && (args.loadable || args.reverse.size() != args.networks.size()))
        return args.misuse("--check", "writes no file: no --loadable or --reverse FILE");
    return args.serial ? !args.paths.empty() : args.paths.size() == (args.check ? 1U : 2U);
}

void put_usage(hostzone::Writer& out, const char* program) {
    // Each form after the name it was called by, escaped on a terminal as any argument is.
    constexpr std::string_view forms = " [--quiet] [--loadable] [--strict] [--origin DOMAIN] "
                                       "[--reverse [NETWORK=]FILE]... input-hosts.net"
                                       " output-domain.txt\n"
                                       " --check [--quiet] [--strict] [--origin DOMAIN] [--reverse "
                                       "NETWORK=FILE]... input-hosts.net\n"
                                       " --serial ZONEFILE...\n --help\n --version\n";
    for (std::size_t at = 0, end = 0; at < forms.size(); at = end) {
        end = forms.find('\n', at) + 1;
        out.put(at == 0 ? "Usage: " : "       ");
        out.put_escaped(program);
        out.put(forms.substr(at, end - at));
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
        "                    going to the longest NETWORK that holds it; an IPv4 /25 to /32\n"
        "                    has owners relative to the zone its provider delegates\n"
        "  --check           report the problems of the host table; write no file, and with\n"
        "                    --reverse NETWORK=FILE check the PTR records' names\n"
        "  --quiet           write no banner and no echo, only the reports and failures\n"
        "  --strict          make every warning a problem, so that no file is replaced; a\n"
        "                    name with a final dot may be outside DOMAIN, and is not reported\n"
        "  --serial          raise the SOA serial of each ZONEFILE that includes a newer file:\n"
        "                    YYYYMMDDnn to today followed by 00 or to the next, any other by one\n"
        "  --help            write this usage\n"
        "  --version         write the version\n"
        "An option's argument is the next argument or follows it after \"=\": --origin=DOMAIN.\n");
}

// Reports a failure as "path: reason", escaped as the table's text is.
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

// Writes the usage or the version to standard output; false after a report.
bool inform(const char* program, bool help, hostzone::Writer& messages) {
    hostzone::Writer out(STDOUT_FILENO);
    if (help)
        put_usage(out, program);
    else
        out.put("hostzone (hostutils) " HOSTUTILS_VERSION "\n"
                "Copyright (c) 2026 The hostutils authors; ISC licence.\n");
    if (out.flush())
        return true;
    fail(messages, "hostzone: standard output", std::strerror(out.error()));
    return false;
}

// Reports misuse after the banner: what is wrong, if the usage alone does not
// tell it, then the usage. Returns the status, 2.
int report_misuse(const Arguments& args, const char* program, hostzone::Writer& messages) {
    if (!args.fault.empty())
        fail(messages, "hostzone: " + args.misused, args.fault);
    put_usage(messages, program);
    messages.put("\a");
    messages.flush();
    return 2;
}

// Converts the table, or with --check checks it: opens the table and the
// files to write, converts, writes the files out and, unless the check found
// a problem, puts them in place. On a failure their destructors remove the
// new files and leave the old ones. False after a report.
bool convert_table(const Arguments& args, std::string_view origin, hostzone::Writer& messages) {
    const char* hosts_path = args.paths[0];
    std::string error;
    struct stat hosts_st {};
    const int hosts_fd = hostzone::open_input(hosts_path, hosts_st, error);
    if (hosts_fd < 0) {
        fail(messages, hosts_path, error);
        return false;
    }
    // The record file, then the reverse files; none with --check.
    std::vector<std::string_view> paths(args.paths.begin() + 1, args.paths.end());
    if (!args.check)
        paths.insert(paths.end(), args.reverse.begin(), args.reverse.end());
    hostzone::OutputFiles outputs;
    const hostzone::Input hosts_file{hosts_st, hosts_path};
    std::vector<hostzone::Failure> failures;
    if (!outputs.open(paths, {&hosts_file, 1}, failures)) {
        fail(messages, failures);
        return false;
    }
    const hostzone::ZoneOptions options{.origin = origin,
                                        .loadable = args.loadable,
                                        .check = args.check || args.loadable,
                                        .strict = args.strict,
                                        .echo = args.echoes(),
                                        .reverse = !args.reverse.empty(),
                                        .networks = args.networks};
    hostzone::LineReader hosts(hosts_fd);
    const std::size_t problems = hostzone::convert(
        hosts, options, hostzone::Outputs{outputs.writers(), messages, hosts_path});
    close(hosts_fd);
    const bool written = outputs.flush(failures);
    messages.flush();
    // The first step's failure is reported: the table's, a write of an
    // output, the check's, whose problems are counted after their reports,
    // and last the outputs' taking their places.
    if (hosts.error() != 0)
        fail(messages, hosts_path, std::strerror(hosts.error()));
    else if (written && problems != 0)
        fail(messages, std::string("hostzone: ") + hosts_path,
             std::to_string(problems) + (problems == 1 ? " problem" : " problems") +
                 (args.check ? "" : ": no file replaced"));
    else if (written && (args.check || outputs.put_in_place(failures)))
        return true;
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
        std::optional<hostzone::SerialChange> raised;
        std::vector<hostzone::Failure> failures;
        if (!hostzone::raise_serial(zone_file, raised, failures)) {
            fail(messages, failures);
            none_failed = false;
        } else if (raised) {
            out.end_line_escaped(std::string(zone_file) + ": serial " +
                                 std::to_string(raised->from) + " -> " +
                                 std::to_string(raised->to));
        }
    }
    if (out.flush())
        return none_failed;
    fail(messages, "hostzone: standard output", std::strerror(out.error()));
    return false;
}

// Sets domain to the zone's domain without its final dots, as a name's are
// written; false after a report when it is no host name.
bool read_origin(const char* origin, std::string_view& domain, hostzone::Writer& messages) {
    if (const char* fault = hostzone::host_name_fault(origin)) {
        fail(messages, std::string("hostzone: --origin ") + origin, fault);
        return false;
    }
    domain = hostzone::without_final_dots(origin);
    return true;
}

} // namespace

int main(int argc, char* argv[]) try {
    const bool reserved = hostutils::keep_memory_reserve();
    if (!set_up_process(reserved))
        return 1;
    Arguments args;
    const bool understood = scan_arguments(argc, argv, args);
    if (understood && !args.help && !args.version)
        out_of_memory_path = args.paths[args.check || args.serial ? 0 : 1];
    if (!reserved)
        return out_of_memory();
    // On a terminal the echo comes line by line, and the table's text in it
    // and in the reports is escaped.
    const bool terminal = isatty(STDERR_FILENO) == 1;
    hostzone::Writer messages(STDERR_FILENO, terminal, terminal);
    const char* program = argc > 0 ? argv[0] : "hostzone";
    if (understood && (args.help || args.version))
        return inform(program, args.help, messages) ? 0 : 1;
    if (!understood || args.echoes())
        messages.end_line("hostzone: host table to domain name records");
    if (!understood)
        return report_misuse(args, program, messages);
    if (args.serial)
        return raise_serials(args.paths, messages) ? 0 : 1;
    std::string_view origin;
    if (args.origin != nullptr && !read_origin(args.origin, origin, messages))
        return 2;
    return convert_table(args, origin, messages) ? 0 : 1;
} catch (const std::bad_alloc&) {
    return out_of_memory();
}
