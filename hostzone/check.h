// The check of what a host table gives more than once: a name as a host and
// an alias, an alias of two hosts, a host with two addresses, an address of
// two hosts.
#pragma once

#include "table.h"

#include <deque>
#include <memory_resource>
#include <string>
#include <string_view>
#include <vector>

namespace hostzone {

enum class Weight { problem, warning }; // a problem makes the run fail

struct HeldReport { // until the table is read
    // Its place among those of its line, which has one of each at most.
    enum Order { host_and_alias, shared_address, another_address, alias_and_host, alias_of_two };
    std::size_t line;
    Order order;
    Weight weight;
    std::string text;
};

class Checker {
  public:
    explicit Checker(std::string_view origin) : origin_(origin) {}
    // Keeps what a line's records name: with host_record, the address record
    // of host for address_text, which reads as address (nullptr: as none);
    // unless alias is empty, the alias record of alias for host.
    void add(std::size_t line, std::string_view host, bool host_record,
             std::string_view address_text, const Address* address, std::string_view alias);
    // What the lines kept give twice, in the order of the lines and Order.
    std::vector<HeldReport> conflicts();

  private:
    struct Use {                // a name as a record has it
        std::string_view name;  // as the line writes it
        std::string_view other; // a host's address as written; an alias's host
        std::size_t line;
        bool is_alias;
        bool has_address; // a host's address reads, as address
        Address address;
    };
    std::string_view origin_;
    std::pmr::monotonic_buffer_resource texts_; // the names and addresses kept
    // A deque grows without copying what it holds, for the goal of at most
    // 200 bytes of memory a line.
    std::deque<Use> uses_;
};

} // namespace hostzone
