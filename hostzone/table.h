// The rules of a host table's names, and its addresses.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace hostzone {

bool equal_ignoring_case(std::string_view a, std::string_view b); // ASCII letters only
inline bool has_dot(std::string_view name) {
    return name.find('.') != std::string_view::npos;
}
// A name's final dots, however many, are the one written, none of its labels.
inline std::string_view without_final_dots(std::string_view name) {
    return name.substr(0, name.find_last_not_of('.') + 1);
}
inline bool gets_origin(std::string_view name, std::string_view origin) {
    return !origin.empty() && !has_dot(name);
}
// A name's key, which every way of writing it shares: completed, without its
// final dots, in lower case. compare_names() orders names as their keys do.
std::string name_key(std::string_view name, std::string_view origin);
int compare_names(std::string_view a, std::string_view b, std::string_view origin);
inline bool same_name(std::string_view a, std::string_view b, std::string_view origin) {
    return compare_names(a, b, origin) == 0;
}
// Why a name, with or without final dots, is no host name; nullptr if it is one.
const char* host_name_fault(std::string_view name);

// An address as inet_pton reads it; the text of an IPv6 address holds a colon.
struct Address {
    bool v6 = false;
    std::array<unsigned char, 16> bytes{}; // the first 4 for IPv4
    bool operator==(const Address&) const = default;
};
inline bool is_v6_form(std::string_view text) {
    return text.find(':') != std::string_view::npos;
}
bool read_address(std::string_view text, Address& address); // false: it is none

} // namespace hostzone
