// Taking a COM port over and giving it back, speeds and formats, the probe, the break,
// against the emulated 8250 and 8259 on the virtual clock.
#include "platform/machine/clock.h"
#include "platform/machine/heap.h"
#include "serial/link.h"
#include "serial/uart_driver.h"
#include "tests/serial/uart_fixture.h"

namespace {

using namespace uart_test;

using PortSetupTest = UartTest;

// Gives the state a port should be in after RestoreUart: the snapshot from before the open, with
// the DTR bit alone forced by the caller's choice. A saved MCR of 0x00 is thus expected back as
// 0x01 when DTR is kept, and a saved 0x03 as 0x02 when it is dropped.
PortSnapshot WithDtr(PortSnapshot s, bool dtr) {
    s.Mcr = dtr ? static_cast<uint8_t>(s.Mcr | uart::MCR_DTR)
                : static_cast<uint8_t>(s.Mcr & ~uart::MCR_DTR);
    return s;
}

// The port's bit in the 8259 mask register, where a set bit blocks the interrupt. COM1 and COM3
// share IRQ 4 (0x10), COM2 and COM4 share IRQ 3 (0x08), so this bit cannot tell the two ports of a
// pair apart.
uint8_t PicBit(int com) {
    return com == 1 || com == 3 ? 0x10 : 0x08;
}

// IER of an open port: all four causes, less THR empty while there is nothing to send.
constexpr uint8_t IER_OPEN_IDLE = uart::IER_ALL & ~uart::IER_THR_EMPTY;

TEST_F(PortSetupTest, OpenThenRestoreGivesEveryValueBack) {
    struct Row {
        int Com;
        uint8_t PicMask, Lcr;
        uint16_t Divisor;
        uint8_t Mcr, Ier;
        bool DropDtr;
    };
    // The masks 0x00 and 0xA8 start with the port's own interrupt already let through, so a
    // restore that simply set the bit would fail there; the saved bit has to come back.
    const Row rows[] = {
        {1, 0xB8, 0x1B, 0x0417, 0x00, 0x00, false}, {2, 0xB8, 0x03, 0x000C, 0x02, 0x05, false},
        {3, 0xF8, 0x1A, 0x0180, 0x03, 0x00, false}, {4, 0x00, 0x07, 0x0030, 0x03, 0x01, true},
        {1, 0xA8, 0x9F, 0x1234, 0x0B, 0x0F, false},  // left with DLAB set and all enabled
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "COM" << row.Com << " LCR " << int(row.Lcr));
        StopMachine();
        StartMachine();
        platform::PortOut(pic::MASTER_MASK, row.PicMask);
        // A handler that is not the driver's goes in before the snapshot, so the comparison after
        // the restore shows that the old vector really returned.
        platform::SetVector(COM_VECTORS[row.Com], ForeignHandler);
        PresetPort(row.Com, row.Lcr, row.Divisor, row.Mcr, row.Ier);
        const PortSnapshot before = Snapshot(row.Com);

        ASSERT_TRUE(OpenUart(static_cast<int16_t>(row.Com), 9600, 'N', 8, 1));
        const PortSnapshot open = Snapshot(row.Com);
        EXPECT_EQ(open.Vector, UartInterruptHandler);
        // Just the port's own bit may be cleared: for COM1, 0xB8 becomes 0xA8 and the other
        // interrupts stay as they were.
        EXPECT_EQ(open.PicMask, row.PicMask & ~PicBit(row.Com));
        EXPECT_EQ(open.Mcr & 0x0B, 0x0B) << "DTR, RTS and OUT2";
        EXPECT_EQ(open.Ier, IER_OPEN_IDLE);
        EXPECT_EQ(open.Lcr, 0x03);
        EXPECT_EQ(open.Divisor, 12);
        EXPECT_TRUE(Uart.PortOpen);

        RestoreUart(row.DropDtr);
        EXPECT_EQ(Snapshot(row.Com), WithDtr(before, !row.DropDtr));
        EXPECT_FALSE(Uart.PortOpen);
        RestoreUart(false);  // a second restore finds nothing to do
        EXPECT_EQ(Snapshot(row.Com), WithDtr(before, !row.DropDtr));
    }
}

// An open while a port is already open has to give the first one back before it saves anything.
// Otherwise it would save the driver's own handler and settings as the old ones, and the later
// restore would leave them in place.
TEST_F(PortSetupTest, SecondOpenRestoresTheFirstAndSavesAgain) {
    platform::SetVector(0x0C, ForeignHandler);
    platform::SetVector(0x0B, ForeignHandler);
    PresetPort(1, 0x1A, 0x0180, 0x00, 0x00);
    PresetPort(2, 0x07, 0x0060, 0x00, 0x00);
    const PortSnapshot com1 = Snapshot(1);
    const PortSnapshot com2 = Snapshot(2);

    ASSERT_TRUE(OpenUart(1, 9600, 'N', 8, 1));
    ASSERT_TRUE(OpenUart(1, 57600, 'N', 8, 1));
    EXPECT_EQ(ReadDivisor(1), 2);
    EXPECT_EQ(platform::GetVector(0x0C), UartInterruptHandler);
    RestoreUart(false);
    EXPECT_EQ(Snapshot(1), WithDtr(com1, true)) << "the saved values are the first ones";

    ASSERT_TRUE(OpenUart(1, 9600, 'N', 8, 1));
    ASSERT_TRUE(OpenUart(2, 9600, 'N', 8, 1));
    // The interrupt mask belongs to the whole machine, not to one port. COM1's snapshot therefore
    // shows COM2's bit cleared while COM2 is open, though everything else of COM1 is back.
    PortSnapshot com1WhileCom2Open = WithDtr(com1, true);
    com1WhileCom2Open.PicMask &= static_cast<uint8_t>(~PicBit(2));
    EXPECT_EQ(Snapshot(1), com1WhileCom2Open) << "COM1 given back when COM2 was taken";
    EXPECT_EQ(Uart.BaseAddress, 0x2F8);
    RestoreUart(false);
    EXPECT_EQ(Snapshot(2), WithDtr(com2, true));
}

TEST_F(PortSetupTest, PortNumbersAreClampedToOneToFour) {
    const std::pair<int16_t, int> rows[] = {{-5, 1}, {0, 1}, {1, 1}, {2, 2},    {3, 3},
                                            {4, 4},  {5, 4}, {7, 4}, {32767, 4}};
    for (auto [port, com] : rows) {
        SCOPED_TRACE(testing::Message() << "port " << port);
        StopMachine();
        StartMachine();
        ASSERT_TRUE(OpenPort(port, 9600));
        // The vector and the mask bit are shared within a pair, so only the interrupt enable
        // registers show which of the four ports was opened.
        for (int other = 1; other <= 4; ++other) {
            EXPECT_EQ(ReadRegister(other, uart::IER), other == com ? IER_OPEN_IDLE : 0)
                << "COM" << other;
        }
        EXPECT_EQ(platform::GetVector(COM_VECTORS[com]), UartInterruptHandler);
        EXPECT_EQ(platform::PortIn(pic::MASTER_MASK) & PicBit(com), 0);
        ClosePort();
    }
}

// Standard speeds get 115200 / speed, so 9600 gives 12. The other rows fix the edges: 110 and
// below give 1047, 111 and 14400 fall back to the 9600 divisor, 20000 gives 5 (5.76 cut down), and
// everything from 57600 up gives 2, as does -1.
TEST_F(PortSetupTest, SpeedsBecomeTheirDivisors) {
    const std::pair<int32_t, uint16_t> rows[] = {
        {110, 1047}, {150, 768},  {300, 384}, {600, 192}, {1200, 96},   {2400, 48}, {4800, 24},
        {9600, 12},  {14400, 12}, {19200, 6}, {38400, 3}, {57600, 2},   {20000, 5}, {115200, 2},
        {65536, 2},  {50, 1047},  {0, 1047},  {-1, 2},    {1000000, 2}, {111, 12},  {28800, 4},
    };
    for (auto [speed, divisor] : rows) {
        SCOPED_TRACE(testing::Message() << speed << " bit/s");
        StopMachine();
        StartMachine();
        ASSERT_TRUE(OpenPort(1, speed));
        EXPECT_EQ(ReadDivisor(1), divisor);
        EXPECT_EQ(ReadRegister(1, uart::LCR), 0x03) << "8N1, DLAB clear";
        ClosePort();
    }
}

// The byte has the layout of the BIOS serial initialisation call: speed code in bits 7-5, parity
// in 4-3, stop bits in 2, data bits in 1-0. For 300 bit/s, 'e', 7, 2 that is 010 11 1 10, or 0x5E.
TEST(LineInitByte, BuildsTheBiosByte) {
    struct Row {
        uint32_t Speed;
        char Parity;
        int16_t DataBits, StopBits;
        uint8_t Expected;
    };
    // Parity letters work in either case. Mark, space and unknown letters leave the parity bits at
    // 00, since the byte has no code for them. Data bits of 4 or 9 become 8, and stop bits of 0 or
    // 3 become 1.
    const Row rows[] = {
        {9600, 'N', 8, 1, 0xE3},  {110, 'N', 8, 1, 0x03},   {1200, 'O', 8, 1, 0x8B},
        {300, 'e', 7, 2, 0x5E},   {2400, 'E', 5, 1, 0xB8},  {4800, 'o', 6, 1, 0xC9},
        {600, 'M', 8, 1, 0x63},   {150, 'S', 7, 1, 0x22},   {9600, 'x', 9, 3, 0xE3},
        {9600, 'N', 4, 0, 0xE3},  {19200, 'N', 8, 1, 0xE3}, {57600, 'N', 8, 1, 0xE3},
        {14400, 'N', 8, 1, 0xE3}, {50, 'N', 8, 1, 0x03},    {0xFFFFFFFF, 'N', 8, 1, 0xE3},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(LineInitByte(row.Speed, row.Parity, row.DataBits, row.StopBits), row.Expected)
            << row.Speed << " " << row.Parity << row.DataBits << row.StopBits;
    }
}

TEST_F(PortSetupTest, FormatsReachTheLineControlRegister) {
    struct Row {
        uint32_t Speed;
        char Parity;
        int16_t DataBits, StopBits;
        uint8_t Lcr;
        uint16_t Divisor;
    };
    // Unlike the BIOS byte, the line control register can hold mark and space parity: 'm' with 8
    // data bits is 0x28 + 0x03 = 0x2B, and 'S' with 7 data and 2 stop bits is 0x38 + 0x04 + 0x02 =
    // 0x3E. An unknown letter such as 'Z' means no parity, but its second stop bit is kept.
    const Row rows[] = {
        {9600, 'N', 8, 1, 0x03, 12}, {2400, 'e', 7, 2, 0x1E, 48}, {1200, 'O', 8, 1, 0x0B, 96},
        {300, 'E', 5, 1, 0x18, 384}, {9600, 'm', 8, 1, 0x2B, 12}, {9600, 'S', 7, 2, 0x3E, 12},
        {57600, 'M', 8, 1, 0x2B, 2}, {38400, 'E', 7, 1, 0x1A, 3}, {9600, 'N', 9, 3, 0x03, 12},
        {9600, 'Z', 4, 2, 0x07, 12},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message()
                     << row.Speed << " " << row.Parity << row.DataBits << row.StopBits);
        StopMachine();
        StartMachine();
        ASSERT_TRUE(OpenUart(1, row.Speed, row.Parity, row.DataBits, row.StopBits));
        EXPECT_EQ(ReadRegister(1, uart::LCR), row.Lcr);
        EXPECT_EQ(ReadDivisor(1), row.Divisor);
        RestoreUart(false);
    }
}

// No UART answers: nothing of the port, the interrupt controller or the vector changes.
TEST_F(PortSetupTest, FailedProbeTouchesNothing) {
    for (bool unwired : {true, false}) {
        SCOPED_TRACE(unwired ? "unwired" : "endpoint that cannot be opened");
        StopMachine();
        StartMachine();
        if (unwired) {
            platform::WireComPortToMemory(2, nullptr);
        } else {
            platform::WireComPort(2, "/nonexistent/dorvak-test-tty");
        }
        platform::SetVector(0x0B, ForeignHandler);
        const uint8_t mask = platform::PortIn(pic::MASTER_MASK);
        EXPECT_FALSE(OpenUart(2, 9600, 'N', 8, 1));
        EXPECT_FALSE(Uart.PortOpen);
        EXPECT_EQ(platform::PortIn(pic::MASTER_MASK), mask);
        EXPECT_EQ(platform::GetVector(0x0B), ForeignHandler);
        // The failed open saved nothing, so a restore now must not write any stale values to the
        // vector or the mask.
        RestoreUart(false);
        EXPECT_EQ(platform::PortIn(pic::MASTER_MASK), mask);
        EXPECT_EQ(platform::GetVector(0x0B), ForeignHandler);
        EXPECT_FALSE(OpenPort(2, 9600));
        EXPECT_EQ(platform::GetVector(0x0B), ForeignHandler);
        EXPECT_EQ(ReadRegister(2, uart::IIR), 0xFF);
    }
}

TEST_F(PortSetupTest, OpenPortFailsCleanlyWhenTheHeapIsShort) {
    platform::SetHeapLimit(1u << 20);
    // What the machine has already taken from the heap, found by fixing the limit and subtracting
    // the free block. Adding a room to it below leaves exactly that many bytes free.
    const uint32_t used = (1u << 20) - platform::LargestFreeBlock();
    // With 0 or 100 bytes the first ring already fails. With 2048 or 4000 one ring of 2048 fits
    // but not both, so the failing open has to give the first one back.
    for (uint32_t room : {0u, 100u, 2048u, 4000u}) {
        SCOPED_TRACE(testing::Message() << room << " bytes free");
        platform::SetHeapLimit(used + room);
        platform::SetVector(0x0C, ForeignHandler);
        const PortSnapshot before = Snapshot(1);
        EXPECT_FALSE(OpenPort(1, 9600));
        EXPECT_EQ(Snapshot(1), before);
        EXPECT_FALSE(Uart.PortOpen);
        EXPECT_EQ(Uart.ReceiveRing.Data, nullptr);
        EXPECT_EQ(Uart.TransmitRing.Data, nullptr);
        EXPECT_EQ(platform::LargestFreeBlock(), room) << "nothing kept";
        SendByte('x');  // without rings the byte is dropped, not written anywhere
        EXPECT_FALSE(CharReady());
    }
    platform::SetHeapLimit(used + 4096);
    EXPECT_TRUE(OpenPort(1, 9600)) << "two rings of 2048 fit exactly";
    ClosePort();
    EXPECT_EQ(platform::LargestFreeBlock(), 4096u);
}

TEST_F(PortSetupTest, SendBreakKeepsTheBreakThenPutsLcrBack) {
    struct Row {
        uint16_t BreakLength;
        int64_t Ms;
    };
    // The break length counts units of 10 ms, so 500 lasts 5000 ms and 3 lasts 30 ms. The virtual
    // clock lets the test ask for the exact duration.
    for (const Row& row : {Row{500, 5000}, Row{3, 30}}) {
        SCOPED_TRACE(testing::Message() << "break length " << row.BreakLength);
        StopMachine();
        StartMachine();
        ASSERT_TRUE(OpenUart(1, 2400, 'E', 7, 1));
        SetBreakLength(row.BreakLength);
        ASSERT_EQ(ReadRegister(1, uart::LCR), 0x1A);
        EXPECT_FALSE(Wires[1].BreakSeen);
        int64_t start = platform::Now();
        SendBreak();
        EXPECT_EQ(platform::Now() - start, row.Ms);
        EXPECT_TRUE(Wires[1].BreakSeen);
        EXPECT_EQ(ReadRegister(1, uart::LCR), 0x1A);
        EXPECT_EQ(ReadDivisor(1), 48);
    }
}

TEST_F(PortSetupTest, SendBreakLastsFiveSecondsAfterOpenPort) {
    // Left in force, this length would make a break of 10 ms; the 5000 ms measured below show that
    // OpenPort puts its own length in its place.
    SetBreakLength(1);
    ASSERT_TRUE(OpenPort(1, 9600));
    int64_t start = platform::Now();
    SendBreak();
    EXPECT_EQ(platform::Now() - start, 5000);
    EXPECT_TRUE(Wires[1].BreakSeen);
    EXPECT_EQ(ReadRegister(1, uart::LCR), 0x03);
}

TEST_F(PortSetupTest, ClosePortGivesBackThePortAndTheRings) {
    platform::SetVector(0x0C, ForeignHandler);
    PresetPort(1, 0x1A, 0x0180, 0x00, 0x00);
    const PortSnapshot before = Snapshot(1);
    const uint32_t free = platform::LargestFreeBlock();
    ASSERT_TRUE(OpenPort(1, 19200));
    EXPECT_EQ(platform::LargestFreeBlock(), free - 4096);
    // Far more bytes than the UART can hold, so most are still in the transmit ring when the port
    // closes.
    for (uint8_t b : DataBytes(100))
        SendByte(b);
    ClosePort();
    // At 300 bit/s with 7 data bits, parity and one stop bit a character is 10 bits, about 33 ms.
    // The two that can be inside the UART, one in the holding register and one being shifted out,
    // are gone well within 200 ms.
    Run(200);  // what was inside the UART finishes, now at the restored 300 bit/s
    EXPECT_EQ(Snapshot(1), WithDtr(before, true));
    EXPECT_EQ(platform::LargestFreeBlock(), free);
    EXPECT_EQ(Uart.ReceiveRing.Data, nullptr);
    EXPECT_EQ(Uart.TransmitRing.Data, nullptr);
    const size_t sent = Sent().size();
    EXPECT_LE(sent, 2u);
    // Time for some 15 more characters at that speed, so a ring that was still being drained would
    // show.
    Run(500);
    EXPECT_EQ(Sent().size(), sent) << "queued bytes are dropped at close";
}

TEST_F(PortSetupTest, CarrierFollowsTheLine) {
    ASSERT_TRUE(OpenPort(1, 9600));
    EXPECT_TRUE(CarrierPresent());
    Wires[1].Carrier = false;
    Run(2);
    EXPECT_FALSE(CarrierPresent());
    Wires[1].Carrier = true;
    Run(2);
    EXPECT_TRUE(CarrierPresent());
}

TEST(InitBuffers, DefaultsFollowTheReceiveRing) {
    struct Row {
        int16_t ReceiveSize, TransmitSize, High, Critical, Low;
        int16_t ReceiveLast, TransmitLast, ExpectHigh, ExpectCritical, ExpectLow;
    };
    // A size of zero or less gives rings of 4096 and 1132 bytes, and a ring's Last is its size
    // less one. Levels of zero or less are worked out from the receive ring's Last in whole
    // numbers: for 2047, low is 2047 / 4 = 511, high is 3 * 511 = 1533, critical is 9 * (2047 /
    // 10) = 1836. Positive values are taken as given.
    const Row rows[] = {
        {2048, 2048, 0, 0, 0, 2047, 2047, 1533, 1836, 511},
        {0, 0, 0, 0, 0, 4095, 1131, 3069, 3681, 1023},
        {-1, -7, -1, -1, -1, 4095, 1131, 3069, 3681, 1023},
        {100, 10, 80, 90, 20, 99, 9, 80, 90, 20},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "receive size " << row.ReceiveSize);
        ResetUartDriver();
        ASSERT_TRUE(
            InitBuffers(row.ReceiveSize, row.TransmitSize, row.High, row.Critical, row.Low));
        EXPECT_EQ(Uart.ReceiveRing.Last, row.ReceiveLast);
        EXPECT_EQ(Uart.TransmitRing.Last, row.TransmitLast);
        EXPECT_EQ(Uart.HighWater, row.ExpectHigh);
        EXPECT_EQ(Uart.CriticalLevel, row.ExpectCritical);
        EXPECT_EQ(Uart.LowWater, row.ExpectLow);
        EXPECT_EQ(Uart.TransmitWaitLimit, 500);
        EXPECT_FALSE(Uart.PortOpen);
    }
    // This test has no fixture to tidy up after it, so it resets the driver itself and leaves no
    // rings or levels to the next one.
    ResetUartDriver();
}

}  // namespace
