// What the sender and the receiver sessions share: the status window's title, the Escape
// test made between blocks, and the transfer-rate figure shown after each file.
#pragma once

#include <cstdint>
#include <string>

#include "display/status_window.h"
#include "files/file_access.h"
#include "platform/console/console.h"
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
// (seconds of the day). Not kept in 16 bits: with a faster UART clock a line moves more than
// 65535 characters a second, and the status line would show the rate wrapped. A file
// whose data phase never began in this run has no rate (0). The clock counts seconds of the
// day, so a transfer that crossed midnight sees a negative difference and gets a day back;
// a file done within its first second counts one second.
inline int32_t TransferRateSince(int32_t size, int32_t startTime, bool dataPhaseBegan) {
    if (!dataPhaseBegan) return 0;
    int32_t elapsed = SecondsOfDay() - startTime;
    if (elapsed < 0) elapsed += SECONDS_PER_DAY;
    if (elapsed <= 0) elapsed = 1;
    return size / elapsed;
}

// The status line's closing word for a result code that ended a transfer.
inline const char* ReasonFor(int16_t code) {
    switch (code) {
        case ZCAN:
        case ZABORT:
            return "Cancelled by other side";
        case NO_CARRIER:
            return "Carrier lost";
        case TIMEOUT:
            return "No answer";
        default:
            return "Transfer failed";
    }
}

// Keeps the first reason a transfer failed for; what follows from it says less.
inline void NoteFailure(const std::string& why) {
    if (Protocol.FailureReason.empty()) Protocol.FailureReason = why;
}

// The rate as the status line shows it: right-aligned in 4 columns, then " cps" stored with
// blanks to `literalLength` so that it covers the message before it. (FormatInt drops its
// leading blanks, so the alignment is made here.)
inline std::string TransferRateText(int32_t rate, size_t literalLength) {
    std::string digits = std::to_string(rate < 0 ? 0 : rate);
    if (digits.size() < 4) digits.insert(0, 4 - digits.size(), ' ');
    return digits + Padded(" cps", literalLength);
}

// What the status line says when a file is done: its rate after a success, otherwise why it
// failed (never a rate, which would read like a success), covering `literalLength` + 4
// columns either way.
inline std::string ClosingText(bool succeeded, int32_t rate, size_t literalLength) {
    if (succeeded) return TransferRateText(rate, literalLength);
    std::string why = Protocol.FailureReason.empty() ? "Transfer failed" : Protocol.FailureReason;
    return Padded(why, literalLength + 4);
}
