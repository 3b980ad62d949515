// The lines of a host table taken apart, the rules of their names, and addresses.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace hostzone {

// ASCII letters in lower case, whatever the locale; other bytes as they are.
inline char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
bool equal_ignoring_case(std::string_view a, std::string_view b);
inline bool has_dot(std::string_view name) {
    return name.find('.') != std::string_view::npos;
}

// Whether a master file gives the byte a meaning, or it is not printable
// ASCII: white space, control bytes, bytes from 0x7F on, ( ) ; " and \.
bool has_master_file_meaning(char c);

// A line of the host table taken apart: its fields in the order of the line.
struct HostLine {
    bool is_host = false;     // it has an address and a name; other lines are copied
    std::string_view address; // empty for a comment, a short line or white space
    std::string_view first;   // the names: empty where the line has none
    std::string_view second;
    std::string_view further;                     // the third name to the end of the last
    std::size_t comment = std::string_view::npos; // where the "#" of a comment is
    // A master file reads every field back as it is: no byte of any has a
    // meaning there, and none begins with "$" (a directive) or "@".
    bool plain = true;
    // The first name gets the address record when it holds a dot or is the
    // only one; the other is its alias.
    bool first_is_canonical() const { return second.empty() || has_dot(first); }
};
HostLine take_apart(std::string_view line); // the line without its line feed

// Takes the next field, bytes neither white space (the C locale's) nor "#",
// off the front of rest: empty when there is none. Clears plain as
// HostLine::plain says.
std::string_view next_field(std::string_view& rest, bool& plain);

// A name's final dots, however many, are the one written, none of its
// labels; DOMAIN's too.
inline std::string_view without_final_dots(std::string_view name) {
    while (name.ends_with('.'))
        name.remove_suffix(1);
    return name;
}
// A name without a dot is completed with the origin (none when empty).
inline bool gets_origin(std::string_view name, std::string_view origin) {
    return !origin.empty() && !has_dot(name);
}
// A name's key, which every way of writing it shares: completed, without
// its final dots, in lower case.
std::string name_key(std::string_view name, std::string_view origin);
// Orders names as their keys do, without making them: below 0, 0 or above.
int compare_names(std::string_view a, std::string_view b, std::string_view origin);
inline bool same_name(std::string_view a, std::string_view b, std::string_view origin) {
    return compare_names(a, b, origin) == 0;
}
bool in_domain(std::string_view name, std::string_view origin); // as completed

// What is wrong with a text is told as a reason, nullptr when nothing is:
// why a name, with or without final dots, is no host name.
const char* host_name_fault(std::string_view name);

// An address as inet_pton reads it: an IPv4 dotted quad or an IPv6 address.
struct Address {
    bool v6 = false;
    std::array<unsigned char, 16> bytes{}; // the first 4 for IPv4
};
// Text of the IPv6 form, whose record is AAAA, holds a colon.
inline bool is_v6_form(std::string_view text) {
    return text.find(':') != std::string_view::npos;
}
bool read_address(std::string_view text, Address& address); // false: it is none
inline bool same_address(const Address& a, const Address& b) {
    return a.v6 == b.v6 && a.bytes == b.bytes;
}

} // namespace hostzone
