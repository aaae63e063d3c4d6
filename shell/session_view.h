// The program's listeners to a transfer session: the status window draws what the session
// reports and the results log records it; Escape, the key the window's hint names, is the
// session's stop check.
#pragma once

#include "zmodem/transfer_events.h"

SessionHooks WindowAndLogHooks();
