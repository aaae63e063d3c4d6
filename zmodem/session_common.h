// What the sender and the receiver sessions share: the status window's title, the Escape
// test made between blocks, and the transfer-rate figure shown after each file.
#pragma once

#include <cstdint>
#include <string>

#include "display/status_window.h"
#include "files/file_access.h"
#include "platform/console/console.h"
#include "platform/machine/clock.h"
#include "zmodem/protocol.h"

// 0xE1 is the beta sign of code page 437; two blanks close the title.
inline const std::string SESSION_WINDOW_TITLE = " Dorvak [ Zmodem ] 1.2\xE1  ";

constexpr int ESCAPE_KEY = 27;

// Reads one waiting key, if any; true only when it was Escape. Other keys are dropped.
inline bool EscapePressed() {
    if (!platform::KeyWaiting()) return false;
    return platform::ReadKey() == ESCAPE_KEY;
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

// Keeps the first reason a transfer failed for; what follows from it says less. `why` is
// the status line's few words, `detail` the closing line's, when they say more.
inline void NoteFailure(const std::string& why, const std::string& detail = "") {
    if (!Protocol.FailureReason.empty()) return;
    Protocol.FailureReason = why;
    Protocol.FailureDetail = detail;
}

// A new session: nothing has failed and nothing has been heard yet.
inline void StartSessionClock() {
    Protocol.FailureReason.clear();
    Protocol.FailureDetail.clear();
    Protocol.LastHeardMs = platform::Now();
    Protocol.HeardAnything = false;
}

// How long the other side has been silent, in whole seconds (since the session began when
// it never spoke).
inline int64_t SilentSeconds() {
    return (platform::Now() - Protocol.LastHeardMs + 500) / 1000;
}

// A silence that ended a transfer, for the closing line: who did not answer, and how long.
inline std::string SilenceDetail(const char* peer) {
    std::string seconds = std::to_string(SilentSeconds()) + " s";
    if (!Protocol.HeardAnything) return std::string("no ") + peer + " answered in " + seconds;
    return "no answer for " + seconds;
}

// The reason a file failed or was skipped, for the closing line: the detail when there is
// one, else the status line's words with a small first letter.
inline std::string ClosingReason() {
    if (!Protocol.FailureDetail.empty()) return Protocol.FailureDetail;
    std::string why = Protocol.FailureReason.empty() ? "transfer failed" : Protocol.FailureReason;
    if (why[0] >= 'A' && why[0] <= 'Z') why[0] = static_cast<char>(why[0] - 'A' + 'a');
    return why;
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
