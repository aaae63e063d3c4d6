// A framing test: the scripted peer's machine with COM1 open at 2400 bits per second and
// the status window up, so that the framing routines can report as they do in a session.
#pragma once

#include <cstdint>
#include <string>

#include "tests/support/scripted_peer.h"
#include "zmodem/frame_codec.h"
#include "zmodem/protocol.h"

class FramingTest : public MachineTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Lets the line run for ms milliseconds, then gives everything the program sent so far.
    Bytes SentAfter(int64_t ms = 1000);
    // Lets the line run for ms milliseconds, then gives every byte that reached the program
    // and is still unread.
    Bytes Unconsumed(int64_t ms = 0);
    // The 31 visible characters of the status line, and of the error count field.
    std::string StatusLine();
    std::string ErrorCountField();
    std::string BlockCheckField();
    // Blanks the status line, so that the next message can be seen on its own.
    void ClearStatusLine();

    // The codec under test, reporting to the status window as a session has it do, and
    // taking Escape as its stop request; Errors counts what it reported.
    FrameCodec Codec;
    int16_t Errors = 0;
    uint8_t Buffer[MAX_DATA_SUBPACKET] = {};
};

// Reference CRCs computed bit by bit, independent of the program's tables.
uint16_t ReferenceCrc16(const Bytes& data);
uint32_t ReferenceCrc32(const Bytes& data);

Bytes Concat(std::initializer_list<Bytes> parts);
