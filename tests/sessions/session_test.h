// Session scenarios: the real sender and receiver sessions over the real driver and the
// emulated UART, against the scripted peer, on the virtual clock.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/scripted_peer.h"
#include "zmodem/receiver.h"
#include "zmodem/sender.h"
#include "zmodem/transfer_events.h"

constexpr uint8_t RECEIVER_FLAGS = 0x27;  // CANFDX | CANOVIO | CANBRK | CANFC32
constexpr uint8_t FLAGS_WITHOUT_CRC32 = 0x07;
constexpr uint8_t OPTION_RESUME = 3;  // ZCRESUM
constexpr int64_t LONG_ENOUGH_MS = 600000;

class SessionTest : public MachineTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // For tests of one routine: the status window up and COM1 open, as a session has them,
    // and a receive session's record in Rx.
    void OpenLine(int32_t baud = 2400);
    bool LineOpen = false;
    std::unique_ptr<ReceiverSession> Rx;

    // What the sessions are given: the program's own window and results log, Escape as the
    // stop; and what they reported, for the tests to look at.
    SessionHooks Hooks;
    int ErrorsShown = 0;            // the last error count reported
    FileResult LastResult;          // the last file that ended
    std::vector<std::string> Said;  // every status text, in order

    // The real sessions with these hooks; Sent keeps what the send session said of itself.
    SendResult Sent;
    bool FileDelivered() const { return Sent.Delivered; }
    bool SendSession(const std::string& path, bool finishWithZfin, uint16_t port, int32_t baud);
    bool ReceiveSession(const std::string& path, uint16_t port, int32_t baud);
    // Lets the line run for a second, so that what the program queued reaches the peer.
    static void Settle();

    // Everything the program sent, decoded, one line per frame: "hex ZRINIT 0 0 0 27",
    // "bin16 ZDATA @1024", "data 476 ZCRCE", "raw 18 18 ..." (a CRC failure says " BAD").
    std::vector<std::string> Outline() const;
    // Frames of the program's output, only headers and subpackets (no raw bytes).
    std::vector<std::string> FramesOnly() const;
    // Cancel sequences (eight CAN bytes each) in the program's output.
    int CancelRuns() const;

    // The 31 visible characters of the status line, trailing blanks removed; and the
    // error count field.
    static std::string StatusLine();
    static std::string ErrorCountField();
    // A row of the status window's inner area (59 columns), trailing blanks removed.
    static std::string InnerLine(int row);
    // Captures the status line into Seen when the script reaches this point.
    void NoteStatus();
    // Holds the script until a subpacket ended ZCRCW has gone by (ZDLE ZCRCW, CRC, XON).
    void AfterZcrcw();
    std::vector<std::string> Seen;

    std::string Path(const std::string& name) const { return TempDir + "/" + name; }
};

// A ZMODEM sender's ZDATA frame: the header, then the data in subpackets of `block` bytes,
// all ended ZCRCG but the last, which ends `lastEnd`.
Bytes DataFrame(const Bytes& data, int32_t position, size_t block, uint8_t lastEnd, bool crc32);
// A ZFILE header with the given option and the information subpacket, ended ZCRCW.
Bytes FileOffer(const Bytes& info, uint8_t option, bool crc32);
Bytes Cat(std::initializer_list<Bytes> parts);
// Test content: printable, so that no byte needs escaping or context.
Bytes Letters(size_t n, char first = 'a');
// Local time as a host time stamp.
time_t LocalTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);
time_t ModificationTime(const std::string& path);
