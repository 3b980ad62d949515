// The check of a host table: what a name server would refuse or misread in
// the records that the conversion writes, and the names and addresses that
// the lines give more than once.
#include "hostzone.h"
#include "table.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <memory>
#include <new>
#include <string>
#include <sys/mman.h>
#include <sys/random.h>
#include <unistd.h>
#include <vector>

namespace hostzone {

namespace {

// SipHash-1-3 with a key drawn at each run, so that no table can be made
// whose names all fall on one place of the index: names chosen to collide
// under a hash that is known take the check quadratic time.
class KeyedHash {
  public:
    // The index mixes no further: every bit of the hash depends on every bit
    // of the key and of the name.
    using is_avalanching = void;

    KeyedHash() {
        std::uint64_t key[2] = {};
        if (getrandom(key, sizeof key, 0) != static_cast<ssize_t>(sizeof key)) {
            // Without the kernel's randomness (an old kernel, a seccomp
            // filter), the key is at least one the table cannot know.
            key[0] = static_cast<std::uint64_t>(std::time(nullptr)) ^
                     reinterpret_cast<std::uintptr_t>(&key);
            key[1] = static_cast<std::uint64_t>(getpid()) * 0x9e3779b97f4a7c15U;
        }
        k0_ = key[0];
        k1_ = key[1];
    }

    std::size_t operator()(std::string_view s) const {
        std::uint64_t v0 = 0x736f6d6570736575U ^ k0_;
        std::uint64_t v1 = 0x646f72616e646f6dU ^ k1_;
        std::uint64_t v2 = 0x6c7967656e657261U ^ k0_;
        std::uint64_t v3 = 0x7465646279746573U ^ k1_;
        const auto round = [&] {
            v0 += v1;
            v1 = rotl(v1, 13) ^ v0;
            v0 = rotl(v0, 32);
            v2 += v3;
            v3 = rotl(v3, 16) ^ v2;
            v0 += v3;
            v3 = rotl(v3, 21) ^ v0;
            v2 += v1;
            v1 = rotl(v1, 17) ^ v2;
            v2 = rotl(v2, 32);
        };
        const char* p = s.data();
        const char* const whole_words_end = p + (s.size() & ~std::size_t{7});
        for (; p != whole_words_end; p += 8) {
            std::uint64_t m = 0;
            std::memcpy(&m, p, sizeof m);
            v3 ^= m;
            round();
            v0 ^= m;
        }
        std::uint64_t last = static_cast<std::uint64_t>(s.size()) << 56;
        for (std::size_t i = 0; i < (s.size() & 7); ++i)
            last |= static_cast<std::uint64_t>(static_cast<unsigned char>(p[i])) << (8 * i);
        v3 ^= last;
        round();
        v0 ^= last;
        v2 ^= 0xff;
        round();
        round();
        round();
        return v0 ^ v1 ^ v2 ^ v3;
    }

  private:
    static std::uint64_t rotl(std::uint64_t x, int bits) {
        return (x << bits) | (x >> (64 - bits));
    }

    std::uint64_t k0_ = 0;
    std::uint64_t k1_ = 0;
};

// Memory for the index, zeroed, on huge pages where the kernel gives them on
// request: each lookup goes to a slot at random, which on pages of 4 KiB
// costs a miss of the address translation besides the cache miss (1,000,000
// lines are checked in 1.24 s instead of 1.42 s, and 1.06 s instead of 1.43 s
// on two CPUs), and the entries and keys then take fewer page faults.
constexpr std::size_t huge_page = std::size_t{2} << 20;

template <typename T> class Pages {
  public:
    Pages() = default;
    // Huge pages only where asked, so that a small table touches only the
    // small pages it uses.
    Pages(std::size_t size, bool huge) : size_(size) {
        void* p =
            mmap(nullptr, bytes(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            throw std::bad_alloc();
        if (huge)
            madvise(p, bytes(), MADV_HUGEPAGE);
        data_ = static_cast<T*>(p);
    }
    Pages(const Pages&) = delete;
    Pages& operator=(const Pages&) = delete;
    Pages(Pages&& other) noexcept { swap(other); }
    Pages& operator=(Pages&& other) noexcept {
        swap(other);
        return *this;
    }
    ~Pages() {
        if (data_ != nullptr)
            munmap(data_, bytes());
    }

    void swap(Pages& other) noexcept {
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
    }
    std::size_t size() const { return size_; }
    T& operator[](std::size_t i) { return data_[i]; }
    T* get() const { return data_; }
    const T* begin() const { return data_; }
    const T* end() const { return data_ + size_; }

  private:
    std::size_t bytes() const { return size_ * sizeof(T); }

    T* data_ = nullptr;
    std::size_t size_ = 0;
};

// Values by key, kept for the whole check. Each key is copied once, into
// memory given back whole at the end, and stays where it is, so that where
// its bytes are tells the entries apart. The entries are found through an
// open-addressed index of entry numbers and the upper halves of their keyed
// hashes.
template <typename Value> class Index {
  public:
    struct Found {
        // cppcheck-suppress unusedStructMember
        std::string_view key; // the copy kept
        Value& value;         // valid until the next lookup
        // cppcheck-suppress unusedStructMember
        bool added;
        std::uint32_t number; // the entry's, in the order they were added
    };

    std::uint64_t hash(std::string_view key) const { return hash_(key); }

    // The key of the entry that Found::number names.
    std::string_view key(std::uint32_t number) { return entry(number).key; }

    // Asks for the memory where the key of this hash() would be found, so
    // that the lookups of a line wait for memory at once.
    void prefetch(std::uint64_t hash) const {
        if (slots_.size() != 0)
            __builtin_prefetch(slots_.begin() + ((hash >> 32) & (slots_.size() - 1)));
    }

    // The entry for key, whose hash() is hash, added with a value of Value{}
    // when there is none.
    Found find_or_add(std::string_view key, std::uint64_t hash) {
        if (2 * count_ >= slots_.size())
            grow();
        const std::uint64_t tag = hash >> 32;
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = tag & mask;; i = (i + 1) & mask) {
            const std::uint64_t slot = slots_[i];
            if (slot == 0) {
                // An entry number must fit in the lower half of a slot.
                if (count_ == 0xffffffff)
                    throw std::bad_alloc();
                if (count_ % entries_per_chunk == 0)
                    entries_.emplace_back(entries_per_chunk, !entries_.empty());
                const auto number = static_cast<std::uint32_t>(count_++);
                Entry& added = entry(number);
                added = Entry{keep(key), Value{}};
                slots_[i] = tag << 32 | count_;
                return Found{added.key, added.value, true, number};
            }
            if (slot >> 32 == tag) {
                const auto number = static_cast<std::uint32_t>((slot & 0xffffffff) - 1);
                Entry& found = entry(number);
                if (found.key == key)
                    return Found{found.key, found.value, false, number};
            }
        }
    }

  private:
    struct Entry {
        std::string_view key;
        Value value;
    };

    std::string_view keep(std::string_view key) {
        if (chunks_.empty() || key.size() > chunk_size - used_) {
            chunks_.emplace_back(std::max(chunk_size, key.size()), !chunks_.empty());
            used_ = 0;
        }
        char* const copy = chunks_.back().get() + used_;
        key.copy(copy, key.size());
        used_ += key.size();
        return std::string_view(copy, key.size());
    }

    // Doubles the index and places every entry again by the hash that its
    // slot holds.
    void grow() {
        const std::size_t size = std::max<std::size_t>(1024, 2 * slots_.size());
        Pages<std::uint64_t> old(size, size * sizeof(std::uint64_t) >= huge_page);
        old.swap(slots_);
        const std::size_t mask = slots_.size() - 1;
        for (const std::uint64_t slot : old) {
            if (slot == 0)
                continue;
            std::size_t i = (slot >> 32) & mask;
            while (slots_[i] != 0)
                i = (i + 1) & mask;
            slots_[i] = slot;
        }
    }

    static constexpr std::size_t chunk_size = huge_page;

    KeyedHash hash_;
    // The entries in chunks, which stay where they are as entries are added.
    static constexpr std::size_t entries_per_chunk = huge_page / sizeof(Entry);
    Entry& entry(std::size_t n) { return entries_[n / entries_per_chunk][n % entries_per_chunk]; }
    std::vector<Pages<Entry>> entries_;
    std::size_t count_ = 0;
    Pages<std::uint64_t> slots_; // the hash, entry number + 1; 0: free
    std::vector<Pages<char>> chunks_;
    std::size_t used_ = 0; // in the last chunk
};

// What the table has said of a name so far: the lines where it was first a
// host and first an alias, the host it was an alias of, and its first IPv4
// and IPv6 address, as entry numbers, the addresses' plus one (0: none yet).
// Numbers rather than keys keep the entries small: the check's time goes
// largely to the kernel's clearing the pages that they take.
struct NameUse {
    std::size_t host_line = 0;
    std::size_t alias_line = 0;
    std::uint32_t alias_of = 0;
    std::uint32_t address[2] = {0, 0};
};

// Who an address was given to first, as the number of the name's entry.
struct AddressUse {
    std::size_t line = 0;
    std::uint32_t host = 0;
};

// How a report counts: a problem makes the check fail; a warning does not,
// nor a note of what the conversion leaves out, which says no "warning".
enum class Weight { problem, warning, note };

// White space as take_apart() knows it, for the names past the second.
constexpr std::string_view white_space = " \t\n\v\f\r";

} // namespace

struct Checker::State {
    State(std::string_view zone, Writer& out, std::string_view path, bool outside)
        : origin(zone), messages(out), hosts_path(path), reports_outside(outside) {}

    std::string_view origin;
    Writer& messages;
    std::string_view hosts_path;
    bool reports_outside;
    std::size_t line_number = 0;
    bool found_problem = false;
    // The keys of a line's host, alias and address, and their hashes.
    struct Key {
        std::string text;
        std::uint64_t hash = 0;
    };
    Key host_key;
    Key alias_key;
    Key address_key;
    Index<NameUse> names;
    Index<AddressUse> addresses;

    // Writes "HOSTS:LINE: [warning: ]" and the pieces, and with other_line
    // that line's number, as one line. Each piece is written escaped, so
    // that no name or address of the table can move the cursor through the
    // report; the words of the report, and the origin, a host name, need
    // no escape and stay as they are.
    void report(Weight weight, std::initializer_list<std::string_view> pieces,
                std::size_t other_line = 0) {
        start_report(messages, hosts_path, line_number);
        if (weight == Weight::warning)
            messages.put("warning: ");
        found_problem = found_problem || weight == Weight::problem;
        for (const std::string_view piece : pieces)
            messages.put_escaped(piece);
        if (other_line != 0)
            messages.put_decimal(other_line);
        messages.end_line();
    }

    bool in_zone(std::string_view name) const { return origin.empty() || in_domain(name, origin); }

    void check_line(std::string_view line, const HostLine& h) {
        ++line_number;
        // A table whose lines end in carriage returns alone is one line.
        if (line.size() > 2 && line.substr(0, line.size() - 1).find('\r') != std::string_view::npos)
            report(Weight::warning, {"a carriage return that is not before a line feed"});
        if (!h.is_host) {
            if (!h.address.empty())
                report(Weight::warning, {"no host name: the line gives no record"});
            return;
        }
        const bool first_is_canonical = h.first_is_canonical();
        const std::string_view canonical = first_is_canonical ? h.first : h.second;
        const std::string_view alias = first_is_canonical ? h.second : h.first;
        // What the conversion writes: the address record of the host when its
        // name is in the zone, and the alias record when the alias is, unless
        // with an origin the alias is the host itself.
        const bool itself = !alias.empty() && same_after_completion(alias, canonical, origin);
        const bool host_written = in_zone(canonical);
        const bool alias_written = !alias.empty() && !(itself && !origin.empty()) && in_zone(alias);
        Address address;
        const bool is_address = read_address(h.address, address);
        if (host_written || alias_written)
            names.prefetch(name_key(canonical, host_key));
        if (alias_written && !itself)
            names.prefetch(name_key(alias, alias_key));
        if (host_written && is_address)
            addresses.prefetch(address_key_of(address));
        if (host_written && !is_address)
            report(Weight::problem, {h.address, ": not an address"});
        // The names in the order of the line: one that is not written is
        // no problem, and one outside the zone is noted as the conversion
        // notes it.
        const auto check_field = [&](std::string_view name, bool is_canonical) {
            const bool written = is_canonical ? host_written || alias_written : alias_written;
            if (written)
                check_name(name);
            if (reports_outside && !(is_canonical ? host_written : alias_written) && !in_zone(name))
                report(Weight::note, {name, ": not in ", origin});
        };
        check_field(h.first, first_is_canonical);
        if (!h.second.empty())
            check_field(h.second, !first_is_canonical);
        if (alias_written && !origin.empty() &&
            equal_ignoring_case(without_final_dots(alias), origin))
            report(Weight::problem, {alias, ": an alias that is the domain itself"});
        for (std::string_view rest = h.further; !rest.empty();) {
            const std::size_t end = std::min(rest.find_first_of(white_space), rest.size());
            report(Weight::warning,
                   {rest.substr(0, end), ": ignored: a line gives at most two names"});
            rest.remove_prefix(std::min(rest.find_first_not_of(white_space, end), rest.size()));
        }
        if (!host_written && !alias_written)
            return;

        const auto host = note_host(canonical, host_written);
        if (host_written && is_address)
            note_address(host, address.v6, h.address);
        if (!alias_written)
            return;
        if (itself)
            report(Weight::problem, {alias, ": an alias of itself"});
        else
            note_alias(alias, host);
    }

    void check_name(std::string_view name) {
        if (const char* fault = host_name_fault(name))
            report(Weight::problem, {name, ": not a host name: ", fault});
        else if (origin.empty() && !has_dot(name))
            report(Weight::problem, {name, ": becomes a top-level name"});
        else if (gets_origin(name, origin) && name.size() + 1 + origin.size() > 253)
            report(Weight::problem,
                   {name, ": not a host name: longer than 253 characters in the domain"});
    }

    // Makes the name's key (completed, in lower case, without final dots)
    // and returns its hash.
    std::uint64_t name_key(std::string_view name, Key& key) {
        key.text.assign(without_final_dots(name));
        if (gets_origin(name, origin))
            key.text.append(".").append(origin);
        std::transform(key.text.begin(), key.text.end(), key.text.begin(), lower);
        return key.hash = names.hash(key.text);
    }

    // An address's key is its family and its bytes.
    std::uint64_t address_key_of(const Address& address) {
        address_key.text.assign(1, address.v6 ? '6' : '4');
        address_key.text.append(reinterpret_cast<const char*>(address.bytes.data()),
                                address.v6 ? 16 : 4);
        return address_key.hash = addresses.hash(address_key.text);
    }

    // Returns the host's entry, whose key tells it apart. A host whose
    // address record is not written (its name is outside the zone) is no
    // host to the checks.
    Index<NameUse>::Found note_host(std::string_view name, bool written) {
        const auto found = names.find_or_add(host_key.text, host_key.hash);
        NameUse& use = found.value;
        if (written && use.alias_line != 0)
            report(Weight::problem, {name, ": a host, and an alias at line "}, use.alias_line);
        if (written && use.host_line == 0)
            use.host_line = line_number;
        return found;
    }

    void note_alias(std::string_view name, const Index<NameUse>::Found& host) {
        NameUse& use = names.find_or_add(alias_key.text, alias_key.hash).value;
        if (use.host_line != 0)
            report(Weight::problem, {name, ": an alias, and a host at line "}, use.host_line);
        if (use.alias_line == 0) {
            use.alias_line = line_number;
            use.alias_of = host.number;
        } else if (use.alias_of != host.number) {
            report(Weight::problem,
                   {name, ": an alias of ", host.key, ", and of ", names.key(use.alias_of),
                    " at line "},
                   use.alias_line);
        }
    }

    void note_address(const Index<NameUse>::Found& host, bool v6, std::string_view text) {
        const auto found = addresses.find_or_add(address_key.text, address_key.hash);
        AddressUse& first_use = found.value;
        if (found.added)
            first_use = AddressUse{line_number, host.number};
        else if (first_use.host != host.number)
            report(Weight::warning,
                   {text, ": also the address of ", names.key(first_use.host), " at line "},
                   first_use.line);
        NameUse& use = host.value;
        std::uint32_t& first = use.address[v6 ? 1 : 0];
        if (first == 0)
            first = found.number + 1;
        else if (first != found.number + 1)
            report(Weight::warning, {host.key, ": a host with another address at line "},
                   use.host_line);
    }
};

Checker::Checker(std::string_view origin, Writer& messages, std::string_view hosts_path,
                 bool reports_outside)
    : state_(std::make_unique<State>(origin, messages, hosts_path, reports_outside)) {}

Checker::~Checker() = default;

void Checker::check_line(std::string_view line, const HostLine& h) {
    state_->check_line(line, h);
}

bool Checker::found_problem() const {
    return state_->found_problem;
}

bool check(LineReader& hosts, std::string_view origin, Writer& messages,
           std::string_view hosts_path) {
    Checker checker(origin, messages, hosts_path, true);
    std::string_view line;
    while (hosts.next(line))
        checker.check_line(line, take_apart(line));
    return checker.found_problem();
}

} // namespace hostzone
