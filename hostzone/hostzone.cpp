#include "hostzone.h"

#include <array>

namespace hostzone {

namespace {

// What a field scan needs to know of a byte: whether it is white space (that
// of the C locale: blank, tab, line feed, vertical tab, form feed, carriage
// return) or the "#" that ends the fields.
enum ByteKind : unsigned char { other, space, hash };

constexpr std::array<ByteKind, 256> byte_kinds = [] {
    std::array<ByteKind, 256> kinds{};
    for (const unsigned char c : {' ', '\t', '\n', '\v', '\f', '\r'})
        kinds[c] = space;
    kinds['#'] = hash;
    return kinds;
}();

ByteKind kind_of(char c) {
    return byte_kinds[static_cast<unsigned char>(c)];
}

// Takes the next white-space separated field from the front of rest, which
// keeps what follows it. A "#" ends the fields: rest then begins with it.
std::string_view next_field(std::string_view& rest) {
    const char* p = rest.data();
    const char* const end = p + rest.size();
    while (p != end && kind_of(*p) == space)
        ++p;
    const char* const start = p;
    while (p != end && kind_of(*p) == other)
        ++p;
    rest = std::string_view(p, static_cast<std::size_t>(end - p));
    return std::string_view(start, static_cast<std::size_t>(p - start));
}

// Writes a name as an absolute domain name: with one final dot, which a name
// that ends in dots already has (more than one would be an empty label).
void put_absolute(Writer& out, std::string_view name) {
    while (!name.empty() && name.back() == '.')
        name.remove_suffix(1);
    out.put(name);
    out.put(".");
}

// Writes the address record of a host and, when it has an alias, the alias
// record that points the alias at it.
void put_records(Writer& out, std::string_view name, std::string_view address,
                 std::string_view alias) {
    put_absolute(out, name);
    out.put(address.find(':') != std::string_view::npos ? "\tIN\tAAAA\t" : "\tIN\tA\t");
    out.put(address);
    out.put("\n");
    if (!alias.empty()) {
        put_absolute(out, alias);
        out.put("\tIN\tCNAME\t");
        put_absolute(out, name);
        out.put("\n");
    }
}

void copy_line(std::string_view line, Writer& records, Writer& echo) {
    records.put(line);
    records.put("\n");
    echo.put(line);
    echo.end_line();
}

// Handles one line: writes what it turns into to records and then echoes
// the line, or for a host line the part of it before its comment.
void convert_line(std::string_view line, Writer& records, Writer& echo) {
    if (line.size() <= 2 || line.front() == '#') {
        copy_line(line, records, echo);
        return;
    }
    std::string_view rest = line;
    const std::string_view address = next_field(rest);
    const std::string_view first = next_field(rest);
    const std::string_view second = next_field(rest);
    // A line that names no host is passed through like a comment.
    if (first.empty()) {
        copy_line(line, records, echo);
        return;
    }
    // The fields stop at a "#"; past the third one it is yet to be found.
    const std::size_t hash = line.find('#', line.size() - rest.size());
    if (hash != std::string_view::npos) {
        records.put("#");
        records.put(line.substr(hash));
        records.put("\n");
    }
    if (second.empty())
        put_records(records, first, address, {});
    else if (first.find('.') != std::string_view::npos)
        put_records(records, first, address, second);
    else
        put_records(records, second, address, first);
    echo.put(line.substr(0, hash));
    echo.end_line();
}

} // namespace

void convert(LineReader& hosts, Writer& records, Writer& echo) {
    std::string_view line;
    while (records.error() == 0 && hosts.next(line))
        convert_line(line, records, echo);
}

} // namespace hostzone
