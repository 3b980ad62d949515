// hostzone's command line: the options and paths read, the files opened, the
// conversion or the check run, and its outcome made the exit status: 0 on
// success, 1 when a file fails or the check finds a problem, 2 on misuse.
#include "convert.h"
#include "network.h"
#include "output.h"
#include "paths.h"
#include "serial.h"
#include "update.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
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

// Each "%" stands for the name the program was called by, escaped as an argument is.
constexpr std::string_view usage =
    "Usage: % [--quiet] [--loadable] [--strict] [--origin DOMAIN] [--reverse [NETWORK=]FILE]... "
    "[--zone ZONEFILE]... [--plan] [--force] input-hosts.net output-domain.txt\n"
    "       % --check [--quiet] [--strict] [--origin DOMAIN] [--reverse NETWORK=FILE]... "
    "input-hosts.net\n"
    "       % --serial ZONEFILE...\n"
    "       % --help\n"
    "       % --version\n"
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
    "  --zone ZONEFILE   raise the SOA serial of ZONEFILE when the records of a file that\n"
    "                    it includes change, in place together with the records\n"
    "  --plan            write no file: show the records that the run would remove and add\n"
    "                    and the serials that it would raise\n"
    "  --force           with --loadable, replace an output that would lose more than\n"
    "                    30 in 100 of its records, at least 10\n"
    "  --serial          raise the SOA serial of each ZONEFILE: YYYYMMDDnn to today\n"
    "                    followed by 00 or to the next, any other by one\n"
    "  --help            write this usage\n"
    "  --version         write the version\n"
    "An option's argument is the next argument or follows it after \"=\": --origin=DOMAIN.\n";

// Running out of memory is reported with nothing allocated, naming the file
// that the run writes, the table that it checks or the first zone file.
const char* out_of_memory_path = "hostzone"; // until the arguments are read

int out_of_memory() {
    const auto put = [](std::string_view s) { std::fwrite(s.data(), 1, s.size(), stderr); };
    if (isatty(STDERR_FILENO) == 1)
        hostutils::for_each_escaped(out_of_memory_path, put);
    else
        put(out_of_memory_path);
    std::fprintf(stderr, ": %s\n", std::strerror(ENOMEM));
    return 1;
}

// Each closed standard descriptor takes /dev/null, opened for the other
// direction, so that no file opened later becomes one. False after a report.
bool set_up_process() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF &&
            open("/dev/null", (fd == STDIN_FILENO ? O_WRONLY : O_RDONLY) | O_CLOEXEC) < 0) {
            std::fprintf(stderr, "/dev/null: %s\n", std::strerror(errno));
            return false;
        }
    }
    hostzone::handle_signals(); // so that a signal removes the new files
    return true;
}

struct Arguments {
    bool help = false, version = false, check = false, loadable = false, serial = false;
    bool quiet = false, plan = false, force = false, strict = false;
    const char* origin = nullptr;
    std::vector<const char*> zones;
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

// The options that take no argument. A scan of whole names reads the options:
// getopt_long takes abbreviations, and refusing them costs more than the scan.
using Flag = std::pair<std::string_view, bool Arguments::*>;
constexpr Flag flags[] = {{"help", &Arguments::help},     {"version", &Arguments::version},
                          {"check", &Arguments::check},   {"loadable", &Arguments::loadable},
                          {"serial", &Arguments::serial}, {"quiet", &Arguments::quiet},
                          {"plan", &Arguments::plan},     {"force", &Arguments::force},
                          {"strict", &Arguments::strict}};

// Reads the options (the words before the paths that begin with "--") and the
// paths; false on misuse. Of --help, --version and misuse, the first met decides.
bool scan_arguments(int argc, char* argv[], Arguments& args) {
    int at = std::min(argc, 1);
    for (; at < argc && std::string_view(argv[at]).starts_with("--"); ++at) {
        const std::string_view word = argv[at];
        if (word == "--")
            break;
        const std::size_t equals = word.find('=');
        const std::string_view name = word.substr(2, equals - 2);
        if (name == "origin" || name == "reverse" || name == "zone") {
            const bool apart = equals == word.npos; // the argument is the next one
            if (apart && at + 1 == argc)
                return args.misuse(word, "needs an argument");
            const char* value = apart ? argv[++at] : argv[at] + equals + 1;
            if (name == "origin")
                args.origin = value;
            else if (name == "zone")
                args.zones.push_back(value);
            else if (std::string fault = add_reverse(args, value); !fault.empty())
                return args.misuse(apart ? std::string(word) + " " + value : std::string(word),
                                   fault);
            continue;
        }
        const Flag* flag = std::ranges::find(flags, name, &Flag::first);
        if (flag == std::end(flags))
            return args.misuse(word, "unknown option");
        if (equals != word.npos)
            return args.misuse(word, "takes no argument");
        args.*flag->second = true;
        if (args.help || args.version)
            return true;
    }
    const bool ended = at < argc && std::string_view(argv[at]) == "--";
    args.paths = std::span<char* const>(argv + at + (ended ? 1 : 0), argv + argc);
    for (const char* path : args.paths) // else an option would be taken for a path
        if (!ended && std::string_view(path).starts_with("--"))
            return args.misuse(path, "options come before the paths");
    if (args.serial &&
        (args.check || args.quiet || args.loadable || args.strict || args.origin != nullptr ||
         !args.reverse.empty() || !args.zones.empty() || args.plan || args.force))
        return args.misuse("--serial", "takes no other option");
    if (args.check && (args.loadable || args.reverse.size() != args.networks.size()))
        return args.misuse("--check", "writes no file: no --loadable or --reverse FILE");
    if (args.check && (!args.zones.empty() || args.plan || args.force))
        return args.misuse("--check", "writes no file: no --zone, --plan or --force");
    return args.serial ? !args.paths.empty() : args.paths.size() == (args.check ? 1U : 2U);
}

void put_usage(hostzone::Writer& out, const char* program) {
    std::size_t at = 0;
    for (std::size_t mark = usage.find('%'); mark != usage.npos; mark = usage.find('%', at)) {
        out.put(usage.substr(at, mark - at));
        out.put_escaped(program);
        at = mark + 1;
    }
    out.put(usage.substr(at));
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

// Writes out, then reports a failure of standard output; false after it.
bool put_out(hostzone::Writer& out, hostzone::Writer& messages) {
    if (out.flush())
        return true;
    fail(messages, "hostzone: standard output", std::strerror(out.error()));
    return false;
}

// Writes the usage or the version to standard output; false after a report.
bool inform(const char* program, bool help, hostzone::Writer& messages) {
    hostzone::Writer out(STDOUT_FILENO);
    if (help)
        put_usage(out, program);
    else
        out.put("hostzone (hostutils) " HOSTUTILS_VERSION "\n"
                "Copyright (c) 2026 The hostutils authors; ISC licence.\n");
    return put_out(out, messages);
}

// Reports misuse after the banner: what is wrong, if known, then the usage.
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
// a problem, puts them in place, after the zone files whose serials rise
// with their records; with --plan shows what would change instead. On a
// failure their destructors remove the new files and leave the old ones.
// False after a report.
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
    // With --loadable or --zone a descriptor or a FIFO gets the records only
    // once the run has found no problem.
    if (!outputs.open(paths, {&hosts_file, 1}, failures, args.loadable || !args.zones.empty(),
                      args.plan)) {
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
    std::size_t problems = hostzone::convert(
        hosts, options, hostzone::Outputs{outputs.writers(), messages, hosts_path});
    close(hosts_fd);
    bool written = outputs.flush(failures);
    messages.flush();
    // The outputs compared, for the zone files, the plan and the guard of --loadable.
    hostzone::Update update;
    std::vector<hostzone::Failure> found, warnings;
    if (written && hosts.error() == 0 && !args.check &&
        (args.plan || !args.zones.empty() || (args.loadable && !args.force)))
        written = update.prepare(outputs, args.zones, args.plan, args.loadable && !args.force,
                                 found, warnings, failures);
    fail(messages, warnings);
    fail(messages, found);
    problems += found.size();
    // Only a run that may write to it holds the memory of its buffer.
    const bool terminal = isatty(STDOUT_FILENO) == 1;
    std::optional<hostzone::Writer> out;
    if (args.plan || !args.zones.empty())
        out.emplace(STDOUT_FILENO, terminal, terminal);
    if (args.plan && written && problems == 0 && hosts.error() == 0) {
        const std::size_t files = update.plan(outputs, *out);
        out->end_line(files == 0 ? "hostzone: no file would change"
                                 : "hostzone: " + std::to_string(files) +
                                       (files == 1 ? " file" : " files") + " would change");
        return put_out(*out, messages);
    }
    // The first step's failure is reported: the table's, a write of an
    // output, the check's, whose problems are counted after their reports,
    // and last the outputs' taking their places, after the files rewritten
    // in place that were to be renamed.
    const bool placed = written && problems == 0 && hosts.error() == 0 && !args.plan &&
                        (args.check || update.put_in_place(outputs, {&hosts_file, 1}, failures));
    fail(messages, update.warnings());
    fail(messages, outputs.warnings());
    if (placed && out) {
        update.report_serials(*out);
        return put_out(*out, messages);
    }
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

// Raises the serial of each zone file, saying so on standard output. False
// after a report when a zone file or the output failed.
bool raise_serials(std::span<char* const> zone_files, hostzone::Writer& messages) {
    hostzone::Writer out(STDOUT_FILENO, true, isatty(STDOUT_FILENO) == 1);
    bool none_failed = true;
    for (const char* zone_file : zone_files) {
        std::vector<hostzone::Failure> failures;
        if (!hostzone::raise_serial(zone_file, out, failures)) {
            fail(messages, failures);
            none_failed = false;
        }
    }
    return put_out(out, messages) && none_failed;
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
    if (!reserved) // nothing can be thrown: running out ends the run, before it makes a file
        std::set_new_handler([] { std::_Exit(out_of_memory()); });
    if (!set_up_process())
        return 1;
    Arguments args;
    const bool understood = scan_arguments(argc, argv, args);
    if (understood && !args.help && !args.version)
        out_of_memory_path = args.paths[args.check || args.serial ? 0 : 1];
    if (!reserved)
        return out_of_memory();
    const bool terminal = isatty(STDERR_FILENO) == 1; // line by line, the table's text escaped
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
