// Arbitrary bytes from the far side, read as headers and data subpackets by turns, as a
// session does. The first byte chooses the line speed the protocol believes in (and so
// the header hunt's garbage budget), the CRC form of the first subpacket, the number of
// reads, whether the carrier drops once the bytes are through and whether Escape is
// pressed before one of the reads. Every read must end, return a code of its contract and
// keep the data it stored within the buffer.
//
// The machine, the port and the status window are set up once per process. Each input then
// starts from an empty line, fresh protocol state and no keys.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "display/abort_key.h"
#include "display/status_window.h"
#include "display/window_stack.h"
#include "platform/console/console.h"
#include "platform/machine/clock.h"
#include "platform/machine/heap.h"
#include "platform/machine/pc.h"
#include "platform/machine/wiring.h"
#include "serial/link.h"
#include "serial/uart_driver.h"
#include "zmodem/headers.h"
#include "zmodem/protocol.h"
#include "zmodem/subpackets.h"

namespace {

constexpr int32_t LINE_SPEED = 57600;
constexpr int32_t PROTOCOL_SPEEDS[8] = {110, 300, 1200, 2400, 9600, 19200, 38400, 57600};
constexpr uint8_t OPTION_SPEED = 0x07;
constexpr uint8_t OPTION_CRC32_FIRST = 0x08;
constexpr uint8_t OPTION_DROP_CARRIER = 0x10;
constexpr uint8_t OPTION_ESCAPE = 0x20;
constexpr uint8_t OPTION_READS_SHIFT = 6;  // bits 6-7: 2, 4, 6 or 8 reads
constexpr int16_t READ_TIMEOUT_TENTHS = 5;

platform::MemoryWire Wire;
bool DropCarrierAtEnd = false;
FrameCodec Codec;
uint8_t Buffer[MAX_DATA_SUBPACKET];

// A codec as a session sets one up: its words on the status line, Escape as its stop.
FrameCodec FreshCodec() {
    FrameCodec codec;
    codec.Status = [](const std::string& text, bool) { ShowStatus(text); };
    codec.BlockCheck = ShowBlockCheck;
    codec.Stop.Take = TakeAbortKey;
    codec.Stop.Waiting = AbortKeyWaiting;
    return codec;
}

void Check(bool condition) {
    if (!condition) std::abort();
}

bool IsHeaderResult(int16_t r) {
    return (r >= 0 && r <= 0xFF) || r == ERROR || r == TIMEOUT || r == NO_CARRIER ||
           r == CANCEL_SEEN || (r >= FRAME_END_CRCE && r <= FRAME_END_CRCW);
}

bool IsDataResult(int16_t r) {
    return (r >= FRAME_END_CRCE && r <= FRAME_END_CRCW) || r == ERROR || r == TIMEOUT ||
           r == NO_CARRIER || r == ZCAN;
}

void StartMachineOnce() {
    static bool started = false;
    if (started) return;
    started = true;
    platform::ResetMachine();
    platform::UseVirtualClock();
    platform::StartHeadlessConsole();
    platform::ResetHeap();
    ResetUartDriver();
    ResetWindowStack();
    Wire.Peer = [](platform::MemoryWire& wire, int64_t) {
        if (DropCarrierAtEnd && wire.ToUart.empty()) wire.Carrier = false;
    };
    platform::WireComPortToMemory(1, &Wire);
    OpenStatusWindow(" Dorvak [ Zmodem ] 1.2\xE1  ");
    Check(OpenPort(1, LINE_SPEED));
}

// Leaves the line quiet and empty for the next input: carrier back, nothing queued either
// way, no key waiting.
void QuietLine() {
    DropCarrierAtEnd = false;
    Wire.ToUart.clear();
    Wire.Carrier = true;
    PurgeOutput();
    platform::DelayMs(10);
    PurgeInput();
    Wire.FromUart.clear();
    while (platform::KeyWaiting())
        platform::ReadKey();
}

// One read, by turns a header and a subpacket; false when the line has nothing more to say.
bool ReadOnce(int turn) {
    if (turn % 2 == 0) {
        int16_t r = ReceiveHeader(Codec);
        Check(IsHeaderResult(r));
        return r != TIMEOUT && r != NO_CARRIER;
    }
    int16_t r = ReceiveData(Codec, Buffer, BUFFER_LENGTH);
    Check(IsDataResult(r));
    Check(Codec.RxCount >= 0 && Codec.RxCount <= BUFFER_LENGTH);
    return r != TIMEOUT && r != NO_CARRIER;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    StartMachineOnce();
    const uint8_t options = data[0];
    Codec = FreshCodec();
    Codec.BaudRate = PROTOCOL_SPEEDS[options & OPTION_SPEED];
    Codec.RxTimeout = READ_TIMEOUT_TENTHS;
    Codec.RxFrameKind = (options & OPTION_CRC32_FIRST) ? ZBIN32 : ZBIN;
    DropCarrierAtEnd = (options & OPTION_DROP_CARRIER) != 0;
    const int64_t now = platform::NowUs();
    for (size_t i = 1; i < size; ++i)
        Wire.ToUart.push_back({now, data[i]});

    const int reads = 2 * (1 + (options >> OPTION_READS_SHIFT));
    const int escapeTurn = (options & OPTION_ESCAPE) ? static_cast<int>(size % reads) : -1;
    // Reads start with a header, or with a subpacket when its CRC form was chosen.
    const int first = (options & OPTION_CRC32_FIRST) ? 1 : 0;
    for (int turn = 0; turn < reads; ++turn) {
        if (turn == escapeTurn) platform::PushKeys("\x1b");
        if (!ReadOnce(first + turn)) break;
    }
    QuietLine();
    return 0;
}
