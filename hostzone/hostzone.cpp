#include "hostzone.h"

namespace hostzone {

namespace {

bool is_c_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Takes the next white-space separated field off the front of text.
std::string_view next_field(std::string_view& text) {
    std::size_t i = 0;
    while (i < text.size() && is_c_space(text[i]))
        ++i;
    std::size_t j = i;
    while (j < text.size() && !is_c_space(text[j]))
        ++j;
    std::string_view field = text.substr(i, j - i);
    text.remove_prefix(j);
    return field;
}

// Writes a name as an absolute domain name: with a final dot, added only
// when the name does not end in one already.
void put_absolute(Writer& out, std::string_view name) {
    out.put(name);
    if (name.back() != '.')
        out.put(".");
}

void put_address_record(Writer& out, std::string_view name, std::string_view address) {
    put_absolute(out, name);
    out.put(address.find(':') == std::string_view::npos ? "\tIN\tA\t" : "\tIN\tAAAA\t");
    out.put(address);
    out.put("\n");
}

void put_alias_record(Writer& out, std::string_view alias, std::string_view canonical) {
    put_absolute(out, alias);
    out.put("\tIN\tCNAME\t");
    put_absolute(out, canonical);
    out.put("\n");
}

void copy_line(std::string_view line, Writer& records, Writer& echo) {
    records.put(line);
    records.put("\n");
    echo.put(line);
    echo.end_line();
}

} // namespace

void convert_line(std::string_view line, Writer& records, Writer& echo) {
    if (line.size() <= 2 || line.front() == '#') {
        copy_line(line, records, echo);
        return;
    }
    const std::size_t hash = line.find('#');
    const std::string_view host = line.substr(0, hash);
    std::string_view rest = host;
    const std::string_view address = next_field(rest);
    const std::string_view first = next_field(rest);
    const std::string_view second = next_field(rest);
    // A line that names no host is passed through like a comment.
    if (first.empty()) {
        copy_line(line, records, echo);
        return;
    }
    if (hash != std::string_view::npos) {
        records.put("#");
        records.put(line.substr(hash));
        records.put("\n");
    }
    if (second.empty()) {
        put_address_record(records, first, address);
    } else {
        const bool first_is_canonical = first.find('.') != std::string_view::npos;
        const std::string_view canonical = first_is_canonical ? first : second;
        const std::string_view alias = first_is_canonical ? second : first;
        put_address_record(records, canonical, address);
        put_alias_record(records, alias, canonical);
    }
    echo.put(host);
    echo.end_line();
}

ConvertResult convert(LineReader& hosts, Writer& records, Writer& echo) {
    std::string_view line;
    while (records.error() == 0 && hosts.next(line))
        convert_line(line, records, echo);
    return ConvertResult{hosts.error(), records.error()};
}

} // namespace hostzone
