// The picture: one SVG image of the whole recording. Per direction, the file position over
// time (data as a rising line, each ZRPOS from the far end as the drop back, the data it sends
// the sender back over shaded), damaged subpackets, subpackets cut short on purpose and
// damaged headers where they happened, the block length in use, the line's use in small time
// slices, bytes thrown away, flow-control holds (on the side whose output they stop) and
// silences as shaded spans; frame names on hover. Each direction is a group (class lane) that
// names it in data-direction.
//
// Marks that would overlap on the page are drawn as one. Every mark carries a class (damaged,
// cut-short, damaged-header, fault, zrpos, hold, silence, thrown-away, resent, frame) and, when
// it stands for more than one, data-count="N", so that the marks can be counted against the
// text report.
#pragma once

#include <cstdio>

#include "recording.h"

namespace tapdecode {

// Writes the whole document, standalone (no external references, sized by its viewBox), to
// `to`; false when it could not all be written. Its time scale runs across `window` where that
// is given, else across the whole tap; the title and the headings count the whole tap.
bool DrawPicture(const Recording& r, std::FILE* to, const Window& window = {});

}  // namespace tapdecode
