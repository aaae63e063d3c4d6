// The framing codec: the state of the frame in hand and of the line as the framing routines
// see it. A session owns one and passes it to every routine of link_coding.h, headers.h and
// subpackets.h; nothing else keeps frame state. The codec reports (errors found, a few
// words for the status line, the block check coming in) and asks whether to stop through
// the hooks its session sets; it draws nothing and reads no keyboard itself.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "zmodem/transfer_events.h"

struct FrameCodec {
    // Set by the session.
    int32_t BaudRate = 0;     // the speed asked for: the header hunt's budget of stray bytes
    int16_t RxTimeout = 100;  // tenths of a second a read waits for a byte
    // Frames sent with a binary header or a data subpacket go in the CRC-32 form (the
    // receiver asked for it); hex headers always carry CRC-16. Reading never changes it:
    // what came in is told by RxFrameKind.
    bool UseCrc32 = false;

    // What the routines report and ask; each does nothing until the session sets it.
    std::function<void()> CountError = [] {};  // a frame failed its check: one more error
    std::function<void(const std::string& text, bool coverLine)> Status = [](const std::string&,
                                                                             bool) {};
    std::function<void(bool crc32)> BlockCheck = [](bool) {};  // of a subpacket coming in
    StopCheck Stop;
    // A stop request was taken inside a routine, which then ends as the other side's cancel
    // would: the session notes the stop as the reason.
    std::function<void()> StopTaken = [] {};

    // The line: when a byte last came from the other side (platform ms) and whether any
    // came at all, which tell how long a silence that ended a transfer lasted.
    int64_t LastHeardMs = 0;
    bool HeardAnything = false;
    // XON and XOFF (either parity) read in a row by ReadByteStripped, across its calls.
    int32_t FlowBytesInARow = 0;
    // The byte that went out last through SendEscapedByte (for the "@" CR rule).
    uint8_t LastSentByte = 0;

    // The header in hand: its data bytes, type, form (ZHEX, ZBIN, ZBIN32; 0 while none was
    // begun) and the position its data bytes make.
    uint8_t RxHeader[4] = {};
    int16_t RxType = 0;
    int16_t RxFrameKind = 0;
    int32_t RxPosition = 0;
    // Data bytes stored by the last subpacket read.
    int16_t RxCount = 0;
    // The data bytes of the next header to send.
    uint8_t TxHeader[4] = {};
};
