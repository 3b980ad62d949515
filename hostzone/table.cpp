// The lines of a host table taken apart, and the rules for the names in them.
#include "table.h"

#include <algorithm>
#include <arpa/inet.h>
#include <string>

namespace hostzone {

namespace {

// What a field scan needs to know of a byte: whether it is white space (that
// of the C locale), the "#" that ends the fields, another byte that
// has_master_file_meaning() is true of, or none of these. The bytes are
// looked up in a table, for the conversion's speed goal.
enum ByteKind : unsigned char { other, space, hash, meaningful };

constexpr std::array<ByteKind, 256> byte_kinds = [] {
    std::array<ByteKind, 256> kinds{};
    for (std::size_t c = 0; c != kinds.size(); ++c)
        kinds[c] = c < ' ' || c >= 0x7f ? meaningful : other;
    for (const unsigned char c : {'(', ')', ';', '"', '\\'})
        kinds[c] = meaningful;
    for (const char c : white_space)
        kinds[static_cast<unsigned char>(c)] = space;
    kinds['#'] = hash;
    return kinds;
}();

ByteKind kind_of(char c) {
    return byte_kinds[static_cast<unsigned char>(c)];
}

bool is_label_byte(char c) {
    return (lower(c) >= 'a' && lower(c) <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

} // namespace

bool has_master_file_meaning(char c) {
    return kind_of(c) == space || kind_of(c) == meaningful;
}

HostLine take_apart(std::string_view line) {
    HostLine h;
    if (line.size() <= 2 || line.front() == '#')
        return h;
    if (line.back() == '\r')
        line.remove_suffix(1);
    // One pass over the line finds its fields and the "#" that ends them;
    // the comment after it is not looked at.
    std::string_view* const fields[] = {&h.address, &h.first, &h.second, &h.further};
    std::size_t count = 0;
    const char* p = line.data();
    const char* const end = p + line.size();
    for (;;) {
        p = std::find_if(p, end, [](char c) { return kind_of(c) != space; });
        if (p == end || *p == '#')
            break;
        const char* const start = p;
        if (*p == '$' || *p == '@')
            h.plain = false;
        for (;;) {
            p = std::find_if(p, end, [](char c) { return kind_of(c) != other; });
            if (p == end || kind_of(*p) != meaningful)
                break;
            h.plain = false;
            ++p;
        }
        if (count < 4)
            *fields[count++] = std::string_view(start, p);
        else
            h.further = std::string_view(h.further.data(), p);
    }
    if (p != end)
        h.comment = static_cast<std::size_t>(p - line.data());
    h.is_host = count >= 2;
    return h;
}

bool in_domain(std::string_view name, std::string_view origin) {
    if (gets_origin(name, origin))
        return true;
    name = without_final_dots(name);
    return name.size() >= origin.size() &&
           equal_ignoring_case(name.substr(name.size() - origin.size()), origin) &&
           (name.size() == origin.size() || name[name.size() - origin.size() - 1] == '.');
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, {}, lower, lower);
}

bool same_after_completion(std::string_view a, std::string_view b, std::string_view origin) {
    const bool a_gets_origin = gets_origin(a, origin);
    if (a_gets_origin == gets_origin(b, origin))
        return equal_ignoring_case(without_final_dots(a), without_final_dots(b));
    const std::string_view stem = a_gets_origin ? a : b;
    const std::string_view full = without_final_dots(a_gets_origin ? b : a);
    return full.size() == stem.size() + 1 + origin.size() &&
           equal_ignoring_case(full.substr(0, stem.size()), stem) && full[stem.size()] == '.' &&
           equal_ignoring_case(full.substr(stem.size() + 1), origin);
}

const char* host_name_fault(std::string_view name) {
    name = without_final_dots(name);
    if (name.size() > 253)
        return "longer than 253 characters";
    for (;;) {
        const std::size_t dot = name.find('.');
        const std::string_view label = name.substr(0, dot);
        if (label.empty())
            return "empty label";
        if (label.size() > 63)
            return "label longer than 63 characters";
        if (!std::all_of(label.begin(), label.end(), is_label_byte))
            return "holds a character other than a letter, digit, hyphen or dot";
        if (label.front() == '-')
            return "label begins with a hyphen";
        if (label.back() == '-')
            return "label ends with a hyphen";
        if (dot == std::string_view::npos)
            return nullptr;
        name.remove_prefix(dot + 1);
    }
}

bool read_address(std::string_view text, Address& address) {
    // inet_pton would stop at a NUL, and take "::4", NUL, "1" for "::4". No
    // address is longer than an IPv6 address ending in a dotted quad.
    if (text.size() > 45 || text.find('\0') != std::string_view::npos)
        return false;
    const std::string nul_ended(text);
    address.v6 = text.find(':') != std::string_view::npos;
    return inet_pton(address.v6 ? AF_INET6 : AF_INET, nul_ended.c_str(), address.bytes.data()) == 1;
}

} // namespace hostzone
