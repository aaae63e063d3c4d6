// What an event says, as the report's line for it says it: made from the event's numbers when
// it is shown.
#pragma once

#include <string>

#include "recording.h"

namespace tapdecode {

// An event's text without time, direction or fault mark.
std::string EventText(const Recording& r, const Event& e);

// The contents of a subpacket of a frame that is no ZDATA (file information, a command), or "".
std::string SubpacketContents(const Recording& r, const Event& e);

}  // namespace tapdecode
