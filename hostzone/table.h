// The lines of a host table taken apart, and the names in them.
#pragma once

#include <array>
#include <string_view>

namespace hostzone {

// A line of the host table, without its line feed.
struct HostLine {
    enum Kind {
        copied,  // a comment, or a line of at most two characters
        no_host, // a line that names no host: an address alone, white space
        host,
    };
    Kind kind = copied;
    std::string_view address;
    std::string_view canonical; // the name that gets the address record
    std::string_view alias;     // empty when the host has one name
    // Where the "#" that begins a host line's comment is; npos when none.
    std::size_t comment = std::string_view::npos;
};

HostLine take_apart(std::string_view line);

// A name is completed with the zone's domain (origin, without its final dot)
// when it holds no dot and there is an origin; names are absolute otherwise.
// An empty origin means there is none.
inline bool completed(std::string_view name, std::string_view origin) {
    return !origin.empty() && name.find('.') == std::string_view::npos;
}

// The name without final dots.
inline std::string_view without_final_dots(std::string_view name) {
    while (!name.empty() && name.back() == '.')
        name.remove_suffix(1);
    return name;
}

// Whether the name, as completed, is origin itself or below it.
bool in_domain(std::string_view name, std::string_view origin);

bool equal_ignoring_case(std::string_view a, std::string_view b);

// Whether two names, as completed, are the same name.
bool same_after_completion(std::string_view a, std::string_view b, std::string_view origin);

// Why a name, with or without its final dot, is not a host name; nullptr
// when it is one.
const char* host_name_fault(std::string_view name);

// An address as inet_pton reads it: an IPv4 dotted quad or an IPv6 address.
struct Address {
    bool v6 = false;
    std::array<unsigned char, 16> bytes{}; // the first 4 for IPv4
};

// False when text is neither form, which a colon tells apart.
bool read_address(std::string_view text, Address& address);

} // namespace hostzone
