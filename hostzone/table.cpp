// The lines of a host table taken apart, and the rules of their names.
#include "table.h"

#include <algorithm>
#include <arpa/inet.h>

namespace hostzone {

namespace {

// What a field scan needs to know of a byte, from a table, for the speed
// goal of the conversion (at most twice a durable copy of its records).
enum ByteKind : unsigned char { other, hash, space, meaningful };
constexpr std::array<ByteKind, 256> kinds = [] {
    std::array<ByteKind, 256> k{};
    for (std::size_t c = 0; c != k.size(); ++c)
        k[c] = c < ' ' || c >= 0x7f ? meaningful : other;
    for (const unsigned char c : {'(', ')', ';', '"', '\\'})
        k[c] = meaningful;
    for (const unsigned char c : {' ', '\t', '\n', '\v', '\f', '\r'})
        k[c] = space;
    k['#'] = hash;
    return k;
}();
ByteKind kind(char c) {
    return kinds[static_cast<unsigned char>(c)];
}

// A name's key a byte at a time: its stem, then "." and the origin if it gets one.
struct Key {
    std::string_view stem, origin;
    Key(std::string_view name, std::string_view zone)
        : stem(without_final_dots(name)), origin(gets_origin(name, zone) ? zone : "") {}
    std::size_t size() const { return stem.size() + (origin.empty() ? 0 : 1 + origin.size()); }
    unsigned char operator[](std::size_t i) const {
        const std::size_t n = stem.size();
        return static_cast<unsigned char>(lower(i < n    ? stem[i]
                                                : i == n ? '.'
                                                         : origin[i - n - 1]));
    }
};

} // namespace

bool has_master_file_meaning(char c) {
    return kind(c) >= space;
}

std::string_view next_field(std::string_view& rest, bool& plain) {
    auto p = std::find_if(rest.begin(), rest.end(), [](char c) { return kind(c) != space; });
    const auto start = p;
    plain = plain && (p == rest.end() || (*p != '$' && *p != '@'));
    // One look at each byte finds the field's end and whether it is plain.
    while ((p = std::find_if(p, rest.end(), [](char c) { return kind(c) != other; })) !=
               rest.end() &&
           kind(*p) == meaningful) {
        plain = false;
        ++p;
    }
    rest = std::string_view(p, rest.end());
    return {start, p};
}

HostLine take_apart(std::string_view line) {
    HostLine h;
    if (line.size() <= 2 || line.front() == '#')
        return h;
    std::string_view rest = line;
    std::string_view* const fields[] = {&h.address, &h.first, &h.second, &h.further};
    std::size_t count = 0;
    for (std::string_view f; !(f = next_field(rest, h.plain)).empty(); ++count)
        *fields[std::min<std::size_t>(count, 3)] =
            count < 4 ? f : std::string_view(h.further.data(), f.data() + f.size());
    if (!rest.empty()) // at the "#" that ends the fields
        h.comment = static_cast<std::size_t>(rest.data() - line.data());
    h.is_host = count >= 2;
    return h;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, {}, lower, lower);
}

std::string name_key(std::string_view name, std::string_view origin) {
    const Key key(name, origin);
    std::string text;
    for (std::size_t i = 0; i < key.size(); ++i)
        text += static_cast<char>(key[i]);
    return text;
}

int compare_names(std::string_view a, std::string_view b, std::string_view origin) {
    const Key x(a, origin), y(b, origin);
    for (std::size_t i = 0; i < std::min(x.size(), y.size()); ++i)
        if (x[i] != y[i])
            return x[i] < y[i] ? -1 : 1;
    return x.size() < y.size() ? -1 : x.size() > y.size() ? 1 : 0;
}

bool in_domain(std::string_view name, std::string_view origin) {
    const std::string_view stem = without_final_dots(name);
    const std::size_t n = stem.size(), o = origin.size();
    return gets_origin(name, origin) ||
           (n >= o && equal_ignoring_case(stem.substr(n - o), origin) &&
            (n == o || stem[n - o - 1] == '.'));
}

const char* host_name_fault(std::string_view name) {
    name = without_final_dots(name);
    if (name.size() > 253)
        return "longer than 253 characters";
    const auto is_label_byte = [](char c) {
        return (lower(c) >= 'a' && lower(c) <= 'z') || (c >= '0' && c <= '9') || c == '-';
    };
    for (std::size_t dot = 0; dot != std::string_view::npos; name.remove_prefix(dot + 1)) {
        dot = name.find('.');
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
    }
    return nullptr;
}

bool read_address(std::string_view text, Address& address) {
    // inet_pton would stop at a NUL, and take "::4", NUL, "1" for "::4". No
    // address is longer than an IPv6 address ending in a dotted quad.
    if (text.size() > 45 || text.find('\0') != std::string_view::npos)
        return false;
    address.v6 = is_v6_form(text);
    return inet_pton(address.v6 ? AF_INET6 : AF_INET, std::string(text).c_str(),
                     address.bytes.data()) == 1;
}

} // namespace hostzone
