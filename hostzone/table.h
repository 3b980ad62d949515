// The lines of a host table taken apart, the rules for the names in them,
// and the addresses.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace hostzone {

// The ASCII letters in lower case, whatever the locale; other bytes as they are.
inline char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equal_ignoring_case(std::string_view a, std::string_view b);

inline bool has_dot(std::string_view name) {
    return name.find('.') != std::string_view::npos;
}

// Whether the byte is white space, that of the C locale: " \t\n\v\f\r".
bool is_space(char c);

// Takes the next field, a run of bytes that are neither white space nor
// "#", off the front of rest; empty when rest has none or is then at "#". Sets plain to false when
// the field is not its own master file form (see HostLine::plain).
std::string_view next_field(std::string_view& rest, bool& plain);

// Whether a master file gives the byte a meaning, or it is not printable
// ASCII: white space, the other control bytes, the bytes from 0x7F on, the
// parentheses that group lines, the ";" of a comment, the quote of a text
// and the backslash of an escape.
bool has_master_file_meaning(char c);

// A line of the host table taken apart: its fields in the order of the line.
struct HostLine {
    // Whether the line gives records: it has an address and a name. A line
    // that does not is copied through.
    bool is_host = false;
    std::string_view address; // empty for a comment, a short line or white space
    std::string_view first;   // the names: empty where the line has none
    std::string_view second;
    // From the third name to the end of the last; empty when there are none.
    std::string_view further;
    // Where the "#" that begins a host line's comment is; npos when none.
    std::size_t comment = std::string_view::npos;
    // Whether a master file reads every field back as it is written: no
    // byte of any has a meaning there, and none begins with "$", which
    // would begin a directive, or with "@", which alone is the origin.
    bool plain = true;

    // The first name is the one that gets the address record when it holds
    // a dot or is the only one; the other becomes its alias.
    bool first_is_canonical() const { return second.empty() || has_dot(first); }
};

// Takes the line, without its line feed, apart. A carriage return before the
// line feed counts toward the length of a short line but is in no field.
HostLine take_apart(std::string_view line);

// A name's final dots, however many, stand for the one that is written: they
// are none of its labels. DOMAIN is a name too.
inline std::string_view without_final_dots(std::string_view name) {
    while (name.ends_with('.'))
        name.remove_suffix(1);
    return name;
}

// A name is completed with the zone's domain (origin, without its final
// dots) when it holds no dot and there is an origin; names are absolute
// otherwise. An empty origin means there is none.
inline bool gets_origin(std::string_view name, std::string_view origin) {
    return !origin.empty() && !has_dot(name);
}

// The key of a name, which every way of writing it shares: completed,
// without its final dots, in lower case.
std::string name_key(std::string_view name, std::string_view origin);

// Orders two names as their keys do, without making them: below 0, 0 (the
// same name) or above 0.
int compare_names(std::string_view a, std::string_view b, std::string_view origin);

bool same_name(std::string_view a, std::string_view b, std::string_view origin);

// Whether the name, as completed, is origin itself or below it.
bool in_domain(std::string_view name, std::string_view origin);

// Why a name, with or without final dots, is not a host name; nullptr when
// it is one. Every function that judges a text returns so what is wrong.
const char* host_name_fault(std::string_view name);

// An address as inet_pton reads it: an IPv4 dotted quad or an IPv6 address.
struct Address {
    bool v6 = false;
    std::array<unsigned char, 16> bytes{}; // the first 4 for IPv4
};

// An address text is of the IPv6 form when it holds a colon, whether or not
// it reads: its record is then AAAA.
inline bool is_v6_form(std::string_view text) {
    return text.find(':') != std::string_view::npos;
}

// False when text is neither form.
bool read_address(std::string_view text, Address& address);

inline bool same_address(const Address& a, const Address& b) {
    return a.v6 == b.v6 && a.bytes == b.bytes;
}

} // namespace hostzone
