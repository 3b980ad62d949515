#include "hostzone.h"

#include <array>
#include <cstring>

namespace hostzone {

namespace {

// What the field scan needs to know of each byte. White space is that of the
// C locale: blank, tab, line feed, vertical tab, form feed, carriage return.
enum : unsigned char { ordinary = 0, space = 1, hash = 2, colon = 4, dot = 8 };
constexpr unsigned char field_end = space | hash;

constexpr std::array<unsigned char, 256> byte_class = [] {
    std::array<unsigned char, 256> t{};
    for (unsigned char c : {' ', '\t', '\n', '\v', '\f', '\r'})
        t[c] = space;
    t['#'] = hash;
    t[':'] = colon;
    t['.'] = dot;
    return t;
}();

unsigned char class_of(char c) {
    return byte_class[static_cast<unsigned char>(c)];
}

struct Field {
    std::string_view text;
    unsigned char has = 0; // colon and dot, if the field holds them
};

// Takes the next white-space separated field from [cursor, end), moving the
// cursor past it. A "#" ends the fields: the cursor then stays on it. The
// line feed after every line from the reader stops the field scan at the end,
// so only the skip over white space needs to test for it, and the four-byte
// steps may look into the reader's padding.
Field next_field(const char*& cursor, const char* end) {
    const char* p = cursor; // a local copy stays in a register

    while (p != end && class_of(*p) == space)
        ++p;
    const char* start = p;
    unsigned char has = 0;
    for (;;) {
        const unsigned char c = class_of(p[0]) | class_of(p[1]) | class_of(p[2]) | class_of(p[3]);
        if ((c & field_end) != 0)
            break;
        has |= c;
        p += 4;
    }
    for (unsigned char c = class_of(*p); (c & field_end) == 0; c = class_of(*++p))
        has |= c;
    cursor = p;
    return Field{std::string_view(start, static_cast<std::size_t>(p - start)), has};
}

char* append(char* p, std::string_view s) {
    return p + s.copy(p, s.size());
}

// Appends a field of a line from the reader. Fields are mostly short and
// are then copied with one fixed-size move: the reader's padding makes the
// read safe, and the writer's slack the write.
char* append_field(char* p, std::string_view s) {
    constexpr std::size_t most = 32;
    static_assert(LineReader::padding >= most && Writer::slack >= most);
    if (s.size() > most)
        return append(p, s);
    std::memcpy(p, s.data(), most);
    return p + s.size();
}

std::string_view without_final_dots(std::string_view name) {
    while (!name.empty() && name.back() == '.')
        name.remove_suffix(1);
    return name;
}

// Appends a name as an absolute domain name: with one final dot, which a
// name that ends in dots already has (more than one would be an empty label).
char* append_absolute(char* p, std::string_view name) {
    p = append_field(p, without_final_dots(name));
    *p++ = '.';
    return p;
}

void put_absolute(Writer& out, std::string_view name) {
    out.put(without_final_dots(name));
    out.put(".");
}

std::string_view address_type(const Field& address) {
    return (address.has & colon) != 0 ? "\tIN\tAAAA\t" : "\tIN\tA\t";
}

// Writes the records of a host with long fields a piece at a time, straight
// from the line, so that they take no memory of their own.
void put_long_records(Writer& out, std::string_view name, const Field& address,
                      std::string_view alias) {
    put_absolute(out, name);
    out.put(address_type(address));
    out.put(address.text);
    out.put("\n");
    if (!alias.empty()) {
        put_absolute(out, alias);
        out.put("\tIN\tCNAME\t");
        put_absolute(out, name);
        out.put("\n");
    }
}

// Writes the address record of a host and, when it has an alias, the alias
// record that points the alias at it.
void put_records(Writer& out, std::string_view name, const Field& address, std::string_view alias) {
    const std::size_t longest = 2 * name.size() + alias.size() + address.text.size() + 32;
    if (longest > Writer::room_limit) {
        put_long_records(out, name, address, alias);
        return;
    }
    char* p = out.room(longest);
    p = append_absolute(p, name);
    p = append(p, address_type(address));
    p = append_field(p, address.text);
    *p++ = '\n';
    if (!alias.empty()) {
        p = append_absolute(p, alias);
        p = append(p, "\tIN\tCNAME\t");
        p = append_absolute(p, name);
        *p++ = '\n';
    }
    out.commit(p);
}

void copy_line(std::string_view line, Writer& records, Writer& echo) {
    records.put(line);
    records.put("\n");
    echo.put(line);
    echo.end_line();
}

// Handles one line from the reader: writes what it turns into to records and
// then echoes the line.
void convert_line(std::string_view line, Writer& records, Writer& echo) {
    if (line.size() <= 2 || line.front() == '#') {
        copy_line(line, records, echo);
        return;
    }
    const char* p = line.data();
    const char* const end = p + line.size();
    const Field address = next_field(p, end);
    const Field first = next_field(p, end);
    const Field second = next_field(p, end);
    // A line that names no host is passed through like a comment.
    if (first.text.empty()) {
        copy_line(line, records, echo);
        return;
    }
    // The fields stop at a "#"; past the third one it is yet to be found.
    while (p != end && *p != '#')
        ++p;
    const std::string_view host(line.data(), static_cast<std::size_t>(p - line.data()));
    if (p != end) {
        records.put("#");
        records.put(std::string_view(p, static_cast<std::size_t>(end - p)));
        records.put("\n");
    }
    if (second.text.empty())
        put_records(records, first.text, address, {});
    else if ((first.has & dot) != 0)
        put_records(records, first.text, address, second.text);
    else
        put_records(records, second.text, address, first.text);
    echo.put(host);
    echo.end_line();
}

} // namespace

ConvertResult convert(LineReader& hosts, Writer& records, Writer& echo) {
    std::string_view line;
    while (records.error() == 0 && hosts.next(line))
        convert_line(line, records, echo);
    return ConvertResult{hosts.error(), records.error()};
}

} // namespace hostzone
