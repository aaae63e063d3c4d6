// Inside the sender only: what its two units share. sender.cpp runs the session (the
// receiver's wake-up, the offer, getting back in step, the close); send_data.cpp streams one
// file's data (blocks sized to the line's errors, the receiver's answers, the end of file).
#pragma once

#include <cstdint>

namespace sender_internal {

// What the sender knows beyond the shared protocol record.
struct SenderState {
    bool Delivered = false;       // the last SendFile returned 0
    bool DataPhaseBegan = false;  // SendFile reached SendFileData in this session
    // The receiver checks CRC-32. Every frame then goes in that form, not only the first
    // offer: the CRC-16 register is back at zero after a good subpacket, so two subpackets
    // joined by a lost frame-end escape would still check as one, and the receiver would
    // store the first one's end and check bytes as data.
    bool Crc32 = false;
    int16_t InfoLength = 0;  // bytes of the file information subpacket
};
extern SenderState Sender;

// What GetInSync returns for a damaged answer in the data phase: the caller sends again what
// it sent last.
constexpr int16_t ANSWER_GARBLED = 0x201;

// The smallest data block: below it a block's end costs more than the block.
constexpr uint16_t MIN_BLOCK_LENGTH = 32;

// Every frame the sender starts goes in the check the receiver asked for.
void UseReceiverCheck();
// Reads the receiver's next header (ReceiveHeader, or ReceiveHeaderAfterPad with padTaken),
// telling the link when a hex header's XON was due (see sender.cpp).
int16_t ReadReceiverHeader(bool padTaken = false);

}  // namespace sender_internal
