// The program's listeners to a transfer session: the status window draws what the session
// reports and the results log records it. The session's stop check is Escape, the key the
// window's hint names, or a break (Ctrl-C, SIGTERM, SIGHUP, SIGQUIT) while the program holds
// it for the session to end in good order.
#pragma once

#include <string>

#include "zmodem/transfer_events.h"

// The status window's title: 0xE1 is the beta sign of code page 437; two blanks close it.
inline const std::string SESSION_WINDOW_TITLE = " Dorvak [ Zmodem ] 1.2\xE1  ";

// The hooks for a session whose status window is open (the window is the run's: it is opened
// before the session starts and closed after it returns).
SessionHooks WindowAndLogHooks();

// What ended the run from outside, in the closing line's words ("interrupted by Ctrl-C").
std::string EndedFromOutside();
