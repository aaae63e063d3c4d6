// What the sender and the receiver sessions share: the status window's title, the Escape
// test made between blocks, and the transfer-rate figure shown after each file.
#pragma once

#include <cstdint>
#include <string>

#include "display/status_window.h"
#include "files/file_access.h"
#include "platform/console.h"
#include "zmodem/protocol.h"

// 0xE1 is the beta sign of code page 437; two blanks close the title.
inline const std::string SESSION_WINDOW_TITLE = " Dorvak [ Zmodem ] 1.2\xE1  ";

constexpr int ESCAPE_KEY = 27;
constexpr int32_t SECONDS_PER_DAY = 86400;

// Reads one waiting key, if any; true only when it was Escape. Other keys are dropped.
inline bool EscapePressed() {
    if (!platform::KeyWaiting()) return false;
    return platform::ReadKey() == ESCAPE_KEY;
}

// Characters per second of a file of `size` bytes whose data phase began at `startTime`
// (seconds of the day), the quotient kept in 16 bits as the status line shows it. A file
// whose data phase never began in this run has no rate (0). The clock counts seconds of the
// day, so a transfer that crossed midnight sees a negative difference and gets a day back;
// a file done within its first second counts one second.
inline int16_t TransferRateSince(int32_t size, int32_t startTime, bool dataPhaseBegan) {
    if (!dataPhaseBegan) return 0;
    int32_t elapsed = SecondsOfDay() - startTime;
    if (elapsed < 0) elapsed += SECONDS_PER_DAY;
    if (elapsed <= 0) elapsed = 1;
    return static_cast<int16_t>(size / elapsed);
}

// The rate as the status line shows it: unsigned, right-aligned in 4 columns, then " cps"
// stored with blanks to `literalLength` so that it covers the message before it.
inline std::string TransferRateText(int16_t rate, size_t literalLength) {
    return FormatInt(static_cast<uint16_t>(rate), 4) + Padded(" cps", literalLength);
}
