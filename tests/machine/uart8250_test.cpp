// The emulated PC's serial hardware at register level: the 8250's interrupt causes and
// pacing, the 8259's masking and end-of-interrupt, the BIOS serial service and tick count.
#include "platform/machine/uart8250.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/machine/clock.h"
#include "platform/machine/pc.h"
#include "platform/machine/wiring.h"

using namespace platform;

namespace {

constexpr uint16_t COM1 = 0x3F8;

struct CauseRow {
    uint8_t Ier;
    bool LineStatus, DataReady, ThrEmpty, ModemDelta;
    uint8_t Iir;
};

TEST(UartPendingCause, PrioritiesAndEnables) {
    const CauseRow rows[] = {
        {0x0F, false, false, false, false, 0x01},  // nothing pending
        {0x0F, true, true, true, true, 0x06},      // line status first
        {0x0F, false, true, true, true, 0x04},     // then received data
        {0x0F, false, false, true, true, 0x02},    // then THR empty
        {0x0F, false, false, false, true, 0x00},   // then modem status
        {0x00, true, true, true, true, 0x01},      // all disabled
        {0x0A, true, true, false, true, 0x00},     // only THR and modem enabled
        {0x02, false, true, true, false, 0x02},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(UartPendingCause(r.Ier, r.LineStatus, r.DataReady, r.ThrEmpty, r.ModemDelta),
                  r.Iir)
            << "IER " << int(r.Ier);
    }
}

class MachineFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ResetMachine();
        UseVirtualClock();
        WireComPortToMemory(1, &Wire);
    }
    void TearDown() override { WireComPortToMemory(1, nullptr); }
    // 8N1 at 115200 / divisor.
    void Program(uint16_t divisor) {
        PortOut(COM1 + uart::LCR, uart::LCR_DLAB);
        PortOut(COM1 + uart::DLL, static_cast<uint8_t>(divisor & 0xFF));
        PortOut(COM1 + uart::DLM, static_cast<uint8_t>(divisor >> 8));
        PortOut(COM1 + uart::LCR, 0x03);
    }
    MemoryWire Wire;
};

TEST_F(MachineFixture, AbsentUartAndEmptyAddressesReadFF) {
    EXPECT_EQ(PortIn(0x2F8 + uart::IIR), 0xFF);  // COM2 has no endpoint
    EXPECT_EQ(PortIn(0x300), 0xFF);
    EXPECT_EQ(PortIn(COM1 + uart::IIR), 0x01);  // present: nothing pending, bits 3-7 clear
}

TEST_F(MachineFixture, DivisorLatchAliasesRegistersZeroAndOne) {
    PortOut(COM1 + uart::IER, 0x05);
    Program(0x0102);
    PortOut(COM1 + uart::LCR, 0x83);
    EXPECT_EQ(PortIn(COM1 + uart::DLL), 0x02);
    EXPECT_EQ(PortIn(COM1 + uart::DLM), 0x01);
    PortOut(COM1 + uart::LCR, 0x03);
    EXPECT_EQ(PortIn(COM1 + uart::IER), 0x05);
}

TEST_F(MachineFixture, TransmissionIsPacedAtTheProgrammedSpeed) {
    Program(48);  // 2400 bit/s: 10 bits a character, 4166 us
    PortOut(COM1 + uart::THR, 'A');
    EXPECT_TRUE(PortIn(COM1 + uart::LSR) & uart::LSR_THR_EMPTY);  // moved to the shift register
    PortOut(COM1 + uart::THR, 'B');
    EXPECT_FALSE(PortIn(COM1 + uart::LSR) & uart::LSR_THR_EMPTY);
    DelayMs(4);
    EXPECT_TRUE(Wire.FromUart.empty());
    DelayMs(1);
    ASSERT_EQ(Wire.FromUart.size(), 1u);
    DelayMs(4);
    ASSERT_EQ(Wire.FromUart.size(), 2u);
    EXPECT_EQ(Wire.FromUart[1].Byte, 'B');
    EXPECT_NEAR(Wire.FromUart[1].TimeUs - Wire.FromUart[0].TimeUs, 4166.7, 1.0);
    EXPECT_TRUE(PortIn(COM1 + uart::LSR) & uart::LSR_TRANSMITTER_EMPTY);
}

TEST_F(MachineFixture, ThrEmptyInterruptIsRaisedWhenEnabledAndClearedByIirRead) {
    Program(2);
    PortOut(COM1 + uart::IER, uart::IER_THR_EMPTY);
    EXPECT_EQ(PortIn(COM1 + uart::IIR), uart::IIR_THR_EMPTY);
    EXPECT_EQ(PortIn(COM1 + uart::IIR), uart::IIR_NONE_PENDING);
}

TEST_F(MachineFixture, ByteArrivingWhileRbrFullSetsOverrun) {
    Program(2);
    Wire.ToUart.push_back({0, 'x'});
    Wire.ToUart.push_back({0, 'y'});
    DelayMs(10);
    uint8_t lsr = PortIn(COM1 + uart::LSR);
    EXPECT_TRUE(lsr & uart::LSR_DATA_READY);
    EXPECT_TRUE(lsr & uart::LSR_OVERRUN);
    EXPECT_EQ(PortIn(COM1 + uart::RBR), 'y');
    EXPECT_FALSE(PortIn(COM1 + uart::LSR) & (uart::LSR_DATA_READY | uart::LSR_OVERRUN));
}

TEST_F(MachineFixture, CarrierFollowsTheWireWithDeltaBit) {
    EXPECT_TRUE(PortIn(COM1 + uart::MSR) & uart::MSR_DCD);
    Wire.Carrier = false;
    DelayMs(1);
    uint8_t msr = PortIn(COM1 + uart::MSR);
    EXPECT_FALSE(msr & uart::MSR_DCD);
    EXPECT_TRUE(msr & uart::MSR_DCD_CHANGED);
    EXPECT_FALSE(PortIn(COM1 + uart::MSR) & uart::MSR_DCD_CHANGED);
}

// An interrupt handler that reads every byte and records it, ending with an EOI.
std::vector<uint8_t> handled;
std::vector<int64_t> handledUs;
bool skipEoi = false;
void RecordingHandler() {
    while ((PortIn(COM1 + uart::IIR) & 1) == 0) {
        handled.push_back(PortIn(COM1 + uart::RBR));
        handledUs.push_back(NowUs());
    }
    if (!skipEoi) PortOut(0x20, 0x20);
}

class InterruptFixture : public MachineFixture {
protected:
    void SetUp() override {
        MachineFixture::SetUp();
        handled.clear();
        handledUs.clear();
        skipEoi = false;
        Program(2);
        SetVector(0x0C, RecordingHandler);
        PortOut(0x21, PortIn(0x21) & ~0x10);  // unmask IRQ 4
        PortOut(COM1 + uart::MCR, uart::MCR_OUT2 | uart::MCR_DTR | uart::MCR_RTS);
        PortOut(COM1 + uart::IER, uart::IER_RECEIVED_DATA);
    }
    void Arrive(const std::vector<uint8_t>& bytes) {
        for (uint8_t b : bytes)
            Wire.ToUart.push_back({NowUs(), b});
    }
};

TEST_F(InterruptFixture, BytesGoThroughTheHandlerInOrderAfterABusyPeriod) {
    Arrive({1, 2, 3, 4, 5, 6, 7, 8});
    DelayMs(50);
    EXPECT_EQ(handled, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST_F(InterruptFixture, LineRateIsExactOverManyCharacters) {
    // 57600 bit/s, 10 bits a character: 5760 a second, 173.6 us each (not 173).
    Arrive(std::vector<uint8_t>(5761, 0x55));
    DelayMs(1100);
    ASSERT_EQ(handledUs.size(), 5761u);
    EXPECT_NEAR(handledUs.back() - handledUs.front(), 1000000, 2);
}

TEST_F(InterruptFixture, HeldWhileInterruptsOffOrMasked) {
    DisableInterrupts();
    Arrive({9});
    DelayMs(5);
    EXPECT_TRUE(handled.empty());
    EnableInterrupts();
    EXPECT_EQ(handled, std::vector<uint8_t>{9});

    PortOut(0x21, PortIn(0x21) | 0x10);
    Arrive({10});
    DelayMs(5);
    EXPECT_EQ(handled.size(), 1u);
    PortOut(0x21, PortIn(0x21) & ~0x10);
    EXPECT_EQ(handled.back(), 10);
}

TEST_F(InterruptFixture, NoSecondDeliveryWithoutEndOfInterrupt) {
    skipEoi = true;
    Arrive({1});
    DelayMs(5);
    Arrive({2});
    DelayMs(5);
    EXPECT_EQ(handled, std::vector<uint8_t>{1});
    PortOut(0x20, 0x20);
    EXPECT_EQ(handled, (std::vector<uint8_t>{1, 2}));
}

TEST_F(InterruptFixture, Out2GatesTheInterruptLine) {
    PortOut(COM1 + uart::MCR, uart::MCR_DTR);
    Arrive({7});
    DelayMs(5);
    EXPECT_TRUE(handled.empty());
    EXPECT_TRUE(PortIn(COM1 + uart::LSR) & uart::LSR_DATA_READY);
}

uint32_t charactersToFeed = 0;
void FeedingHandler() {
    while ((PortIn(COM1 + uart::IIR) & 1) == 0) {
        if (charactersToFeed == 0) {
            PortOut(COM1 + uart::IER, 0);
            break;
        }
        PortOut(COM1 + uart::THR, static_cast<uint8_t>(charactersToFeed--));
    }
    PortOut(0x20, 0x20);
}

// A card with a faster clock: the wiring's setting multiplies every divisor's speed, in
// what the port reports, in what the endpoint is given and in the line's pace.
TEST(UartClock, SpeedAndPaceFollowTheClockSetting) {
    struct Row {
        int Clock;
        uint16_t Divisor;
        uint32_t BitsPerSecond;
    };
    for (const Row& row : {Row{1, 2, 57600}, Row{2, 2, 115200}, Row{2, 1, 230400},
                           Row{16, 2, 921600}, Row{1, 48, 2400}, Row{16, 48, 38400}}) {
        SCOPED_TRACE("clock " + std::to_string(row.Clock) + " divisor " +
                     std::to_string(row.Divisor));
        ResetMachine();
        UseVirtualClock();
        MemoryWire wire;
        wire.UartClock = row.Clock;
        WireComPortToMemory(1, &wire);
        PortOut(COM1 + uart::LCR, uart::LCR_DLAB);
        PortOut(COM1 + uart::DLL, static_cast<uint8_t>(row.Divisor));
        PortOut(COM1 + uart::DLM, 0);
        PortOut(COM1 + uart::LCR, 0x03);
        EXPECT_EQ(SerialLineSpeed(0), row.BitsPerSecond);
        // A second's worth of characters, fed by the THR-empty interrupt, ends exactly one
        // second after the first started.
        uint32_t characters = row.BitsPerSecond / 10;
        charactersToFeed = characters;
        SetVector(0x0C, FeedingHandler);
        PortOut(0x21, PortIn(0x21) & ~0x10);  // unmask IRQ 4
        PortOut(COM1 + uart::MCR, uart::MCR_OUT2);
        int64_t start = NowUs();
        PortOut(COM1 + uart::IER, uart::IER_THR_EMPTY);
        DelayMs(1100);
        ASSERT_EQ(wire.FromUart.size(), characters);
        EXPECT_NEAR(wire.FromUart.back().TimeUs - start, 1000000, 2);
        WireComPortToMemory(1, nullptr);
    }
}

struct SettingRow {
    const char* Setting;
    bool Ok;
    const char* Target;
    bool ForceCarrier;
    int Clock;
};

TEST(EndpointSettingParse, OptionsAfterACommaForEveryKind) {
    const SettingRow rows[] = {
        {"/dev/ttyUSB0", true, "/dev/ttyUSB0", false, 1},
        {"/dev/ttyUSB0,clocal", true, "/dev/ttyUSB0", true, 1},
        {"/dev/ttyUSB0,clock=2", true, "/dev/ttyUSB0", false, 2},
        {"/dev/ttyUSB0,clocal,clock=2", true, "/dev/ttyUSB0", true, 2},
        {"/dev/ttyUSB0,clock=2,clocal", true, "/dev/ttyUSB0", true, 2},
        {"tcp:192.0.2.1:4001,clock=16", true, "tcp:192.0.2.1:4001", false, 16},
        {"exec:rz -b,clock=16", true, "exec:rz -b", false, 16},
        {"exec:echo a,b", true, "exec:echo a,b", false, 1},  // the command's own comma
        {"exec:echo a,b,clock=4", true, "exec:echo a,b", false, 4},
        {"stdio,clock=2", true, "stdio", false, 2},
        {"/dev/ttyS0,clock=64", true, "/dev/ttyS0", false, 64},
        {"/dev/ttyUSB0,crtscts", false, "", false, 1},
        {"/dev/ttyUSB0,clock=0", false, "", false, 1},
        {"/dev/ttyUSB0,clock=65", false, "", false, 1},
        {"/dev/ttyUSB0,clock=", false, "", false, 1},
        {"/dev/ttyUSB0,clock=2x", false, "", false, 1},
        {"/dev/ttyUSB0,clock=-2", false, "", false, 1},
        {"exec:rz,clock=1000000000000", false, "", false, 1},
    };
    for (const SettingRow& row : rows) {
        SCOPED_TRACE(row.Setting);
        EndpointSetting parsed;
        std::string error;
        ASSERT_EQ(ParseEndpointSetting(row.Setting, parsed, error), row.Ok);
        if (!row.Ok) {
            EXPECT_NE(error.find(row.Setting), std::string::npos) << error;
            continue;
        }
        EXPECT_EQ(parsed.Target, row.Target);
        EXPECT_EQ(parsed.ForceCarrier, row.ForceCarrier);
        EXPECT_EQ(parsed.Clock, row.Clock);
    }
}

TEST_F(MachineFixture, BiosSerialInitSetsDivisorAndFormat) {
    struct Row {
        uint8_t Init;
        uint16_t Divisor;
        uint8_t Lcr;
    };
    const Row rows[] = {{0xE3, 12, 0x03}, {0xA3, 48, 0x03}, {0x00, 1047, 0x00},
                        {0x83, 96, 0x03}, {0xFB, 12, 0x1B}, {0xEF, 12, 0x0F}};
    for (const auto& r : rows) {
        BiosSerialInit(0, r.Init);
        PortOut(COM1 + uart::LCR, PortIn(COM1 + uart::LCR) | uart::LCR_DLAB);
        uint16_t divisor =
            static_cast<uint16_t>(PortIn(COM1 + uart::DLL) | (PortIn(COM1 + uart::DLM) << 8));
        PortOut(COM1 + uart::LCR, PortIn(COM1 + uart::LCR) & ~uart::LCR_DLAB);
        EXPECT_EQ(divisor, r.Divisor) << std::hex << int(r.Init);
        EXPECT_EQ(PortIn(COM1 + uart::LCR), r.Lcr) << std::hex << int(r.Init);
    }
}

TEST_F(MachineFixture, TickCountAdvancesAboutEighteenTimesASecond) {
    uint32_t start = BiosTickCount();
    DelayMs(10000);
    EXPECT_EQ(BiosTickCount() - start, 182u);
}

}  // namespace
