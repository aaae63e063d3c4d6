// What the sender and the receiver sessions share: the words for a failed transfer, and the
// closing text shown after each file.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "platform/machine/clock.h"
#include "zmodem/frame_codec.h"
#include "zmodem/protocol.h"
#include "zmodem/transfer_events.h"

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

// Why the transfer of one file failed; empty while nothing failed. Kept in the file's own
// record, created with it.
struct FileFailure {
    // A few words for the status line ("Carrier lost").
    std::string FailureReason;
    // The same for the closing line, in more words ("no answer for 12 s"); empty when the
    // short reason says it all.
    std::string FailureDetail;
};

// Keeps the first reason a transfer failed for; what follows from it says less.
inline void NoteFailure(FileFailure& f, const std::string& why, const std::string& detail = "") {
    if (!f.FailureReason.empty()) return;
    f.FailureReason = why;
    f.FailureDetail = detail;
}

// How long the other side has been silent, in whole seconds (since the session began when
// it never spoke).
inline int64_t SilentSeconds(const FrameCodec& codec) {
    return (platform::Now() - codec.LastHeardMs + 500) / 1000;
}

// A silence that ended a transfer, for the closing line: who did not answer, and how long.
inline std::string SilenceDetail(const FrameCodec& codec, const char* peer) {
    std::string seconds = std::to_string(SilentSeconds(codec)) + " s";
    if (!codec.HeardAnything) return std::string("no ") + peer + " answered in " + seconds;
    return "no answer for " + seconds;
}

// The reason a file failed or was skipped, for the closing line: the detail when there is
// one, else the status line's words with a small first letter.
inline std::string ClosingReason(const FileFailure& f) {
    if (!f.FailureDetail.empty()) return f.FailureDetail;
    std::string why = f.FailureReason.empty() ? "transfer failed" : f.FailureReason;
    if (why[0] >= 'A' && why[0] <= 'Z') why[0] = static_cast<char>(why[0] - 'A' + 'a');
    return why;
}

// The rate as the status line shows it: right-aligned in 4 columns, then " cps".
inline std::string TransferRateText(int32_t rate) {
    std::string digits = std::to_string(rate < 0 ? 0 : rate);
    if (digits.size() < 4) digits.insert(0, 4 - digits.size(), ' ');
    return digits + " cps";
}

// What the status line says when a file is done (covering the whole line): its rate after a
// success; otherwise why it failed (never a rate, which would read like a success).
inline std::string ClosingText(const FileFailure& f, bool succeeded, int32_t rate) {
    if (succeeded) return TransferRateText(rate);
    return f.FailureReason.empty() ? "Transfer failed" : f.FailureReason;
}

// A session's codec at its start: the line's speed, what it reports going to the session's
// listeners, the stop check it asks, and nothing heard yet. countError and stopTaken reach
// the session's file record, which the codec does not know.
inline void StartCodec(FrameCodec& codec, const SessionHooks& hooks, int32_t baud,
                       std::function<void()> countError, std::function<void()> stopTaken) {
    codec.BaudRate = baud;
    codec.Stop = hooks.Stop;
    codec.Status = hooks.Events.Status;
    codec.BlockCheck = hooks.Events.BlockCheck;
    codec.CountError = std::move(countError);
    codec.StopTaken = std::move(stopTaken);
    codec.LastHeardMs = platform::Now();
}

// The time a line at bps bit/s (10 bits a character) takes to carry this many characters.
inline int64_t LineTimeMs(int64_t characters, int64_t bps) {
    return characters * 10 * 1000 / bps;
}

// The slowest answer of a peer lately (0 until one was timed), with another one timed: a
// slower one counts at once, a quicker one a quarter at a time, so that one quick answer
// does not make the next slow one look lost.
inline void NoteAnswerTime(int64_t& slowest, int64_t took) {
    slowest = slowest == 0 || took > slowest ? took : slowest - (slowest - took) / 4;
}

// The figures of a file that ends now.
inline FileFigures EndedNow(FileFigures figures) {
    figures.EndMs = platform::Now();
    return figures;
}
