// The cost breakdown as text: with `verbose` a line per repositioning, then a summary of the
// classes, the mean and total seconds of each part, stalls, characters thrown away, the block
// length, the round trip, the time lost, and the perfect go-back-N with its formula; the last
// line, "numbers: NAME VALUE ...", gives the summary's figures for scripts.
#pragma once

#include "costs.h"
#include "line_log.h"

namespace tapdecode {

void PrintCosts(const LineLog& log, const Costs& c, bool verbose);

}  // namespace tapdecode
