// Fuzz target for the host table conversion and check: the first byte of the
// input chooses the options, the rest is the host table. Besides the
// sanitizers, it checks that every line is echoed once, in order, whole or
// cut at its first "#"; that every line of the record file is a host table
// line copied unchanged, a "##" comment, or a record of the form name, IN,
// type, value, separated by tabs, whose names end in one dot and which holds
// printable ASCII only; that with --loadable every line of both files is a
// comment that no carriage return ends early or such a record, so that they
// load; that when the check of --loadable passes, every name and address
// written is of letters, digits, hyphens, dots and colons only, so that none
// can be read as more than a record; that the reverse file holds PTR records
// only; and that with networks each reverse file holds those of its network
// only.
#include "check.h"
#include "convert.h"
#include "network.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

using fuzz::check;
using fuzz::contents;
using fuzz::memory_file;
using fuzz::split_lines;

namespace {

bool absolute_name(std::string_view name) {
    if (name.empty() || name.back() != '.')
        return false;
    return name == "." || name.substr(name.size() - 2) != "..";
}

// Whether a record holds only printable ASCII and its tabs, as a name or an
// address escaped for a master file does.
bool printable(std::string_view line) {
    for (const char c : line)
        if (c != '\t' && (c < '!' || c > '~'))
            return false;
    return true;
}

bool is_record(std::string_view line) {
    if (!printable(line))
        return false;
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab - start));
        if (tab == std::string_view::npos)
            break;
        start = tab + 1;
    }
    if (fields.size() != 4 || !absolute_name(fields[0]) || fields[1] != "IN" || fields[3].empty())
        return false;
    if (fields[2] == "CNAME" || fields[2] == "PTR")
        return absolute_name(fields[3]);
    return fields[2] == "A" || fields[2] == "AAAA";
}

bool ends_with_label(std::string_view name, std::string_view zone) {
    return name.size() > zone.size() + 1 &&
           name.substr(name.size() - zone.size() - 2) == std::string(".") + std::string(zone) + ".";
}

// Converts the table again with a reverse file for each of three networks,
// one nested in another, and checks that each file holds the PTR records of
// its own network only, and none of a longer network that holds them.
void check_networks(int hosts_fd, hostzone::ZoneOptions options) {
    std::vector<hostzone::Network> networks(3);
    check(hostzone::read_network("10.0.0.0/8", networks[0]).empty());
    check(hostzone::read_network("10.0.0.0/24", networks[1]).empty());
    check(hostzone::read_network("2001:db8::/32", networks[2]).empty());
    options.networks = networks;
    options.reverse = true;
    check(lseek(hosts_fd, 0, SEEK_SET) == 0);
    hostzone::LineReader reader(hosts_fd);
    std::vector<int> fds;
    std::vector<hostzone::Writer> writers; // the record file's first
    writers.reserve(1 + networks.size());
    for (std::size_t i = 0; i < networks.size(); ++i) {
        fds.push_back(memory_file({}));
        writers.emplace_back(fds.back(), false);
    }
    const int records_fd = memory_file({});
    const int messages_fd = memory_file({});
    writers.insert(writers.begin(), hostzone::Writer(records_fd, false));
    hostzone::Writer messages(messages_fd, false);
    hostzone::convert(reader, options, hostzone::Outputs{writers, messages, "hosts"});
    check(reader.error() == 0 && writers[0].flush() && messages.flush());
    close(records_fd);
    close(messages_fd);
    for (std::size_t i = 0; i < networks.size(); ++i) {
        check(writers[i + 1].flush());
        const std::string text = contents(fds[i]);
        close(fds[i]);
        const std::vector<std::string_view> lines = split_lines(text);
        for (std::size_t k = 0; k < lines.size(); ++k) {
            if (options.loadable && k == 0) {
                check(lines[k] == "; " + hostzone::zone_name(networks[i]) +
                                      ": the PTR records of hosts in " +
                                      hostzone::network_text(networks[i]));
                continue;
            }
            check(is_record(lines[k]) && lines[k].find("\tIN\tPTR\t") != std::string_view::npos);
            const std::string_view owner = lines[k].substr(0, lines[k].find('\t'));
            check(ends_with_label(owner, hostzone::zone_name(networks[i])));
            for (const hostzone::Network& other : networks)
                check(other.length <= networks[i].length ||
                      !ends_with_label(owner, hostzone::zone_name(other)));
        }
    }
}

// Whether the line holds no byte that the master-file format reads as more
// than a name or an address.
bool plain(std::string_view line) {
    for (const char c : line) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!letter && !(c >= '0' && c <= '9') && c != '-' && c != '.' && c != ':' && c != '\t')
            return false;
    }
    return true;
}

// The table of an input: with long_names (an eighth of the inputs, since
// each such name slows the run), each line that begins with "!" is
// a host whose name is the rest of the line repeated past a MiB, so that
// names of any length meet the check and the conversion among other lines.
std::string table_of(std::string_view input, bool long_names) {
    if (!long_names)
        return std::string(input);
    std::string table;
    for (const std::string_view line : split_lines(input)) {
        if (!line.starts_with("!") || line.size() < 2) {
            table.append(line).append("\n");
            continue;
        }
        table.append("10.0.0.1\t");
        for (const std::size_t start = table.size(); table.size() - start < (std::size_t{1} << 20);)
            table.append(line.substr(1));
        table.append("\n");
    }
    return table;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const bool loadable = (data[0] & 1) != 0;
    const bool origin = (data[0] & 2) != 0;
    const bool reverse = (data[0] & 4) != 0;
    const std::string table =
        table_of(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1),
                 (data[0] & 0x70) == 0x70);
    const std::string_view input = table;
    const int hosts_fd = memory_file(input);
    const int records_fd = memory_file({});
    const int reverse_fd = memory_file({});
    const int messages_fd = memory_file({});
    hostzone::LineReader reader(hosts_fd);
    std::vector<hostzone::Writer> writers; // the record file, and the reverse file
    writers.emplace_back(records_fd, false);
    if (reverse)
        writers.emplace_back(reverse_fd, false);
    hostzone::Writer messages_writer(messages_fd, false);
    hostzone::ZoneOptions options;
    options.loadable = loadable;
    options.check = loadable;
    options.reverse = reverse;
    options.origin = origin ? "example.net" : "";
    const bool found_problem =
        hostzone::convert(reader, options, hostzone::Outputs{writers, messages_writer, "hosts"}) !=
        0;
    check(reader.error() == 0 && messages_writer.flush());
    for (hostzone::Writer& writer : writers)
        check(writer.flush());
    const std::string records = contents(records_fd);
    const std::string reversed = contents(reverse_fd);
    const std::string messages = contents(messages_fd);
    close(records_fd);
    close(reverse_fd);
    close(messages_fd);

    if ((data[0] & 8) != 0)
        check_networks(hosts_fd, options);

    // The check alone, as --check runs it, finds what the check of --loadable
    // found.
    check(lseek(hosts_fd, 0, SEEK_SET) == 0);
    hostzone::LineReader again(hosts_fd);
    const int check_fd = memory_file({});
    hostzone::Writer check_writer(check_fd, false);
    hostzone::ZoneOptions check_options = options;
    check_options.check = true;
    check_options.echo = false;
    const std::size_t check_problems =
        hostzone::convert(again, check_options, hostzone::Outputs{{}, check_writer, "hosts"});
    check(again.error() == 0 && check_writer.flush());
    check(!loadable || (check_problems != 0) == found_problem);
    close(check_fd);
    close(hosts_fd);

    const std::vector<std::string_view> lines = split_lines(input);
    // The reports of records left out and of the check of --loadable come
    // between the lines echoed.
    if (!origin && !reverse && !loadable) {
        const std::vector<std::string_view> echoed = split_lines(messages);
        check(messages.empty() || messages.back() == '\n');
        check(echoed.size() == lines.size());
        for (std::size_t i = 0; i < lines.size(); ++i)
            check(echoed[i] == lines[i] || echoed[i] == lines[i].substr(0, lines[i].find('#')));
    }

    check(records.empty() || records.back() == '\n');
    std::size_t next = 0; // copied lines come in the order of the host table
    for (std::string_view r : split_lines(records)) {
        if (loadable) {
            // A carriage return could end a comment for some readers.
            check((r.front() == ';' &&
                   r.substr(0, r.size() - 1).find('\r') == std::string_view::npos) ||
                  is_record(r));
            check(found_problem || r.front() == ';' || plain(r));
            continue;
        }
        if (r.substr(0, 2) == "##" || is_record(r))
            continue;
        while (next < lines.size() && lines[next] != r)
            ++next;
        check(next < lines.size());
        ++next;
    }
    const std::vector<std::string_view> ptrs = split_lines(reversed);
    for (std::size_t i = 0; i < ptrs.size(); ++i)
        check((loadable && i == 0 && ptrs[i].front() == ';') ||
              (is_record(ptrs[i]) && ptrs[i].find("\tIN\tPTR\t") != std::string_view::npos &&
               (!loadable || found_problem || plain(ptrs[i]))));
    return 0;
}
