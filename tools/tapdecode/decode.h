// Decoding a tap into a Recording: each direction of each port is read as a stream of its own,
// the way a receiver at its far end would read it. XON and XOFF are taken out first (the link
// does that), then frames are hunted for.
#pragma once

#include <istream>

#include "recording.h"

namespace tapdecode {

struct DecodeOptions {
    bool Verbose = false;  // every XOFF and XON as a note of its own
    double Gap = 1.0;      // silences and holds longer than this (seconds) are noted
};

// Reads the tap to its end. Lines that are no tap lines are skipped and counted; nothing in
// the input makes it fail. Events come out in the order in which they began on the line.
Recording ReadTap(std::istream& in, const DecodeOptions& opt);

}  // namespace tapdecode
