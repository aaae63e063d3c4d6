// The text report: one line per event in the order in which the events began on the line,
// then a summary per direction.
#pragma once

#include <string>

#include "recording.h"

namespace tapdecode {

// Prints the report on standard output. Without `verbose`, the good subpackets that follow one
// header are condensed into its line, and a frame's lone subpacket joins its header's line.
// Only the lines whose time `window` shows are printed; the summary is of the whole tap.
void PrintReport(const Recording& r, bool verbose, const Window& window = {});

}  // namespace tapdecode
