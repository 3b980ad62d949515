// Conversion of a host table into domain name records.
#pragma once

#include "io.h"

#include <cstddef>
#include <string_view>

namespace hostzone {

struct ConvertResult {
    int read_error = 0;   // error number of a failed read of the host table
    int record_error = 0; // error number of a failed write of the records
};

// Converts every line of hosts, stopping at the end, at a read error or at a
// write error on records. A failed echo does not stop the conversion. Output
// is left in the writers' buffers for the caller to flush.
ConvertResult convert(LineReader& hosts, Writer& records, Writer& echo);

// Converts as convert() does, to the same output, but takes the lines in
// runs of about `run` bytes that `workers` threads (this one among them)
// convert side by side, writing each run's output in turn. With fewer than
// two workers it is convert(). A write error on records stops the taking of
// lines; the runs already taken are still echoed.
ConvertResult convert_in_parallel(LineReader& hosts, Writer& records, Writer& echo,
                                  unsigned workers, std::size_t run = std::size_t{32} * 1024);

} // namespace hostzone
