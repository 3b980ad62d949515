// Conversion of a host table into domain name records.
#pragma once

#include "io.h"

namespace hostzone {

struct ConvertResult {
    int read_error = 0;   // error number of a failed read of the host table
    int record_error = 0; // error number of a failed write of the records
};

// Converts every line of hosts, stopping at the end, at a read error or at a
// write error on records. A failed echo does not stop the conversion. Output
// is left in the writers' buffers for the caller to flush.
ConvertResult convert(LineReader& hosts, Writer& records, Writer& echo);

} // namespace hostzone
