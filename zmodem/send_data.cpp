// The data phase of a send: the file streamed from where the receiver asked, in blocks sized
// to how far apart the line's errors come, with the receiver heard between and within blocks
// and the end of file confirmed.
#include <algorithm>
#include <climits>
#include <cstring>

#include "files/file_access.h"
#include "platform/machine/clock.h"
#include "serial/link.h"
#include "zmodem/frame_ends.h"
#include "zmodem/headers.h"
#include "zmodem/link_coding.h"
#include "zmodem/protocol.h"
#include "zmodem/sender.h"
#include "zmodem/sender_state.h"
#include "zmodem/session_common.h"
#include "zmodem/subpackets.h"

using namespace sender_internal;

namespace {

// Damaged answers in a row borne in the data phase.
constexpr int16_t GARBLED_ANSWERS = 10;
// A ZEOF that keeps being acknowledged rather than answered is not sent again for ever.
constexpr int16_t EOF_REPEATS = 10;

// The steps of the data phase; Done ends it with the result kept in DataPhase.
enum class DataStep { Resume, AwaitAnswer, Drain, DataHeader, Block, EndOfFile, Done };

// Before any error the line is taken for one with an error in 32 KiB: a single early error
// then costs 256-byte blocks for a while, not 32-byte ones.
constexpr int32_t FIRST_ERROR_SPACING = 32768;

// Values of one call of SendFileData.
struct DataPhase {
    explicit DataPhase(SenderSession& s) : S(s) {}
    SenderSession& S;
    uint16_t MaxBlockLength = 0;
    uint16_t BlockLength = 0;
    int32_t SentSinceError = 0;                  // data bytes sent since the last repositioning
    int32_t ErrorSpacing = FIRST_ERROR_SPACING;  // data bytes between repositionings, smoothed
    bool PadTaken = false;               // a watch of the line took the ZPAD of the header to come
    int16_t InHand = NO_HEADER_IN_HAND;  // a watch of the line read the receiver's header
    // The confirmation of a header sent after trouble (see AskForConfirmation).
    bool ConfirmNext = false;       // the next whole block asks for it
    int32_t ConfirmAt = -1;         // the position whose ZACK is awaited; -1: none
    int64_t ConfirmSentMs = 0;      // about when the block asking for it reaches the line
    int64_t SlowestConfirmMs = 0;   // the slowest ZACK lately, from the line; 0: none yet
    bool HeaderAgain = false;       // the block being sent ends the frame for a new header
    int32_t HeaderAt = -1;          // where our last ZDATA header placed the stream
    FrameEnds Ends;                 // where the pieces of that frame end on the link
    bool AnswerAfterBlock = false;  // the receiver's header is in hand: the block being queued
                                    // ends whole, then the frame (see EndCleanly)
    int32_t StoppedAt = -1;         // where a frame ended on the line stopped the stream
    int32_t WindowLeft = 0;
    // A ZEOF went out after the data sent last: a ZRINIT now means the receiver has it all.
    bool EofSent = false;
    int16_t GarbledLeft = GARBLED_ANSWERS;
    int16_t EofsLeft = EOF_REPEATS;  // ZEOFs sent again for an answer that was no answer
    bool EofNudged = false;   // a silent ZEOF was followed by the frame again (SendEndOfFile)
    int32_t FileEnd = -1;     // where reading met the end of the file, once it has
    int32_t ReceiverAt = -1;  // the furthest place the receiver said it was at
    int16_t Result = ERROR;
};

uint16_t MaxBlockLengthFor(int32_t baud, uint16_t receiverBuffer) {
    uint16_t length = 128;
    if (baud >= 300) {
        uint32_t blocks = static_cast<uint16_t>(baud) / 300u;
        // A speed above 65535 whose low 16 bits are under 300 would give 0 and stall the
        // stream on empty blocks: it keeps the slow-line length instead.
        if (blocks > 0) length = static_cast<uint16_t>(blocks >= 4 ? 1024 : blocks * 256);
    }
    if (receiverBuffer != 0 && receiverBuffer < length) length = receiverBuffer;
    return length;
}

uint16_t ReceiverBuffer(const DataPhase& p) {
    return static_cast<uint16_t>(p.S.RxBufferLength);
}

DataStep Finish(DataPhase& p, int16_t result) {
    p.Result = result;
    return DataStep::Done;
}

DataStep FailWith(DataPhase& p, const std::string& why) {
    NoteFailure(p.S, why);
    return Finish(p, ERROR);
}

// A ZRPOS while streaming means data was lost: blocks sized for the errors seen so far.
// A fixed cut (a quarter per error, ever slower growth back) leaves a line with sparse
// errors on 32-byte blocks, a sixth of it spent on block ends.
void ShrinkBlocks(DataPhase& p) {
    CountError(p.S);
    p.ErrorSpacing = (p.ErrorSpacing + p.SentSinceError) / 2;
    p.SentSinceError = 0;
    p.BlockLength = BlockLengthForErrorSpacing(p.ErrorSpacing, p.MaxBlockLength);
}

// The receiver's position only grows (GetInSync moved TxPosition to the one it gave).
void NoteReceiverAt(DataPhase& p) {
    p.ReceiverAt = std::max(p.ReceiverAt, p.S.File.TxPosition);
}

DataStep AwaitAnswer(DataPhase& p) {
    // The header that stopped the stream follows its ZPAD at once. One that does not come
    // within a second was damaged past knowing (a second ZPAD hit, say): the receiver waits
    // for our answer to it as we would wait for it, so the stream goes on from where it
    // stopped and a receiver that wanted another place asks for it again on seeing that.
    constexpr int16_t ANSWER_TENTHS = 10;
    if (p.PadTaken && p.InHand == NO_HEADER_IN_HAND)
        p.InHand = ReadReceiverHeaderAfterPadWithin(p.S, ANSWER_TENTHS);
    if (p.InHand == TIMEOUT) p.InHand = ERROR;
    int16_t r = GetInSync(p.S, p.PadTaken, p.InHand);
    p.PadTaken = false;
    p.InHand = NO_HEADER_IN_HAND;
    p.S.Events.Frame(r);
    switch (r) {
        case ZSKIP:
            return Finish(p, ZSKIP);
        // A receiver announcing itself before any ZEOF went out has not got the file (it
        // restarted, or gave up on it): that is no delivery.
        case ZRINIT:
            return p.EofSent ? Finish(p, 0) : FailWith(p, "Receiver restarted");
        case ZACK:
            p.GarbledLeft = GARBLED_ANSWERS;
            // Acknowledging all that was sent places the receiver there.
            if (p.S.Codec.RxPosition == p.S.File.TxPosition) NoteReceiverAt(p);
            return DataStep::Drain;
        case ZRPOS:
            p.GarbledLeft = GARBLED_ANSWERS;
            p.EofNudged = false;
            p.ConfirmNext = true;
            NoteReceiverAt(p);
            ShrinkBlocks(p);
            return DataStep::Drain;
        case ANSWER_GARBLED:
            // Going on from where the stream stopped: a receiver that wanted another place
            // says so again when it sees this one.
            p.ConfirmNext = true;
            return --p.GarbledLeft < 0 ? FailWith(p, "Too many errors") : DataStep::Drain;
        default:
            return Finish(p, ERROR);
    }
}

// Drops what the receiver sent behind its answer, unless another header is starting.
DataStep Drain(DataPhase& p) {
    while (CharReady()) {
        int16_t c = ReadByteTimed(p.S.Codec, 1);
        if (c == CAN || c == ZPAD) {
            p.PadTaken = c == ZPAD;
            return DataStep::AwaitAnswer;
        }
        if (c == NO_CARRIER) return Finish(p, ERROR);
    }
    return DataStep::DataHeader;
}

// A ZDATA header at the very end of the file, with the empty subpacket that follows it, is
// only for a receiver known to be there. rz still behind that place takes it and answers
// with its position as it should, but when its data later reaches the end it stops answering
// for good and loops at full speed: the session can then only time out. Elsewhere the frame
// begins at the last block instead, which a receiver at that block takes whole (and then
// answers the ZEOF) and any other answers with its position.
bool ReceiverMayBeShortOfTheEnd(const DataPhase& p) {
    const OutgoingFile& f = p.S.File;
    int32_t at = f.TxPosition;
    return at > 0 && at > p.ReceiverAt && (at == f.FileSize || at == p.FileEnd);
}

DataStep SendDataHeader(DataPhase& p) {
    OutgoingFile& f = p.S.File;
    if (ReceiverMayBeShortOfTheEnd(p)) {
        int32_t from = f.TxPosition - std::min<int32_t>(p.BlockLength, f.TxPosition);
        if (!SeekFile(f.TxFile, from)) {
            p.S.Events.Status("File seek error", true);
            return FailWith(p, "File seek error");
        }
        f.TxPosition = from;
    }
    p.WindowLeft = ReceiverBuffer(p);
    p.EofSent = false;  // a ZEOF sent before is no longer the end of what was sent
    p.ConfirmAt = -1;   // a confirmation of an earlier header is no longer awaited
    p.HeaderAgain = false;
    p.HeaderAt = f.TxPosition;
    FrameCodec& codec = p.S.Codec;
    StoreHeaderPosition(codec, p.S.File.TxPosition);
    SendBinaryHeader(codec, ZDATA, codec.TxHeader);
    p.Ends.Restart(OutputCount(), f.TxPosition);
    p.S.Events.Status("Sending data header", true);
    return DataStep::Block;
}

// ---- the confirmation of a header sent after trouble ----
// Noise can take the ZDATA header that answers a repositioning too, and a receiver that
// lost it waits for it through the rest of the stream (rz: many seconds, until its count
// of stray bytes runs out). So the first whole block after such a header ends ZCRCQ,
// which a receiver acknowledges at once with its position, and the stream goes on. When
// that ZACK is overdue, the frame ends and a new header goes out where the stream is: a
// receiver that was following takes it and goes on; one that lost the first header sees
// this one at a place it did not ask for, and asks for its own. On a clean line nothing of
// this is sent.

// How long a ZACK may take from the line and back: twice the slowest lately and a little
// for a busy host; half a second until one was timed.
int64_t ConfirmWaitMs(const DataPhase& p) {
    constexpr int64_t FIRST_MS = 500, HOST_MS = 50, MIN_MS = 150, MAX_MS = 3000;
    if (p.SlowestConfirmMs == 0) return FIRST_MS;
    return std::clamp(2 * p.SlowestConfirmMs + HOST_MS, MIN_MS, MAX_MS);
}

// The block ending at `at` asks for a ZACK; it reaches the line after what is queued
// before it.
void AskForConfirmation(DataPhase& p, int32_t at, uint16_t n) {
    constexpr int64_t END_CHARACTERS = 8;                                 // its end, CRC and XON
    int64_t characters = SendQueueLength() + n + n / 8 + END_CHARACTERS;  // escapes: an eighth
    p.ConfirmAt = at;
    p.ConfirmSentMs =
        platform::Now() + LineTimeMs(characters, LineSpeed() > 0 ? LineSpeed() : 2400);
}

// A ZACK of the awaited place times the receiver.
void TakeConfirmation(DataPhase& p) {
    if (p.ConfirmAt < 0 || p.S.Codec.RxPosition != p.ConfirmAt) return;
    NoteAnswerTime(p.SlowestConfirmMs, std::max<int64_t>(platform::Now() - p.ConfirmSentMs, 0));
    p.ConfirmAt = -1;
}

// The ZACK did not come: the receiver may have lost the header, or this receiver answers
// more slowly than timed so far, and gets twice as long from now on.
bool ConfirmationOverdue(DataPhase& p) {
    // The wait is the one the ZACK was asked with: the timing changes only once it is given up.
    if (p.ConfirmAt < 0 || platform::Now() < p.ConfirmSentMs + ConfirmWaitMs(p)) return false;
    p.ConfirmAt = -1;
    p.SlowestConfirmMs = std::max<int64_t>(2 * p.SlowestConfirmMs, ConfirmWaitMs(p) / 2);
    p.ConfirmNext = true;
    return true;
}

uint8_t FrameEndFor(DataPhase& p, uint16_t n) {
    if (n < p.BlockLength) return ZCRCE;
    if (ReceiverBuffer(p) == 0) {
        // Room for the ZACK to come back before the ZEOF goes: one crossing the ZEOF would
        // be taken for its answer. Near the end a silent receiver gets the last block again
        // instead (SendEndOfFile).
        constexpr int32_t CONFIRM_ROOM = 4096;
        const int32_t after = p.S.File.TxPosition + n;
        // Not where the next header would be the file's end: see ReceiverMayBeShortOfTheEnd.
        if (after >= p.S.File.FileSize) return ZCRCG;
        if (ConfirmationOverdue(p)) {
            p.HeaderAgain = true;
            return ZCRCE;
        }
        if (p.ConfirmNext && p.ConfirmAt < 0 && p.S.File.FileSize - after >= CONFIRM_ROOM) {
            p.ConfirmNext = false;
            AskForConfirmation(p, after, n);
            return ZCRCQ;
        }
        return ZCRCG;
    }
    p.WindowLeft -= n;
    return p.WindowLeft <= 0 ? ZCRCW : ZCRCG;
}

// The longer the line stays clean, the sparser its errors: blocks grow to suit. With a
// receiver buffer they grow only where the rest of the window is a whole number of them,
// so that the window still ends on a block end.
void GrowBlocks(DataPhase& p, uint16_t sent) {
    if (p.SentSinceError < INT32_MAX - sent) p.SentSinceError += sent;
    if (p.BlockLength >= p.MaxBlockLength) return;
    uint16_t length = BlockLengthForErrorSpacing(p.SentSinceError, p.MaxBlockLength);
    if (length <= p.BlockLength) return;
    if (ReceiverBuffer(p) != 0 && p.WindowLeft % length != 0) return;
    p.BlockLength = length;
}

// What HeardFromReceiver gives for a frame it has let end where the line is (EndCleanly):
// the stream goes on from StoppedAt.
constexpr int16_t STOPPED_ON_LINE = 0x300;

// Whether an answer heard within the stream is met by a frame that ends cleanly, where the
// line is, rather than by a block cut short. A cut block fails its check at a receiver that
// is still following the stream, and that receiver asks for its position again; so does rz
// for a header at a place behind it. Two ZRPOS for one, each answered with a cut and a
// header, and the line runs a block a round trip. A receiver that is following is what a
// damaged answer most often hides (a ZACK), and what a ZRPOS for the place of our last
// header may come from (it asked twice for one error). One that waits for a header loses
// only the rest of the block the line is in.
bool MayBeFollowing(const DataPhase& p, int16_t header) {
    return header == ERROR || (header == ZRPOS && p.S.Codec.RxPosition == p.HeaderAt);
}

// Ends the frame where the line is, when the rest of the block it is in takes at most a
// round trip's worth of line (150 ms): what was queued after that block is dropped, or the
// block being queued is finished. Otherwise `c` (the frame is cut).
int16_t EndCleanly(DataPhase& p, int16_t unqueued, int16_t c) {
    constexpr int64_t AT_MOST_MS = 150;
    constexpr int64_t END_CHARACTERS = 16;  // the block's end, CRC and XON, the empty one's
    if (LineSpeed() <= 0) return c;
    const auto most = static_cast<uint16_t>(
        std::min<int64_t>(LineSpeed() / 10 * AT_MOST_MS / 1000 - END_CHARACTERS, UINT16_MAX));
    if (std::optional<int32_t> at = p.Ends.FinishOnLine(most)) {
        p.StoppedAt = *at;
        return STOPPED_ON_LINE;
    }
    // In the block being queued, the transmit ring holds only its bytes.
    if (p.Ends.LinePastAll() && SendQueueLength() + unqueued + unqueued / 8 <= most) {
        p.AnswerAfterBlock = true;
        return 0;
    }
    return c;
}

// While the stream runs, the receiver has nothing to say unless something went wrong: a CAN
// or ZPAD means it wants the line; anything else is noise and dropped. Its header is read
// here: a ZACK lets the stream go on, and what it says decides how the stream stops.
// `unqueued`: data bytes of the block being queued not yet handed to the link.
int16_t HeardFromReceiver(DataPhase& p, int16_t unqueued) {
    constexpr int16_t HEADER_TENTHS = 1;  // a header's characters come one after the other
    FrameCodec& codec = p.S.Codec;
    while (!p.AnswerAfterBlock && CharReady()) {
        int16_t c = ReadByteTimed(codec, 1);
        if (c == ZPAD) {
            int16_t h = ReadReceiverHeaderAfterPadWithin(p.S, HEADER_TENTHS);
            p.S.Events.Frame(h);
            if (h == ZACK) {
                TakeConfirmation(p);
                continue;
            }
            // A ZPAD with nothing after it yet: the receiver wants the line, and may wait
            // for the frame to end before it says why; AwaitAnswer reads the rest.
            if (h == TIMEOUT) return c;
            p.InHand = h;
            return MayBeFollowing(p, h) ? EndCleanly(p, unqueued, c) : c;
        }
        if (c == CAN || c == NO_CARRIER) return c;
    }
    return 0;
}

// The frame ends with an empty subpacket after the last block the line carries whole, and
// the receiver's header in hand is answered.
DataStep EndFrameForAnswer(DataPhase& p, uint8_t end) {
    p.AnswerAfterBlock = false;
    if (end == ZCRCG || end == ZCRCQ) SendData(p.S.Codec, p.S.TxDataBuffer, 0, ZCRCE);
    return DataStep::AwaitAnswer;
}

// The stream goes on from `position`, the file read from there.
bool ResumeFrom(DataPhase& p, int32_t position) {
    if (!SeekFile(p.S.File.TxFile, position)) {
        p.S.Events.Status("File seek error", true);
        return false;
    }
    p.S.File.TxPosition = position;
    return true;
}

// The line finishes the piece it is in and nothing queued after it goes: an empty subpacket
// ends the frame (after a block that ended it already, a receiver hunting a header passes it
// over), and the stream goes on from after that piece.
DataStep EndFrameOnLine(DataPhase& p) {
    if (!ResumeFrom(p, p.StoppedAt)) return FailWith(p, "File seek error");
    SendData(p.S.Codec, p.S.TxDataBuffer, 0, ZCRCE);
    return DataStep::AwaitAnswer;
}

// The frame is cut at once with an empty subpacket, and the receiver's header awaited.
// What is still queued is dropped: the stream goes on from the last block the line carried
// whole, for a receiver that answers nothing usable.
DataStep ReceiverInterrupts(DataPhase& p, int16_t heard) {
    if (heard == NO_CARRIER) return Finish(p, ERROR);
    p.PadTaken = heard == ZPAD;
    p.S.Events.Status("Trouble?", true);
    PurgeOutput();
    if (!ResumeFrom(p, p.Ends.WholeOnLine(p.HeaderAt))) return FailWith(p, "File seek error");
    SendData(p.S.Codec, p.S.TxDataBuffer, 0, ZCRCE);
    return DataStep::AwaitAnswer;
}

// The stream stops for what the receiver said (HeardFromReceiver).
DataStep StopFor(DataPhase& p, int16_t heard) {
    return heard == STOPPED_ON_LINE ? EndFrameOnLine(p) : ReceiverInterrupts(p, heard);
}

DataStep SendBlock(DataPhase& p) {
    SenderSession& s = p.S;
    if (s.Codec.Stop.Take()) {
        s.Events.Status(s.Codec.Stop.Why(), true);
        SendCancel();
        return FailWith(p, s.Codec.Stop.Why());
    }
    if (!CarrierPresent()) return FailWith(p, ReasonFor(NO_CARRIER));
    uint16_t n = 0;
    if (!ReadBlock(s.File.TxFile, s.TxDataBuffer, p.BlockLength, n)) {
        s.Events.Status("Error reading disk", true);
        SendCancel();
        return FailWith(p, "Disk read error");
    }
    // A file that grew while it was sent can reach past the last position a signed 32-bit
    // number can say: it ends there, for that reason, before any position wraps.
    if (static_cast<int64_t>(s.File.TxPosition) + n > INT32_MAX) {
        s.Events.Status("File too large", true);
        SendCancel();
        NoteFailure(s, "File too large",
                    "it grew past 2 GiB - 1 bytes while it was sent, the most a position can say");
        return Finish(p, ERROR);
    }
    if (n < p.BlockLength) p.FileEnd = s.File.TxPosition + n;
    uint8_t end = FrameEndFor(p, n);
    // Watched within the subpacket too: a long one at a full transmit ring takes a good part
    // of a second to queue, and everything queued after the receiver spoke is resent.
    int16_t unqueued = static_cast<int16_t>(n);
    int16_t heard = SendWatchedData(s.Codec, s.TxDataBuffer, unqueued, end, [&](FrameCodec&) {
        unqueued = static_cast<int16_t>(std::max(unqueued - WATCH_STRIDE, 0));
        return HeardFromReceiver(p, unqueued);
    });
    if (heard != 0) return StopFor(p, heard);
    s.File.TxPosition += n;
    p.Ends.Add(OutputCount(), s.File.TxPosition);
    ShowPosition(s, s.File.TxPosition);
    GrowBlocks(p, n);
    if (p.AnswerAfterBlock) return EndFrameForAnswer(p, end);
    if (end == ZCRCW) return DataStep::AwaitAnswer;
    if (int16_t after = HeardFromReceiver(p, 0); after != 0) return StopFor(p, after);
    if (p.AnswerAfterBlock) return EndFrameForAnswer(p, end);
    if (p.HeaderAgain) {
        p.HeaderAgain = false;
        return DataStep::DataHeader;
    }
    return end == ZCRCG || end == ZCRCQ ? DataStep::Block : DataStep::EndOfFile;
}

// Whether the receiver starts answering a ZEOF just sent (its header's pause already waited)
// within EOF_ANSWER_MS and the time of EOF_ANSWER_CHARACTERS at the line's speed: the ZEOF's
// way there and the answer's way back on a slow line.
constexpr uint32_t EOF_ANSWER_MS = 700;
constexpr uint32_t EOF_ANSWER_CHARACTERS = 64;
constexpr uint32_t LINK_QUEUE_CHARACTERS = 2048;  // the link's transmit ring

bool EofAnswerStarts() {
    uint32_t bps = LineSpeed() > 0 ? static_cast<uint32_t>(LineSpeed()) : 2400;
    // The ZEOF is on its way only once what was queued before it has gone out.
    constexpr uint32_t STEP_MS = 20;
    const uint32_t drainMs = LINK_QUEUE_CHARACTERS * 10 * 1000 / bps + EOF_ANSWER_MS;
    for (uint32_t waited = 0; !SendQueueEmpty() && !CharReady() && waited < drainMs;
         waited += STEP_MS)
        platform::DelayMs(STEP_MS);
    PauseForAnswer(EOF_ANSWER_MS + EOF_ANSWER_CHARACTERS * 10 * 1000 / bps);
    return CharReady();
}

DataStep SendEndOfFile(DataPhase& p) {
    FrameCodec& codec = p.S.Codec;
    StoreHeaderPosition(codec, p.S.File.TxPosition);
    p.S.Events.Status("Sending EOF", true);
    // Checked before sending: a ZEOF that no answer will be waited for is a wasted one.
    if (p.EofsLeft < 0) return FailWith(p, "No answer to end of file");
    SendBinaryHeader(codec, ZEOF, codec.TxHeader);
    p.EofSent = true;
    --p.EofsLeft;
    if (!p.EofNudged && !EofAnswerStarts()) {
        // A receiver at the end answers a ZEOF at once. One that stays silent most likely
        // lost the ZDATA header of the last repositioning to noise: it is still waiting at
        // that place, takes a ZEOF from elsewhere for nothing, and would only ask again
        // after its own timeout (rz: 10-20 s). The last block again, under its own ZDATA
        // header (see SendDataHeader), is a frame every receiver can take: one at that block
        // reads it and answers the ZEOF that follows; one elsewhere, the end included,
        // answers with its position.
        p.EofNudged = true;
        return DataStep::DataHeader;
    }
    switch (GetInSync(p.S)) {
        case ZACK:
            return DataStep::EndOfFile;
        case ANSWER_GARBLED:
            return --p.GarbledLeft < 0 ? FailWith(p, "Too many errors") : DataStep::EndOfFile;
        case ZRPOS:
            p.EofsLeft = EOF_REPEATS;
            p.EofSent = false;
            p.EofNudged = false;
            p.ConfirmNext = true;
            NoteReceiverAt(p);
            return DataStep::Resume;
        case ZRINIT:
            return Finish(p, 0);
        case ZSKIP:
            return Finish(p, ZSKIP);
        default:
            return Finish(p, ERROR);
    }
}

DataStep RunDataStep(DataStep step, DataPhase& p) {
    switch (step) {
        case DataStep::Resume:
            return CharReady() ? DataStep::AwaitAnswer : DataStep::DataHeader;
        case DataStep::AwaitAnswer:
            return AwaitAnswer(p);
        case DataStep::Drain:
            return Drain(p);
        case DataStep::DataHeader:
            return SendDataHeader(p);
        case DataStep::Block:
            return SendBlock(p);
        case DataStep::EndOfFile:
            return SendEndOfFile(p);
        case DataStep::Done:
            break;
    }
    return DataStep::Done;
}

}  // namespace

// A damaged block is sent again whole, and every block end costs about six characters
// (ZDLE, the end, four CRC bytes), so the share of the line lost is about length / spacing +
// 6 / length, least at the square root of 6 x spacing (270 bytes at an error in 12 500
// characters, 90 at one in 1250). The power of two nearest that root (in ratio) keeps the
// windows of a receiver buffer whole.
uint16_t BlockLengthForErrorSpacing(int32_t spacing, uint16_t maxLength) {
    constexpr int64_t NEAREST_POWER = 12;  // 2 x the end cost: within a factor of root 2
    int64_t limit = NEAREST_POWER * std::max<int32_t>(spacing, 0);
    int64_t length = MIN_BLOCK_LENGTH;
    while (length < maxLength && 4 * length * length <= limit)
        length *= 2;
    // A receiver buffer under 32 bytes, or one that is no power of two, still bounds it.
    return static_cast<uint16_t>(std::min<int64_t>(length, maxLength));
}

int16_t SendFileData(SenderSession& s) {
    s.Events.Status("Sending file(s)...", true);
    DataPhase p(s);
    p.MaxBlockLength = MaxBlockLengthFor(s.BaudRate, ReceiverBuffer(p));
    p.BlockLength = p.MaxBlockLength;
    s.File.DataPhaseBegan = true;
    s.File.Figures.StartPosition = s.File.TxPosition;
    s.File.Figures.Position = s.File.TxPosition;
    s.File.Figures.StartMs = platform::Now();
    s.Events.DataStarted(s.File.TxPosition);
    p.ReceiverAt = s.File.TxPosition;  // the place its answer to the offer asked for
    DataStep step = DataStep::Resume;
    while (step != DataStep::Done)
        step = RunDataStep(step, p);
    return p.Result;
}
