// Inside the sender only: what its two units share. sender.cpp runs the session (the
// receiver's wake-up, the offer, getting back in step, the close); send_data.cpp streams one
// file's data (blocks sized to the line's errors, the receiver's answers, the end of file).
#pragma once

#include <cstdint>

#include "zmodem/sender.h"

namespace sender_internal {

// What GetInSync returns for a damaged answer in the data phase: the caller sends again what
// it sent last.
constexpr int16_t ANSWER_GARBLED = 0x201;

// The smallest data block: below it a block's end costs more than the block.
constexpr uint16_t MIN_BLOCK_LENGTH = 32;

// Reads the receiver's next header (ReceiveHeader, or ReceiveHeaderAfterPad with padTaken),
// telling the link when a hex header's XON was due (see sender.cpp).
int16_t ReadReceiverHeader(SenderSession& s, bool padTaken = false);
// Within `tenths` per read instead of the session's patience.
int16_t ReadReceiverHeaderWithin(SenderSession& s, int16_t tenths);
// The same, for a header whose first ZPAD was already taken from the line.
int16_t ReadReceiverHeaderAfterPadWithin(SenderSession& s, int16_t tenths);

// The file's position, shown and counted in its figures.
void ShowPosition(SenderSession& s, int32_t position);
// One more error of the file, shown.
void CountError(SenderSession& s);
// Ends the file with a failure, whose first reason is kept.
inline void NoteFailure(SenderSession& s, const std::string& why, const std::string& detail = "") {
    ::NoteFailure(s.File.Failure, why, detail);
}

}  // namespace sender_internal
