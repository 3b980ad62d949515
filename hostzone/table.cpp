// The rules of a host table's names, and its addresses.
#include "table.h"

#include <algorithm>
#include <arpa/inet.h>

namespace hostzone {

namespace {

unsigned char lower(char c) { // whatever the locale
    return static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
}

// A name's key a byte at a time, without making it.
struct Key {
    std::string_view stem, origin; // origin empty when the name gets none
    Key(std::string_view name, std::string_view zone)
        : stem(without_final_dots(name)), origin(gets_origin(name, zone) ? zone : "") {}
    std::size_t size() const { return stem.size() + (origin.empty() ? 0 : 1 + origin.size()); }
    unsigned char operator[](std::size_t i) const {
        if (i < stem.size())
            return lower(stem[i]);
        return i == stem.size() ? '.' : lower(origin[i - stem.size() - 1]);
    }
};

} // namespace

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
    for (std::size_t i = 0; i < x.size() && i < y.size(); ++i)
        if (x[i] != y[i])
            return x[i] < y[i] ? -1 : 1;
    if (x.size() == y.size())
        return 0;
    return x.size() < y.size() ? -1 : 1;
}

const char* host_name_fault(std::string_view name) {
    name = without_final_dots(name);
    if (name.size() > 253)
        return "longer than 253 characters";
    const auto is_label_byte = [](char c) {
        return (lower(c) >= 'a' && lower(c) <= 'z') || (c >= '0' && c <= '9') || c == '-';
    };
    for (;;) {
        const std::string_view label = name.substr(0, name.find('.'));
        if (label.empty())
            return "empty label";
        if (label.size() > 63)
            return "label longer than 63 characters";
        if (!std::ranges::all_of(label, is_label_byte))
            return "holds a character other than a letter, digit, hyphen or dot";
        if (label.front() == '-')
            return "label begins with a hyphen";
        if (label.back() == '-')
            return "label ends with a hyphen";
        if (label.size() == name.size())
            return nullptr;
        name.remove_prefix(label.size() + 1);
    }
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
