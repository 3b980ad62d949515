// Conversion of a host table into domain name records.
#pragma once

#include "io.h"

namespace hostzone {

// Converts every line of hosts, stopping at the end, at a read error (see
// hosts.error()) or at a write error on records (see records.error()). A
// failed echo does not stop the conversion. Output is left in the writers'
// buffers for the caller to flush.
void convert(LineReader& hosts, Writer& records, Writer& echo);

} // namespace hostzone
