// A scripted far side for scenario tests: the program's real framing and session code runs
// over the real UART driver and the emulated 8250, and the peer sits on the other end of
// COM1's in-memory wire, on the same virtual timeline.
//
// A script is a list of steps run in order. Steps that wait (Expect, WaitFor, Pause) hold
// the script until their condition is met; the rest act at once. Everything the program
// sends is kept in Received() with its time, whatever the script looks at.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/machine/wiring.h"

using Bytes = std::vector<uint8_t>;

Bytes ToBytes(const std::string& text);
// Bitwise CRCs, deliberately not the program's table-driven ones: CRC-16/XMODEM, and the
// finished (complemented) CRC-32.
uint16_t BitwiseCrc16(const Bytes& bytes);
uint32_t BitwiseCrc32(const Bytes& bytes);
std::string Hex(const Bytes& bytes);  // "2a 2a 18 42" (for messages)

struct ScriptedPeer {
    struct Step {
        enum class Kind { Send, Pause, Expect, WaitFor, Carrier, Key, Call } What;
        Bytes Data;
        int64_t Ms = 0;
        bool Flag = false;
        std::function<void()> Action;
    };

    // The next bytes the program sends must be exactly these (a mismatch is recorded as a
    // failure in Failures and the script stops).
    ScriptedPeer& Expect(const Bytes& bytes);
    // Skips whatever the program sends until these bytes have gone by.
    ScriptedPeer& WaitFor(const Bytes& bytes);
    // Sends bytes now (each is taken by the UART at the line's pace).
    ScriptedPeer& Send(const Bytes& bytes);
    ScriptedPeer& Send(const std::string& text) { return Send(ToBytes(text)); }
    // Holds the script for ms milliseconds of virtual time.
    ScriptedPeer& Pause(int64_t ms);
    // Carrier detect as the program sees it.
    ScriptedPeer& DropCarrier();
    ScriptedPeer& RaiseCarrier();
    // A key pressed on the program's keyboard (27 is Escape).
    ScriptedPeer& PressKey(int key);
    // Runs any test code at this point of the script.
    ScriptedPeer& Call(std::function<void()> action);

    // Bytes the program sent so far, and their times in ms.
    Bytes Received() const;
    std::vector<int64_t> ReceivedTimesMs() const;
    // Bytes received after the script's read position (not yet consumed by Expect/WaitFor).
    Bytes Unread() const;
    bool Finished() const { return Next >= Steps.size(); }
    std::vector<std::string> Failures;

    // Internals, used by the machine callback.
    std::vector<Step> Steps;
    size_t Next = 0;
    size_t ReadPosition = 0;
    size_t ScanPosition = 0;  // WaitFor has looked at everything before this
    int64_t PauseUntilUs = -1;
    platform::MemoryWire* Wire = nullptr;
    void Run(platform::MemoryWire& wire, int64_t nowUs);
};

// Frames as a ZMODEM peer writes them, built independently of the program's own coder.
Bytes HexHeader(uint8_t type, uint8_t p0 = 0, uint8_t p1 = 0, uint8_t p2 = 0, uint8_t p3 = 0);
Bytes HexHeaderPos(uint8_t type, int32_t position);
Bytes BinHeader(uint8_t type, const uint8_t data[4], bool crc32);
Bytes BinHeaderPos(uint8_t type, int32_t position, bool crc32);
Bytes Subpacket(const Bytes& data, uint8_t frameEnd, bool crc32);
// The file information block: name NUL length blank octal-time (no fill: ZMODEM peers send
// only what they need).
Bytes FileInfo(const std::string& name, int32_t length, const std::string& octalTime);

// One frame decoded from bytes the program sent.
struct DecodedFrame {
    enum class Kind { HexHeader, BinHeader16, BinHeader32, Data, Garbage };
    Kind What = Kind::Garbage;
    int Type = -1;           // headers: frame type
    uint8_t Header[4] = {};  // headers: ZP0..ZP3
    int32_t Position = 0;    // headers: ZP0..ZP3 as a position
    int FrameEnd = -1;       // data: ZCRCE..ZCRCW
    Bytes Data;              // data: the unescaped bytes; garbage: the raw bytes
    bool CrcGood = false;
};
// Decodes a byte stream the program sent: headers, and after ZFILE/ZDATA/ZSINIT/ZCOMMAND
// headers their subpackets (with the CRC of the header's kind). Anything else is garbage.
std::vector<DecodedFrame> DecodeFrames(const Bytes& stream);
std::string Describe(const std::vector<DecodedFrame>& frames);

// Every subsystem as at program start, on the virtual clock at 0 with a headless console:
// machine, speaker, heap, DOS files, UART driver, windows and the protocol record.
void ResetSubsystemsForTest();

// Fixture base: a fresh machine on the virtual clock, a headless console, a fresh protocol
// state, COM1 wired to an in-memory wire whose far side is Peer.
#include <gtest/gtest.h>
class MachineTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    platform::MemoryWire Wire;
    ScriptedPeer Peer;
    // A scratch folder for files, removed after the test.
    std::string TempDir;
    std::string WriteTempFile(const std::string& name, const Bytes& content);
    Bytes ReadFileBytes(const std::string& path);
};
