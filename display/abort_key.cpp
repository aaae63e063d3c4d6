#include "display/abort_key.h"

#include "platform/console/console.h"

bool TakeAbortKey() {
    if (!platform::KeyWaiting()) return false;
    return platform::ReadKey() == ESCAPE_KEY;
}

bool AbortKeyWaiting() {
    return platform::KeyQueued(ESCAPE_KEY);
}
