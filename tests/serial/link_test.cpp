// The link operations as the protocol layers see them, over the emulated UART on the
// virtual clock.
#include "serial/link.h"

#include "platform/machine/clock.h"
#include "serial/uart_driver.h"
#include "tests/serial/uart_fixture.h"

namespace {

using namespace uart_test;

class LinkTest : public UartTest {
protected:
    void SetUp() override {
        UartTest::SetUp();
        ASSERT_TRUE(OpenPort(1, 57600));
    }
};

TEST_F(LinkTest, ReceiveByteDeliversEveryByteValueButFlowControl) {
    ByteList all;
    for (int b = 0; b < 256; ++b)
        all.push_back(static_cast<uint8_t>(b));
    Feed(all);
    Run(100);
    ByteList received;
    while (CharReady())
        received.push_back(ReceiveByte());
    ByteList expected;
    for (int b = 0; b < 256; ++b) {
        if (b != flow::XON && b != flow::XOFF) expected.push_back(static_cast<uint8_t>(b));
    }
    EXPECT_EQ(received, expected);
}

TEST_F(LinkTest, ReceiveByteGivesZeroAfterAbout65SecondsOfNothing) {
    int64_t start = platform::Now();
    EXPECT_EQ(ReceiveByte(), 0);
    EXPECT_EQ(platform::Now() - start, 65536);
    FeedAt(platform::Now() + 20000, 0x7E);
    EXPECT_EQ(ReceiveByte(), 0x7E) << "a late byte still comes within the wait";
}

TEST_F(LinkTest, PurgeInputDiscardsOnlyWhileTheCarrierIsUp) {
    for (bool carrier : {true, false}) {
        SCOPED_TRACE(carrier ? "carrier up" : "carrier down");
        StopMachine();
        StartMachine();
        ASSERT_TRUE(OpenPort(1, 57600));
        Feed(DataBytes(50));
        Run(20);
        Wires[1].Carrier = carrier;
        Run(2);
        int64_t start = platform::Now();
        PurgeInput();
        EXPECT_EQ(platform::Now(), start) << "purging never waits";
        EXPECT_EQ(CharReady(), !carrier);
        EXPECT_EQ(Uart.ReceiveCount, carrier ? 0 : 50);
    }
}

TEST_F(LinkTest, PurgeOutputDropsQueuedBytes) {
    Feed({flow::XOFF});
    Run(5);
    for (uint8_t b : {'a', 'b', 'c'})
        SendByte(b);
    PurgeOutput();
    Feed({flow::XON});
    Run(20);
    SendByte('d');
    Run(5);
    EXPECT_EQ(Sent(), ByteList{'d'});
}

// Output queued in pieces: the line finishes the piece it is in, when its end is near
// enough, and the pieces queued after it are dropped.
TEST_F(LinkTest, KeepOutputThroughLetsTheLineFinishItsPieceOnly) {
    struct Row {
        const char* Name;
        size_t GoneFirst;  // pieces that reach the UART before the remote holds us
        uint16_t Most;
        bool Kept;
        ByteList Sent;  // once the hold ends
    };
    const std::vector<ByteList> pieces = {{'a', 'b', 'c'}, {'d', 'e'}, {'f', 'g', 'h', 'i'}};
    for (const Row& row : {
             Row{"inside the first", 0, 10, true, {'a', 'b', 'c'}},
             Row{"its end too far", 0, 2, false, {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i'}},
             Row{"at the end of one", 1, 10, true, {'a', 'b', 'c'}},
         }) {
        SCOPED_TRACE(row.Name);
        StopMachine();
        StartMachine();
        ASSERT_TRUE(OpenPort(1, 57600));
        std::vector<uint32_t> ends;
        for (size_t i = 0; i < pieces.size(); ++i) {
            if (i == row.GoneFirst) {
                Run(5);
                Feed({flow::XOFF});
                Run(5);
            }
            for (uint8_t b : pieces[i])
                SendByte(b);
            ends.push_back(OutputCount());
        }
        uint32_t kept = 0;
        EXPECT_EQ(KeepOutputThrough(ends.data(), ends.size(), row.Most, kept), row.Kept);
        if (row.Kept) {
            EXPECT_EQ(kept, ends[0]);
        }
        Feed({flow::XON});
        Run(20);
        EXPECT_EQ(Sent(), row.Sent);
    }
}

// With the transmit ring full, the program waits for room a good step at a time (fewer
// host wake-ups), but a byte from the remote ends that wait: a sender comes to a
// receiver's request within a few characters' time.
TEST_F(LinkTest, AFullRingsWaitEndsWhenTheRemoteSpeaks) {
    for (bool speaks : {false, true}) {
        SCOPED_TRACE(speaks ? "the remote speaks" : "it does not");
        StopMachine();
        StartMachine();
        ASSERT_TRUE(OpenPort(1, 57600));
        const ByteRing& ring = Uart.TransmitRing;
        while ((ring.Head + 1) % (ring.Last + 1) != ring.Tail)
            SendByte('a');
        const int64_t start = platform::Now();
        if (speaks) FeedAt(start + 3, 'x');
        SendByte('b');
        if (speaks) {
            EXPECT_LT(platform::Now() - start, 6);
            EXPECT_TRUE(CharReady());
        } else {
            EXPECT_GE(platform::Now() - start, 10);
        }
    }
}

TEST_F(LinkTest, NothingReachesTheUartAfterClosePort) {
    ClosePort();
    const uint8_t ier = ReadRegister(1, uart::IER);
    SendByte('x');
    Run(20);
    EXPECT_EQ(ReadRegister(1, uart::IER), ier);
    EXPECT_TRUE(Sent().empty());
    EXPECT_FALSE(CharReady());
}

}  // namespace
