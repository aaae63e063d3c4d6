// The rings, the interrupt handler and XON/XOFF flow control, against the emulated 8250
// and 8259 on the virtual clock.
#include <algorithm>

#include "platform/machine/clock.h"
#include "serial/link.h"
#include "serial/uart_driver.h"
#include "tests/serial/uart_fixture.h"

namespace {

using namespace uart_test;

constexpr int32_t FAST = 57600;
constexpr uint32_t CHARACTER_US = 174;  // 10 bits at 57600 bit/s, rounded up

uint32_t TimeForBytesMs(size_t count) {
    return static_cast<uint32_t>(count * CHARACTER_US / 1000 + 20);
}

class FlowControlTest : public UartTest {
protected:
    void Open() { ASSERT_TRUE(OpenPort(1, FAST)); }
    // Fills the receive ring from the line and waits until the bytes are in.
    void Receive(const ByteList& bytes) {
        Feed(bytes);
        Run(TimeForBytesMs(bytes.size()));
    }
};

// XOFF at the 1533rd stored byte, a second at the 1836th, never a third; from the 2048th
// byte on the ring is full and the bytes are dropped.
TEST_F(FlowControlTest, ThrottlesTheRemoteAtHighWaterAndAgainAtTheCriticalLevel) {
    struct Row {
        size_t Fed;
        size_t Xoffs;
        int Stored;
        bool Overrun;
    };
    const Row rows[] = {
        {1, 0, 1, false},       {1532, 0, 1532, false}, {1533, 1, 1533, false},
        {1835, 1, 1835, false}, {1836, 2, 1836, false}, {2047, 2, 2047, false},
        {2048, 2, 2047, true},  {2300, 2, 2047, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.Fed << " bytes fed");
        StopMachine();
        StartMachine();
        Open();
        Receive(DataBytes(row.Fed));
        EXPECT_EQ(CountSent(flow::XOFF), row.Xoffs);
        EXPECT_EQ(Sent().size(), row.Xoffs) << "nothing but XOFFs goes out";
        EXPECT_EQ(Uart.ReceiveCount, row.Stored);
        EXPECT_EQ(Uart.InputOverrun, row.Overrun);
        EXPECT_EQ(Uart.ReceiveRunning, row.Xoffs == 0);
        EXPECT_EQ(Take(static_cast<size_t>(row.Stored)),
                  DataBytes(static_cast<size_t>(row.Stored)));
    }
}

// One XON, only when the program has taken the ring down to 511, however many XOFFs went.
TEST_F(FlowControlTest, ReleasesTheRemoteOnceAtLowWater) {
    for (size_t fed : {1533u, 1600u, 2047u}) {
        SCOPED_TRACE(testing::Message() << fed << " bytes fed");
        StopMachine();
        StartMachine();
        Open();
        Receive(DataBytes(fed));
        size_t xoffs = CountSent(flow::XOFF);
        ASSERT_GE(xoffs, 1u);
        Take(fed - 512);
        Run(5);
        EXPECT_EQ(CountSent(flow::XON), 0u) << "512 still waiting";
        Take(1);
        Run(5);
        EXPECT_EQ(CountSent(flow::XON), 1u) << "511 waiting";
        EXPECT_EQ(Sent().back(), flow::XON);
        EXPECT_TRUE(Uart.ReceiveRunning);
        EXPECT_FALSE(Uart.XoffSent);
        Take(511);
        Run(5);
        EXPECT_EQ(CountSent(flow::XON), 1u);
        EXPECT_EQ(CountSent(flow::XOFF), xoffs);
    }
}

// Intended: a throttle whose XOFF never reached the line is lifted without an XON.
TEST_F(FlowControlTest, NoXonWhenTheXoffNeverWentOut) {
    Open();
    Receive(DataBytes(10));
    platform::DisableInterrupts();
    Uart.ReceiveRunning = false;
    Uart.XoffSent = false;
    platform::EnableInterrupts();
    Take(1);
    Run(5);
    EXPECT_TRUE(Sent().empty());
    EXPECT_TRUE(Uart.ReceiveRunning);
}

// An XOFF still waiting for the transmitter when the program has already emptied the ring
// is withdrawn: going out then, it would stop the remote with no XON to follow.
TEST_F(FlowControlTest, PendingXoffIsWithdrawnWhenTheRingEmptiesFirst) {
    Open();
    Receive(DataBytes(10));
    platform::DisableInterrupts();
    Uart.ReceiveRunning = false;
    Uart.XoffPending = true;
    KickTransmitter();  // the transmitter would take it at its next interrupt
    Take(1);
    platform::EnableInterrupts();
    Run(5);
    EXPECT_TRUE(Sent().empty());
    EXPECT_FALSE(Uart.XoffPending);
    EXPECT_TRUE(Uart.ReceiveRunning);
}

TEST_F(FlowControlTest, XonAndXoffFromTheLineActAndAreNeverStored) {
    Open();
    Receive({0x41, flow::XOFF, 0x91, 0x93, flow::XON, 0x42, flow::XOFF});
    EXPECT_TRUE(Uart.TransmitStopped);
    EXPECT_EQ(Uart.ReceiveCount, 4);
    EXPECT_EQ(Take(4), (ByteList{0x41, 0x91, 0x93, 0x42}));
    EXPECT_FALSE(CharReady());
}

TEST_F(FlowControlTest, RemoteXoffHoldsQueuedBytesUntilXon) {
    Open();
    Receive({flow::XOFF});
    for (uint8_t b : {'a', 'b', 'c'})
        SendByte(b);
    Run(50);
    EXPECT_TRUE(Sent().empty());
    Receive({flow::XON});
    EXPECT_EQ(Sent(), (ByteList{'a', 'b', 'c'}));
}

// An XOFF after which the remote falls silent, or says no more than an answer (a hex
// header, 21 bytes, or one byte short of the stream limit), holds our output as a real stop
// would; after 10 s it is taken for noise, and the next byte queued lifts it.
TEST_F(FlowControlTest, RemoteXoffHeldTenSecondsIsLiftedByTheNextByteQueued) {
    for (size_t heard : {size_t{0}, size_t{21}, size_t{XOFF_STREAM_BYTES - 1}}) {
        SCOPED_TRACE(heard);
        StopMachine();
        StartMachine();
        Open();
        Receive({flow::XOFF});
        Receive(DataBytes(heard));
        SendByte('a');
        Run(9000);
        SendByte('b');
        Run(50);
        EXPECT_TRUE(Sent().empty());
        Run(1500);
        EXPECT_TRUE(Sent().empty());
        SendByte('c');
        Run(50);
        EXPECT_EQ(Sent(), (ByteList{'a', 'b', 'c'}));
    }
}

// A hex header ends CR LF XON. Once the program has read one that carries that XON and told
// the driver so, an XOFF in the XON's place (directly after the line feed it took last,
// already there or coming next within a tick or two) is that XON hit by noise and does not
// hold; an XOFF anywhere else is the remote's and holds as ever.
TEST_F(FlowControlTest, AnXoffInTheXonSlotOfAHeaderJustReadDoesNotHold) {
    constexpr uint8_t CR = 0x0D, LF = 0x0A, LF8 = 0x8A;
    struct Row {
        const char* Name;
        ByteList Before;  // arrives before the program reads the header's end
        size_t Taken;     // bytes of it the program takes (the header's end is the last)
        uint32_t WaitMs;  // after the driver is told, before `After` comes
        ByteList After;   // arrives after
        bool Held;
    };
    const ByteList none;
    for (const Row& row : {
             Row{"XOFF for XON, already in", {'0', CR, LF, flow::XOFF}, 3, 0, none, false},
             Row{"XOFF for XON after LF|0x80", {'0', CR, LF8, flow::XOFF}, 3, 0, none, false},
             Row{"XOFF for XON, then more", {'0', CR, LF, flow::XOFF, '*', '*'}, 3, 0, none, false},
             Row{"XOFF for XON, coming next", {'0', CR, LF}, 3, 0, {flow::XOFF}, false},
             Row{"XOFF after the XON", {'0', CR, LF, flow::XON, flow::XOFF}, 3, 0, none, true},
             Row{"XOFF after the XON, coming", {'0', CR, LF}, 3, 0, {flow::XON, flow::XOFF}, true},
             Row{"XOFF after a byte more", {'0', CR, LF}, 3, 0, {'*', flow::XOFF}, true},
             Row{"XOFF inside the header", {'0', flow::XOFF, CR, LF}, 3, 0, none, true},
             Row{"header end not yet read", {'0', CR, LF, flow::XOFF}, 2, 0, none, true},
             Row{"XOFF long after", {'0', CR, LF}, 3, 500, {flow::XOFF}, true},
         }) {
        SCOPED_TRACE(row.Name);
        StopMachine();
        StartMachine();
        Open();
        Receive(row.Before);
        Take(row.Taken);
        ResumeAfterHexHeader();
        Run(row.WaitMs);
        Receive(row.After);
        for (uint8_t b : {'a', 'b', 'c'})
            SendByte(b);
        Run(20);
        EXPECT_EQ(Sent(), row.Held ? ByteList{} : (ByteList{'a', 'b', 'c'}));
        EXPECT_EQ(Uart.TransmitStopped, row.Held);
    }
}

// A hex header found damaged: an XOFF among the bytes the program took for it is a digit
// one bit away, and its hold is lifted; one before them, or after a byte still unread, holds.
TEST_F(FlowControlTest, AnXoffAmidADamagedHeaderDoesNotHold) {
    constexpr uint8_t CR = 0x0D;
    struct Row {
        const char* Name;
        ByteList Line;   // what the remote sent
        size_t Taken;    // bytes of it the program took
        uint16_t Count;  // the last of them that were the header's
        bool Held;
    };
    constexpr uint8_t ZDLE = 0x18, LF = 0x0A;
    for (const Row& row : {
             Row{"amid the header",
                 {'*', '*', ZDLE, 'B', '0', '9', '0', flow::XOFF, '0', CR},
                 9,
                 20,
                 false},
             Row{"right after the last taken",
                 {'*', '*', ZDLE, 'B', '0', '9', '0', CR, flow::XOFF},
                 8,
                 20,
                 false},
             Row{"before the header",
                 {flow::XOFF, 'x', 'x', 'x', '*', '*', ZDLE, 'B', '0', CR},
                 9,
                 5,
                 true},
             Row{"after a byte still unread",
                 {'*', '*', ZDLE, 'B', '0', '9', '0', CR, LF, flow::XOFF},
                 8,
                 20,
                 true},
         }) {
        SCOPED_TRACE(row.Name);
        StopMachine();
        StartMachine();
        Open();
        Receive(row.Line);
        Take(row.Taken);
        LiftXoffAmidTaken(row.Count);
        for (uint8_t b : {'a', 'b', 'c'})
            SendByte(b);
        Run(20);
        EXPECT_EQ(Sent(), row.Held ? ByteList{} : (ByteList{'a', 'b', 'c'}));
        EXPECT_EQ(Uart.TransmitStopped, row.Held);
    }
}

// A remote that keeps streaming after its XOFF is a sender whose data byte noise turned into
// an XOFF: the hold ends with the XOFF_STREAM_BYTES-th byte after it, at once, not after
// 10 s. Each XOFF starts the count again.
TEST_F(FlowControlTest, RemoteStreamingOnAfterItsXoffLiftsTheHold) {
    struct Row {
        const char* Name;
        ByteList Line;  // what the remote sends after the bytes were queued
        bool Lifted;
    };
    const size_t limit = XOFF_STREAM_BYTES;
    ByteList insisting = DataBytes(limit - 1);
    insisting.push_back(flow::XOFF);
    ByteList more = DataBytes(limit - 1);
    insisting.insert(insisting.end(), more.begin(), more.end());
    for (const Row& row :
         {Row{"a stream", DataBytes(limit), true}, Row{"a long stream", DataBytes(1500), true},
          Row{"a second XOFF restarts the count", insisting, false}}) {
        SCOPED_TRACE(row.Name);
        StopMachine();
        StartMachine();
        Open();
        Receive({flow::XOFF});
        for (uint8_t b : {'a', 'b', 'c'})
            SendByte(b);
        Receive(row.Line);
        Run(20);
        EXPECT_EQ(Sent(), row.Lifted ? (ByteList{'a', 'b', 'c'}) : ByteList{});
        EXPECT_EQ(Uart.TransmitStopped, !row.Lifted);
    }
}

// The driver's XOFF overtakes everything queued: it leaves at the next THR-empty event.
TEST_F(FlowControlTest, DriverXoffGoesAheadOfQueuedBytes) {
    Open();
    const ByteList queued = DataBytes(2000);
    for (uint8_t b : queued)
        SendByte(b);
    Receive(DataBytes(1533));
    Run(TimeForBytesMs(queued.size()));
    ByteList sent = Sent();
    auto xoff = std::find(sent.begin(), sent.end(), flow::XOFF);
    ASSERT_NE(xoff, sent.end());
    auto position = xoff - sent.begin();
    // Both directions run at the same pace, so about 1533 queued bytes have gone by then.
    EXPECT_GE(position, 1528);
    EXPECT_LE(position, 1538);
    sent.erase(xoff);
    EXPECT_EQ(sent, queued);
}

// The driver's XOFF is not held by the remote's XOFF; its XON waits behind queued bytes.
// The remote's XOFF comes late in its stream, so that it still holds when ours goes.
TEST_F(FlowControlTest, XoffIgnoresTheRemoteHoldAndXonQueuesBehind) {
    Open();
    const size_t after = XOFF_STREAM_BYTES / 2;
    Receive(DataBytes(1533 - after));
    Receive({flow::XOFF});
    for (uint8_t b : {'a', 'b', 'c'})
        SendByte(b);
    Receive(DataBytes(after, 1533 - after));
    EXPECT_EQ(Sent(), (ByteList{flow::XOFF}));
    Take(1022);
    Run(20);
    EXPECT_EQ(Sent(), (ByteList{flow::XOFF})) << "the XON waits with the held bytes";
    Receive({flow::XON});
    EXPECT_EQ(Sent(), (ByteList{flow::XOFF, 'a', 'b', 'c', flow::XON}));
}

// A remote our XOFF stopped hears XON before the port goes back, at the port's own format
// (out on the line by the time the close returns), whatever else was queued or held; one
// that was released already, or whose XOFF never went out, hears nothing more. Without it
// a sender whose terminal obeys XON/XOFF stays blocked in its write after we are gone,
// never reading our cancel.
TEST_F(FlowControlTest, ARemoteStoppedByOurXoffIsReleasedWhenThePortGoesBack) {
    enum class Before { Nothing, QueuedAndHeld, ReleasedAtLowWater, XoffNotYetSent };
    struct Row {
        const char* Name;
        Before What;
        size_t Fed;
        bool Reopen;  // given back by opening the port again, not by closing it
        ByteList Expected;
    };
    const Row rows[] = {
        {"one XOFF out", Before::Nothing, 1533, false, {flow::XOFF, flow::XON}},
        {"two XOFFs out, output queued behind the remote's own XOFF",
         Before::QueuedAndHeld,
         1836,
         false,
         {flow::XOFF, flow::XOFF, flow::XON}},
        {"one XOFF out, port opened again", Before::Nothing, 1533, true, {flow::XOFF, flow::XON}},
        {"XON sent already at low water",
         Before::ReleasedAtLowWater,
         1533,
         false,
         {flow::XOFF, flow::XON}},
        {"XOFF decided, never sent", Before::XoffNotYetSent, 10, false, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        StopMachine();
        StartMachine();
        PresetPort(1, 0x03, 384, 0x00, 0x00);  // left at 300 bit/s by whoever had it before
        Open();
        if (row.What == Before::QueuedAndHeld) {
            // The remote's XOFF late in its stream, so that it still holds when ours go.
            const size_t after = XOFF_STREAM_BYTES / 2;
            Receive(DataBytes(row.Fed - after));
            Receive({flow::XOFF});
            for (uint8_t b : {'a', 'b', 'c'})
                SendByte(b);
            Receive(DataBytes(after, row.Fed - after));
            ASSERT_TRUE(Uart.TransmitStopped);
        } else {
            Receive(DataBytes(row.Fed));
        }
        if (row.What == Before::ReleasedAtLowWater) {
            Take(row.Fed - 511);
            Run(5);
            ASSERT_EQ(Sent(), (ByteList{flow::XOFF, flow::XON}));
        }
        if (row.What == Before::XoffNotYetSent) {
            platform::DisableInterrupts();
            Uart.ReceiveRunning = false;
            Uart.XoffPending = true;
            KickTransmitter();  // the transmitter would take it at its next interrupt
        }
        if (row.Reopen) {
            ASSERT_TRUE(OpenPort(1, FAST));
        } else {
            ClosePort();
        }
        EXPECT_EQ(Sent(), row.Expected) << "on the line as the port went back";
        Run(500);
        EXPECT_EQ(Sent(), row.Expected);
        EXPECT_FALSE(Uart.XoffSent);
        EXPECT_FALSE(Uart.XoffPending);
        platform::EnableInterrupts();
    }
}

TEST_F(FlowControlTest, FullRingDropsUntilTheNextTake) {
    Open();
    Receive(DataBytes(2047));
    Receive({0x01, 0x02, 0x03});
    EXPECT_TRUE(Uart.InputOverrun);
    EXPECT_EQ(Uart.ReceiveCount, 2047);
    EXPECT_EQ(Take(1), DataBytes(1));
    EXPECT_FALSE(Uart.InputOverrun);
    Receive({0x04, 0x05});  // 0x04 fills the freed slot, 0x05 finds the ring full again
    EXPECT_TRUE(Uart.InputOverrun);
    ByteList expected = DataBytes(2047);
    expected.erase(expected.begin());
    expected.push_back(0x04);
    EXPECT_EQ(Take(2047), expected);
    EXPECT_FALSE(CharReady());
}

TEST_F(FlowControlTest, StoresInOrderAcrossTheEndOfTheRing) {
    Open();
    const ByteList first = DataBytes(1500);
    const ByteList second = DataBytes(1500, 5000);
    Receive(first);
    EXPECT_EQ(Take(first.size()), first);
    Receive(second);
    EXPECT_EQ(Take(second.size()), second);
    EXPECT_EQ(Uart.ReceiveCount, 0);
    EXPECT_FALSE(CharReady());
}

// A UART overrun throws bytes away until the program takes one. With nothing waiting the
// program would never take one, so there the lost byte is all that is lost.
TEST_F(FlowControlTest, UartOverrunDiscardsOnlyUntilThereIsSomethingToTake) {
    struct Row {
        ByteList Before;  // stored before the overrun
        bool Overrun;
        ByteList Stored;  // after the overrun and one more byte
    };
    const Row rows[] = {
        {{}, false, {0x22, 0x33}},
        {{0x55}, true, {0x55}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.Before.size() << " byte(s) waiting");
        StopMachine();
        StartMachine();
        Open();
        Receive(row.Before);
        // With interrupts held off the second byte overwrites the first in RBR.
        platform::DisableInterrupts();
        Receive({0x21, 0x22});
        platform::EnableInterrupts();
        Receive({0x33});
        EXPECT_EQ(Uart.InputOverrun, row.Overrun);
        EXPECT_EQ(Take(row.Stored.size()), row.Stored);
        EXPECT_FALSE(CharReady());
        EXPECT_FALSE(Uart.InputOverrun);
        Receive({0x44});
        EXPECT_EQ(Take(1), ByteList{0x44}) << "storing resumes after a take";
    }
}

TEST_F(FlowControlTest, ReceiveByteWithinWaitsForItsFactorOr65536Periods) {
    struct Row {
        uint16_t Factor;
        int64_t ByteAtMs;  // -1: nothing comes
        int16_t Result;
        int64_t ElapsedMs;
    };
    const Row rows[] = {
        {1, -1, 256, 1024},  {0, -1, 256, 65536},     {2, -1, 256, 2048},
        {1, 300, 0x5A, 301}, {0, 40000, 0x5A, 40001},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "factor " << row.Factor << ", byte at " << row.ByteAtMs);
        StopMachine();
        StartMachine();
        Open();
        int64_t start = platform::Now();
        if (row.ByteAtMs >= 0) FeedAt(start + row.ByteAtMs, 0x5A);
        EXPECT_EQ(ReceiveByteWithin(row.Factor), row.Result);
        EXPECT_EQ(platform::Now() - start, row.ElapsedMs);
    }
}

TEST_F(FlowControlTest, PurgeOutputDropsWhatWaitsAndSendingResumes) {
    Open();
    Receive({flow::XOFF});
    for (uint8_t b : DataBytes(100))
        SendByte(b);
    PurgeOutput();
    EXPECT_EQ(Uart.TransmitRing.Head, Uart.TransmitRing.Tail);
    Receive({flow::XON});
    EXPECT_TRUE(Sent().empty());
    SendByte('z');
    Run(5);
    EXPECT_EQ(Sent(), ByteList{'z'});
}

// With the remote holding transmission the ring takes 2047 bytes and the next waits half a
// second and is dropped. Running, two bytes have moved on into the UART, and a slot frees
// within a character time.
TEST_F(FlowControlTest, EnqueueWaitsHalfASecondForRoomThenDrops) {
    Open();
    const ByteList queued = DataBytes(2049 + 1);
    // A full ring is waited on 20 ms at a time (room comes sooner on a running line).
    int64_t start = platform::Now();
    for (size_t i = 0; i + 1 < queued.size(); ++i)
        SendByte(queued[i]);
    EXPECT_EQ(platform::Now(), start);
    SendByte(queued.back());
    EXPECT_EQ(platform::Now() - start, 20);
    Run(TimeForBytesMs(queued.size()));
    EXPECT_EQ(Sent(), queued);
}

// A ring full because the remote holds us is a receiver's pause, not a dead line: the byte
// waits for the XON (or the stale-XOFF limit, 10 s) and is not dropped. A line whose
// transmitter does not move for another reason still drops after half a second.
TEST_F(FlowControlTest, EnqueueWaitsOutARemoteHoldWithoutDropping) {
    struct Row {
        const char* Name;
        int64_t XonAtMs;  // -1: never
        int64_t FromMs, ToMs;
    };
    for (const Row& row : {Row{"XON after 3 s", 3000, 3000, 3040},
                           Row{"no XON: the stale limit", -1, 9990, 10100}}) {
        SCOPED_TRACE(row.Name);
        StopMachine();
        StartMachine();
        Open();
        Receive({flow::XOFF});
        int64_t start = platform::Now();
        if (row.XonAtMs >= 0) FeedAt(start + row.XonAtMs, flow::XON);
        const ByteList queued = DataBytes(2048);
        for (size_t i = 0; i + 1 < queued.size(); ++i)
            SendByte(queued[i]);
        EXPECT_EQ(platform::Now(), start);
        SendByte(queued.back());
        EXPECT_GE(platform::Now() - start, row.FromMs);
        EXPECT_LE(platform::Now() - start, row.ToMs);
        Run(TimeForBytesMs(queued.size()));
        EXPECT_EQ(Sent(), queued);
    }
}

// A far side that obeys our XON/XOFF, and a program that reads slower than the line
// delivers: flow control keeps every byte.
TEST_F(FlowControlTest, SlowReaderLosesNothingFromAnObedientSender) {
    Open();
    const ByteList message = DataBytes(8000);
    size_t next = 0;
    size_t seen = 0;
    bool stopped = false;
    Wires[1].Peer = [&](platform::MemoryWire& wire, int64_t nowUs) {
        for (; seen < wire.FromUart.size(); ++seen) {
            if (wire.FromUart[seen].Byte == flow::XOFF) stopped = true;
            if (wire.FromUart[seen].Byte == flow::XON) stopped = false;
        }
        if (!stopped && wire.ToUart.empty() && next < message.size()) {
            wire.ToUart.push_back({nowUs, message[next++]});
        }
        wire.WakeUs = next < message.size() ? nowUs + CHARACTER_US : -1;
    };
    ByteList received;
    while (received.size() < message.size() && platform::Now() < 20000) {
        for (int i = 0; i < 3 && CharReady(); ++i)
            received.push_back(ReceiveByte());
        platform::DelayMs(1);
    }
    Run(5);
    Wires[1].Peer = nullptr;
    EXPECT_EQ(received, message);
    EXPECT_GE(CountSent(flow::XOFF), 1u);
    EXPECT_EQ(CountSent(flow::XON), CountSent(flow::XOFF));
}

}  // namespace
