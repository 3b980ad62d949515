// The check of what a host table gives more than once: a name as a host and an
// alias, an alias of two hosts, a host with two addresses, an address of two hosts.
#pragma once

#include "table.h"

#include <deque>
#include <string>
#include <vector>

namespace hostzone {

enum class Weight { problem, warning }; // a problem makes the run fail

// A name as a record has it, kept for the check.
struct Use {
    std::string_view name;  // as the line writes it
    std::string_view other; // a host's address as written; an alias's host
    std::size_t line;
    bool is_alias;
    bool has_address; // a host's address reads, as address
    Address address;
};

struct HeldReport { // until the table is read
    // Its place among those of its line, which has one of each at most.
    enum Order { host_and_alias, shared_address, another_address, alias_and_host, alias_of_two };
    std::size_t line;
    Order order;
    Weight weight;
    std::string text;
};

// What the uses give twice, in the order of the lines and Order.
std::vector<HeldReport> conflicts(std::deque<Use>& uses, std::string_view origin);

} // namespace hostzone
