#include "hostzone.h"
#include "record_file.h"
#include "table.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The path named when the memory runs out.
const char* out_of_memory_path = "hostzone";

constexpr const char banner[] = "hostzone: host table to domain name records";

struct Arguments {
    bool help = false;
    bool version = false;
    bool check = false;
    bool loadable = false;
    const char* origin = nullptr;
    const char* reverse = nullptr;
    std::span<char* const> paths; // the arguments after the options
};

// What is wrong with a command line, for the line before the usage: an
// argument and what is wrong with it. Neither is set for a wrong number of
// paths, which the usage alone tells.
struct Misuse {
    const char* argument = nullptr;
    const char* fault = nullptr;
};

// Reads the options, which come before the paths, and the paths. False on
// misuse, which is then described in `misuse`.
bool scan_arguments(int argc, char* argv[], Arguments& args, Misuse& misuse) {
    int i = 1;
    for (; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.substr(0, 2) != "--")
            break;
        if (arg == "--") {
            ++i;
            break;
        }
        if (arg == "--help") {
            args.help = true;
        } else if (arg == "--version") {
            args.version = true;
        } else if (arg == "--check") {
            args.check = true;
        } else if (arg == "--loadable") {
            args.loadable = true;
        } else if (arg == "--origin" || arg == "--reverse") {
            if (++i == argc) {
                misuse = {argv[i - 1], "needs an argument"};
                return false;
            }
            (arg == "--origin" ? args.origin : args.reverse) = argv[i];
        } else {
            misuse = {argv[i], "unknown option"};
            return false;
        }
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
    if (args.help || args.version)
        return true;
    if (args.check) {
        if (args.loadable || args.reverse != nullptr) {
            misuse = {"--check", "writes no file: no --loadable or --reverse"};
            return false;
        }
        return args.paths.size() == 1;
    }
    return args.paths.size() == 2;
}

void put_usage(hostzone::Writer& out, const char* program) {
    const std::string_view forms[] = {
        " [--loadable] [--origin DOMAIN] [--reverse FILE] input-hosts.net output-domain.txt\n",
        " --check [--origin DOMAIN] input-hosts.net\n", " --help\n", " --version\n"};
    for (const std::string_view form : forms) {
        out.put(form == forms[0] ? "Usage: " : "       ");
        out.put(program);
        out.put(form);
    }
    out.put("  --loadable        write the lines that give no record as comments\n"
            "  --origin DOMAIN   complete names without a dot in DOMAIN, leave out others\n"
            "  --reverse FILE    also write an address to name (PTR) record to FILE for each host\n"
            "  --check           report the problems of the host table; write no file\n"
            "  --help            write this usage\n"
            "  --version         write the version\n");
}

int report(hostzone::Writer& messages, const char* path, const char* reason) {
    messages.flush();
    std::fprintf(stderr, "%s: %s\n", path, reason);
    return 1;
}

int report_errno(hostzone::Writer& messages, const char* path, int error) {
    return report(messages, path, std::strerror(error));
}

int report_same_file(hostzone::Writer& messages, const char* path, const char* other) {
    const std::string reason = std::string("same file as ") + other;
    return report(messages, path, reason.c_str());
}

// Sets domain to the zone's domain without its final dot; false after a
// report when it is no host name.
bool read_origin(const char* origin, std::string_view& domain, hostzone::Writer& messages) {
    domain = origin;
    if (const char* fault = hostzone::host_name_fault(domain)) {
        const std::string what = std::string("hostzone: --origin ") + origin;
        report(messages, what.c_str(), fault);
        return false;
    }
    if (domain.back() == '.')
        domain.remove_suffix(1);
    return true;
}

// Opens the host table; returns its descriptor, or -1 after a report.
int open_hosts(hostzone::Writer& messages, const char* path, struct stat& st) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    int error = fd < 0 ? errno : 0;
    if (error == 0 && fstat(fd, &st) != 0)
        error = errno;
    if (error == 0 && S_ISDIR(st.st_mode))
        error = EISDIR;
    if (error == 0)
        return fd;
    report_errno(messages, path, error);
    return -1;
}

// Opens a file for records that must not be any of the files `others`
// describes, whose paths are `other_paths`; returns 0, or 1 after a report.
int open_output(hostzone::Writer& messages, hostzone::RecordFile& file, const char* path,
                std::span<const struct stat> others, std::span<const char* const> other_paths) {
    const int error = file.open(path, others);
    if (error == 0)
        return 0;
    if (error == hostzone::RecordFile::same_file)
        return report_same_file(messages, path, other_paths[file.same_as()]);
    return report(messages, path, file.reason(error));
}

int check_table(const char* hosts_path, std::string_view origin, hostzone::Writer& messages) {
    struct stat hosts_st {};
    const int hosts_fd = open_hosts(messages, hosts_path, hosts_st);
    if (hosts_fd < 0)
        return 1;
    hostzone::LineReader hosts(hosts_fd);
    const bool found = hostzone::check(hosts, origin, messages, hosts_path);
    close(hosts_fd);
    messages.flush();
    if (hosts.error() != 0)
        return report_errno(messages, hosts_path, hosts.error());
    return found ? 1 : 0;
}

int convert_table(const Arguments& args, const hostzone::ZoneOptions& options,
                  hostzone::Writer& messages) {
    const char* hosts_path = args.paths[0];
    const char* records_path = args.paths[1];
    const char* reverse_path = args.reverse;
    struct stat hosts_st {};
    const int hosts_fd = open_hosts(messages, hosts_path, hosts_st);
    if (hosts_fd < 0)
        return 1;
    // On a failure the destructors remove the new files.
    hostzone::RecordFile records_file;
    hostzone::RecordFile reverse_file;
    // The reverse file must be neither the host table nor the record file,
    // also where the record file is yet to be made (same_as() is then past
    // the stats given).
    const char* const paths[] = {hosts_path, records_path, records_path};
    if (open_output(messages, records_file, records_path, {&hosts_st, 1}, paths) != 0)
        return 1;
    if (reverse_path != nullptr) {
        const struct stat others[] = {hosts_st, records_file.target()};
        if (open_output(messages, reverse_file, reverse_path, others, paths) != 0)
            return 1;
    }

    hostzone::LineReader hosts(hosts_fd);
    hostzone::Writer records(records_file.fd(), false);
    std::optional<hostzone::Writer> reverse;
    if (reverse_path != nullptr)
        reverse.emplace(reverse_file.fd(), false);
    const bool found_problem = hostzone::convert(
        hosts, options,
        hostzone::Outputs{records, reverse ? &*reverse : nullptr, messages, hosts_path});
    records.flush();
    if (reverse)
        reverse->flush();
    close(hosts_fd);
    messages.flush();
    if (hosts.error() != 0)
        return report_errno(messages, hosts_path, hosts.error());
    if (records.error() != 0)
        return report_errno(messages, records_path, records.error());
    if (reverse && reverse->error() != 0)
        return report_errno(messages, reverse_path, reverse->error());
    // The check's reports are written; the destructors remove the new files.
    if (found_problem)
        return 1;
    // Both files are on the disk before the record file takes its place, and
    // the reverse file follows it, so that a failure before the record
    // file's rename leaves both old files.
    if (const int error = records_file.sync(); error != 0)
        return report(messages, records_path, records_file.reason(error));
    if (reverse_path != nullptr) {
        if (const int error = reverse_file.sync(); error != 0)
            return report(messages, reverse_path, reverse_file.reason(error));
    }
    if (const int error = records_file.put_in_place(); error != 0)
        return report(messages, records_path, records_file.reason(error));
    if (reverse_path != nullptr) {
        if (const int error = reverse_file.put_in_place(); error != 0)
            return report(messages, reverse_path, reverse_file.reason(error));
    }
    return 0;
}

} // namespace

// hostzone: convert a host table (address, name and optional second name per
// line) into domain name records: an address record for each host and an
// alias record for its second name, and with --reverse an address to name
// record for each host. Other lines are copied through, and each line is
// echoed on standard error. With --check, report the problems of the table
// instead. Exits 0 on success, 1 when a file cannot be read or written or
// the check finds a problem, 2 on misuse.
int main(int argc, char* argv[]) try {
    if (const int error = hostzone::fill_standard_descriptors(); error != 0) {
        std::fprintf(stderr, "/dev/null: %s\n", std::strerror(error));
        return 1;
    }
    hostzone::handle_signals();
    const char* program = argc > 0 ? argv[0] : "hostzone";
    Arguments args;
    Misuse misuse;
    const bool understood = scan_arguments(argc, argv, args, misuse);
    // Running out of memory is reported for the file that the run writes, or
    // for the table that it checks.
    if (understood && !args.help && !args.version)
        out_of_memory_path = args.paths[args.check ? 0 : 1];
    hostzone::handle_memory_exhaustion(out_of_memory_path);
    if (understood && (args.help || args.version)) {
        hostzone::Writer out(STDOUT_FILENO, false);
        if (args.help)
            put_usage(out, program);
        else
            out.put("hostzone (hostutils) 1.0\n"
                    "Copyright (c) 2026 The hostutils authors; ISC licence.\n");
        return out.flush() ? 0 : report_errno(out, "standard output", out.error());
    }

    hostzone::Writer messages(STDERR_FILENO, isatty(STDERR_FILENO) == 1);
    if (!understood || !args.check) {
        messages.put(banner);
        messages.end_line();
    }
    if (!understood) {
        if (misuse.argument != nullptr) {
            messages.put("hostzone: ");
            messages.put(misuse.argument);
            messages.put(": ");
            messages.put(misuse.fault);
            messages.put("\n");
        }
        put_usage(messages, program);
        messages.put("\a");
        messages.flush();
        return 2;
    }
    hostzone::ZoneOptions options;
    options.loadable = args.loadable;
    if (args.origin != nullptr && !read_origin(args.origin, options.origin, messages))
        return 2;
    if (args.check)
        return check_table(args.paths[0], options.origin, messages);
    return convert_table(args, options, messages);
} catch (const std::bad_alloc&) {
    // The record files' destructors have removed the new files by now.
    std::fprintf(stderr, "%s: %s\n", out_of_memory_path, std::strerror(ENOMEM));
    return 1;
}
