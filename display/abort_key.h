// The key the status window's hint names: Escape aborts a transfer. The one place the
// keyboard is asked about it; the sessions get these as their stop check.
#pragma once

constexpr int ESCAPE_KEY = 27;

// Reads one waiting key, if any; true only when it was Escape. Other keys are dropped, as
// between the blocks of a transfer they mean nothing.
bool TakeAbortKey();
// Whether an Escape is among the keys waiting; nothing is read.
bool AbortKeyWaiting();
