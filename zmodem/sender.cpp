// The sending side: one file, found by its path, offered to a ZMODEM receiver and streamed
// from whatever position the receiver asks for.
#include "zmodem/sender.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "display/status_window.h"
#include "display/transfer_log.h"
#include "files/file_access.h"
#include "platform/machine/clock.h"
#include "serial/link.h"
#include "zmodem/headers.h"
#include "zmodem/link_coding.h"
#include "zmodem/protocol.h"
#include "zmodem/session_common.h"
#include "zmodem/subpackets.h"

namespace {

// What the sender knows beyond the shared protocol record.
struct SenderState {
    bool Delivered = false;       // the last SendFile returned 0
    bool DataPhaseBegan = false;  // SendFile reached SendFileData in this session
    // The receiver checks CRC-32. Every frame then goes in that form, not only the first
    // offer: the CRC-16 register is back at zero after a good subpacket, so two subpackets
    // joined by a lost frame-end escape would still check as one, and the receiver would
    // store the first one's end and check bytes as data.
    bool Crc32 = false;
    int16_t InfoLength = 0;  // bytes of the file information subpacket
};
SenderState Sender;

// A damaged answer in the data phase, and how many of those in a row are borne.
constexpr int16_t ANSWER_GARBLED = 0x201;
constexpr int16_t GARBLED_ANSWERS = 10;
// A ZEOF that keeps being acknowledged rather than answered is not sent again for ever.
constexpr int16_t EOF_REPEATS = 10;
// Frames answered with ZNAK in one wait for an answer, and ZFINs sent at the close: a
// receiver on a noisy line needs a few, a broken peer or an echoing line any number.
constexpr int16_t UNEXPECTED_FRAMES = 10;
constexpr int16_t ZFINS = 10;
// A ZRINIT that comes on the heels of our ZFIN answers an earlier ZEOF: on a noisy line a
// receiver may have answered one twice, or one we sent again. Sending ZFIN again for it starts
// a second closing exchange, and rz then sits out its 10 s wait for an "OO" it has already
// read past: so the answer to the ZFIN is given a second to follow it.
constexpr int64_t STALE_ANSWER_MS = 1000;
constexpr int16_t STALE_ANSWER_TENTHS = 10;

// The steps of the data phase; Done ends it with the result kept in DataPhase.
enum class DataStep { Resume, AwaitAnswer, Drain, DataHeader, Block, EndOfFile, Done };

// Before any error the line is taken for one with an error in 32 KiB: a single early error
// then costs 256-byte blocks for a while, not 32-byte ones.
constexpr int32_t FIRST_ERROR_SPACING = 32768;

// Values of one call of SendFileData.
struct DataPhase {
    uint16_t MaxBlockLength = 0;
    uint16_t BlockLength = 0;
    int32_t SentSinceError = 0;                  // data bytes sent since the last repositioning
    int32_t ErrorSpacing = FIRST_ERROR_SPACING;  // data bytes between repositionings, smoothed
    bool PadTaken = false;  // a watch of the line took the ZPAD of the header to come
    int32_t WindowLeft = 0;
    // A ZEOF went out after the data sent last: a ZRINIT now means the receiver has it all.
    bool EofSent = false;
    int16_t GarbledLeft = GARBLED_ANSWERS;
    int16_t EofsLeft = EOF_REPEATS;  // ZEOFs sent again for an answer that was no answer
    bool EofNudged = false;  // a silent ZEOF was followed by the frame again (SendEndOfFile)
    int16_t Result = ERROR;
};

// Answers to the offer that send it again.
constexpr int16_t REPEAT_OFFER = 0x200;

constexpr uint8_t WAKE_UP[] = {0x72, 0x7A, 0x0D, 0x00};  // "rz" CR, then the terminator
constexpr int32_t TIMEOUT_DIVIDEND = 614400;
constexpr int16_t MIN_SENDER_TIMEOUT = 100;
constexpr int16_t INFO_TEXT_MAX = 255;
constexpr uint16_t MIN_BLOCK_LENGTH = 32;

// Tenths of a second to wait for each byte: about 60 bytes' time at the line speed, never
// under 10 seconds. The quotient is kept in 16 bits before the floor is applied.
int16_t SenderRxTimeout(int32_t baud) {
    if (baud <= 0) return MIN_SENDER_TIMEOUT;
    int16_t tenths = static_cast<int16_t>(TIMEOUT_DIVIDEND / baud);
    return tenths < MIN_SENDER_TIMEOUT ? MIN_SENDER_TIMEOUT : tenths;
}

bool HasWildcards(const std::string& path) {
    return path.find_first_of("*?") != std::string::npos;
}

// The file a path stands for. A pattern is resolved to the entry FindFile described (its
// directory part plus the name found), so that the data sent always belongs to the name,
// size and date already offered; a plain path is opened as given.
std::string PathToOpen(const std::string& path, const std::string& foundName) {
    if (!HasWildcards(path)) return path;
    size_t cut = path.find_last_of(":\\/");
    std::string directory = cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
    return directory + foundName;
}

// The file information subpacket: name NUL length blank octal-time NUL, lower-cased. Only
// that much is sent, not the whole zero-filled buffer: on a noisy line a 1024-byte offer
// almost never arrives whole (at one bit in 2000 nearly every one is damaged), and on a
// slow line it costs seconds. Receivers read the fields up to their NULs.
void BuildFileInfo() {
    std::string text = Protocol.FileName;
    text.push_back('\0');
    text += std::to_string(static_cast<uint32_t>(Protocol.FileSize));
    text.push_back(' ');
    text += DosTimeToOctal(Protocol.FileTime);
    if (text.size() > INFO_TEXT_MAX) text.resize(INFO_TEXT_MAX);
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    std::memset(Protocol.TxDataBuffer, 0, sizeof Protocol.TxDataBuffer);
    std::memcpy(Protocol.TxDataBuffer, text.data(), text.size());
    Sender.InfoLength = static_cast<int16_t>(text.size() + 1);
}

// "rz" CR starts a receiver waiting at a shell prompt; the ZRQINIT then asks it to begin.
void WakeReceiver() {
    std::memcpy(Protocol.Attention, WAKE_UP, sizeof WAKE_UP);
    SendAttention(Protocol.Attention);
    std::memset(Protocol.Attention, 0, sizeof Protocol.Attention);
    StoreHeaderPosition(0);
    ShowStatus(Padded("Sending ZRQINIT", 46));
    SendHexHeader(ZRQINIT, Protocol.TxHeader);
}

// Every frame the sender starts goes in the check the receiver asked for; reading a header
// falls back to CRC-16 in between.
void UseReceiverCheck() {
    Protocol.UseCrc32 = Sender.Crc32;
}

// Reads the receiver's next header. A receiver ends every hex header but ZACK and ZFIN with
// an XON, as it sends them when it can take data (ZRINIT, ZRPOS, ...). One flipped bit makes
// that XON an XOFF, which would hold everything we send until the driver's stale-XOFF limit
// (10 s) while the receiver waits for it: the link is told the XON was due right there, before
// anything after the header is taken. A receiver that really wants us stopped sends its XOFF
// after that XON, where it still holds.
int16_t ReadReceiverHeader(bool padTaken = false) {
    int16_t h =
        padTaken ? ReceiveHeaderAfterPad(Protocol.RxHeader) : ReceiveHeader(Protocol.RxHeader);
    if (Protocol.RxFrameKind == ZHEX && h >= 0 && h != ZACK && h != ZFIN) ResumeAfterHexHeader();
    return h;
}

void CloseSession() {
    CancelPeerOnBreak(false);
    CloseStatusWindow();
    ClosePort();
}

// Sends the open file and shows how it went; closes the file.
int16_t SendOpenFile() {
    int16_t r = SendFile();
    Sender.Delivered = r == 0;
    if (r == ZSKIP) NoteFailure("Skipped by receiver", "declined by the receiver, nothing sent");
    if (r != 0 && !CarrierPresent()) NoteFailure(ReasonFor(NO_CARRIER));
    NoteFileEnd(r == 0       ? FileEnd::Complete
                : r == ZSKIP ? FileEnd::Skipped
                             : FileEnd::Failed,
                ClosingReason());
    // The bytes moved in this run over the time they took, the closing line's own figure
    // (after a resume, not the whole file's length over that time).
    Protocol.TransferRate = Sender.DataPhaseBegan ? LoggedRate() : 0;
    CloseFile(Protocol.TxFile);
    ShowLastFrame(r);
    ShowStatus(ClosingText(r == 0, Protocol.TransferRate, 46));
    return r;
}

// The transfer ended before its file could be sent: the file shown says why.
void FailBeforeData() {
    NoteFileEnd(FileEnd::Failed, ClosingReason());
}

// ---- data phase steps ----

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

uint16_t ReceiverBuffer() {
    return static_cast<uint16_t>(Protocol.RxBufferLength);
}

DataStep Finish(DataPhase& p, int16_t result) {
    p.Result = result;
    return DataStep::Done;
}

DataStep FailWith(DataPhase& p, const std::string& why) {
    NoteFailure(why);
    return Finish(p, ERROR);
}

// A ZRPOS while streaming means data was lost: blocks sized for the errors seen so far.
// A fixed cut (a quarter per error, ever slower growth back) leaves a line with sparse
// errors on 32-byte blocks, a sixth of it spent on block ends.
void ShrinkBlocks(DataPhase& p) {
    Protocol.ErrorCount++;
    ShowErrorCount(Protocol.ErrorCount);
    p.ErrorSpacing = (p.ErrorSpacing + p.SentSinceError) / 2;
    p.SentSinceError = 0;
    p.BlockLength = BlockLengthForErrorSpacing(p.ErrorSpacing, p.MaxBlockLength);
}

DataStep AwaitAnswer(DataPhase& p) {
    int16_t r = GetInSync(p.PadTaken);
    p.PadTaken = false;
    ShowLastFrame(r);
    switch (r) {
        case ZSKIP:
            return Finish(p, ZSKIP);
        // A receiver announcing itself before any ZEOF went out has not got the file (it
        // restarted, or gave up on it): that is no delivery.
        case ZRINIT:
            return p.EofSent ? Finish(p, 0) : FailWith(p, "Receiver restarted");
        case ZACK:
            p.GarbledLeft = GARBLED_ANSWERS;
            return DataStep::Drain;
        case ZRPOS:
            p.GarbledLeft = GARBLED_ANSWERS;
            p.EofNudged = false;
            ShrinkBlocks(p);
            return DataStep::Drain;
        case ANSWER_GARBLED:
            // Going on from where the stream stopped: a receiver that wanted another place
            // says so again when it sees this one.
            return --p.GarbledLeft < 0 ? FailWith(p, "Too many errors") : DataStep::Drain;
        default:
            return Finish(p, ERROR);
    }
}

// Drops what the receiver sent behind its answer, unless another header is starting.
DataStep Drain(DataPhase& p) {
    while (CharReady()) {
        int16_t c = ReadByteTimed(1);
        if (c == CAN || c == ZPAD) {
            p.PadTaken = c == ZPAD;
            return DataStep::AwaitAnswer;
        }
        if (c == NO_CARRIER) return Finish(p, ERROR);
    }
    return DataStep::DataHeader;
}

DataStep SendDataHeader(DataPhase& p) {
    p.WindowLeft = ReceiverBuffer();
    p.EofSent = false;  // a ZEOF sent before is no longer the end of what was sent
    StoreHeaderPosition(Protocol.TxPosition);
    UseReceiverCheck();
    SendBinaryHeader(ZDATA, Protocol.TxHeader);
    ShowStatus(Padded("Sending data header", 50));
    return DataStep::Block;
}

uint8_t FrameEndFor(DataPhase& p, uint16_t n) {
    if (n < p.BlockLength) return ZCRCE;
    if (ReceiverBuffer() == 0) return ZCRCG;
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
    if (ReceiverBuffer() != 0 && p.WindowLeft % length != 0) return;
    p.BlockLength = length;
}

// While the stream runs, the receiver has nothing to say unless something went wrong: a CAN
// or ZPAD means it wants the line; anything else is noise and dropped.
int16_t HeardFromReceiver() {
    while (CharReady()) {
        int16_t c = ReadByteTimed(1);
        if (c == CAN || c == ZPAD || c == NO_CARRIER) return c;
    }
    return 0;
}

// The frame is ended at once with an empty subpacket, and the receiver's header awaited.
// What is still queued is dropped: it is what the receiver asks to have again.
DataStep ReceiverInterrupts(DataPhase& p, int16_t heard) {
    if (heard == NO_CARRIER) return Finish(p, ERROR);
    p.PadTaken = heard == ZPAD;
    ShowStatus(Padded("Trouble?", 37));
    PurgeOutput();
    SendData(Protocol.TxDataBuffer, 0, ZCRCE);
    return DataStep::AwaitAnswer;
}

DataStep SendBlock(DataPhase& p) {
    if (EscapePressed()) {
        ShowStatus(Padded("Aborted from keyboard", 44));
        SendCancel();
        return FailWith(p, "Aborted from keyboard");
    }
    if (!CarrierPresent()) return FailWith(p, ReasonFor(NO_CARRIER));
    uint16_t n = 0;
    if (!ReadBlock(Protocol.TxFile, Protocol.TxDataBuffer, p.BlockLength, n)) {
        ShowStatus(Padded("Error reading disk", 47));
        SendCancel();
        return FailWith(p, "Disk read error");
    }
    uint8_t end = FrameEndFor(p, n);
    // Watched within the subpacket too: a long one at a full transmit ring takes a good part
    // of a second to queue, and everything queued after the receiver spoke is resent.
    int16_t heard =
        SendWatchedData(Protocol.TxDataBuffer, static_cast<int16_t>(n), end, HeardFromReceiver);
    if (heard != 0) {
        // The subpacket never ended: the file goes back to where it began, for a receiver
        // that answers nothing usable and the stream goes on from there.
        if (!SeekFile(Protocol.TxFile, Protocol.TxPosition)) {
            ShowStatus(Padded("File seek error", 40));
            return FailWith(p, "File seek error");
        }
        return ReceiverInterrupts(p, heard);
    }
    Protocol.TxPosition += n;
    ShowCurrentByte(Protocol.TxPosition);
    GrowBlocks(p, n);
    if (end == ZCRCW) return DataStep::AwaitAnswer;
    if (int16_t after = HeardFromReceiver(); after != 0) return ReceiverInterrupts(p, after);
    return end == ZCRCG ? DataStep::Block : DataStep::EndOfFile;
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
    StoreHeaderPosition(Protocol.TxPosition);
    ShowStatus(Padded("Sending EOF", 38));
    UseReceiverCheck();
    // Checked before sending: a ZEOF that no answer will be waited for is a wasted one.
    if (p.EofsLeft < 0) return FailWith(p, "No answer to end of file");
    SendBinaryHeader(ZEOF, Protocol.TxHeader);
    p.EofSent = true;
    --p.EofsLeft;
    if (!p.EofNudged && !EofAnswerStarts()) {
        // A receiver at the end answers a ZEOF at once. One that stays silent most likely
        // lost the ZDATA header of the last repositioning to noise: it is still waiting at
        // that place, takes a ZEOF from elsewhere for nothing, and would only ask again
        // after its own timeout (rz: 10-20 s). A ZDATA header for the end, with an empty
        // subpacket, is a frame every receiver can take: one at the end reads nothing new
        // and answers the ZEOF that follows; one elsewhere answers with its position.
        p.EofNudged = true;
        return DataStep::DataHeader;
    }
    switch (GetInSync()) {
        case ZACK:
            return DataStep::EndOfFile;
        case ANSWER_GARBLED:
            return --p.GarbledLeft < 0 ? FailWith(p, "Too many errors") : DataStep::EndOfFile;
        case ZRPOS:
            p.EofsLeft = EOF_REPEATS;
            p.EofSent = false;
            p.EofNudged = false;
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

// The first ZRPOS: position the file there and stream from it.
int16_t StartDataPhase() {
    if (!SeekFile(Protocol.TxFile, Protocol.RxPosition)) {
        ShowStatus(Padded("File positioning error", 41));
        SendHexHeader(ZFERR, Protocol.TxHeader);
        return ERROR;
    }
    ShowStatus(Padded("Setting start position", 47));
    ShowCurrentByte(Protocol.RxPosition);
    Protocol.TxPosition = Protocol.RxPosition;
    return SendFileData();
}

// How often the file is offered before the sender gives up, and how many of those may
// follow an offer that got no answer at all.
constexpr int OFFERS = 10;
constexpr int UNANSWERED_OFFERS = 3;

struct OfferCount {
    int Left = OFFERS;
    int UnansweredLeft = UNANSWERED_OFFERS;
};

// Reads the receiver's answer to one offer: a result, or REPEAT_OFFER. A ZRINIT here
// means the receiver is still waiting for an offer (it never saw this one whole): one that
// merely crossed the offer was dropped before the information went out.
int16_t AnswerToOffer(OfferCount& offers) {
    int16_t h = ReadReceiverHeader();
    ShowLastFrame(h);
    switch (h) {
        case ZRPOS:
            return StartDataPhase();
        case ZSKIP:
            return ZSKIP;
        case ZCRC:
            StoreHeaderPosition(static_cast<int32_t>(FileCrc32(Protocol.TxFile)));
            SendHexHeader(ZCRC, Protocol.TxHeader);
            return REPEAT_OFFER;
        case TIMEOUT:
            if (--offers.UnansweredLeft > 0) return REPEAT_OFFER;
            NoteFailure(ReasonFor(TIMEOUT), SilenceDetail("receiver"));
            return ERROR;
        case ZCAN:
        case NO_CARRIER:
        case ZFIN:
        case ZABORT:
            NoteFailure(ReasonFor(h));
            return ERROR;
        default:
            return REPEAT_OFFER;
    }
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

bool SendSession(const std::string& path, bool finishWithZfin, uint16_t port, int32_t baud) {
    const std::string sendPath = path.substr(0, 255);
    Sender = SenderState{};
    StartSessionClock();
    Protocol.ErrorCount = 0;
    Protocol.BaudRate = baud;
    OpenStatusWindow(SESSION_WINDOW_TITLE);
    if (!OpenPort(static_cast<int16_t>(port), baud)) {
        ShowStatus(Padded("Unable to open port", 51));
        NoteSessionFailure("COM" + std::to_string(port) + " could not be opened");
        platform::DelayMs(2000);
        CloseStatusWindow();
        return false;
    }
    CancelPeerOnBreak(true);
    if (!CarrierPresent()) {
        ShowStatus(Padded("Lost carrier", 51));
        NoteSessionFailure("no carrier on the line");
        platform::DelayMs(2000);
        CloseSession();
        return false;
    }
    if (!FindFile(sendPath, Protocol.FileName, Protocol.FileSize, Protocol.FileTime)) {
        ShowStatus(Padded("Unable to find/open file", 51));
        NoteSessionFailure(sendPath + ": no such file");
        Protocol.RxTimeout = SenderRxTimeout(baud);  // the closing exchange waits as usual
        FinishSession();
        CloseSession();
        return false;
    }
    ShowFileName(Protocol.FileName);
    ShowFileSize(Protocol.FileSize);
    ShowTransferTimeAndSpeed(Protocol.FileSize, LineSpeed());
    BuildFileInfo();
    Protocol.RxTimeout = SenderRxTimeout(baud);
    WakeReceiver();
    if (GetReceiverInit() == ERROR) {
        FailBeforeData();
        CloseSession();
        return false;
    }
    if (!OpenForRead(Protocol.TxFile, PathToOpen(sendPath, Protocol.FileName))) {
        ShowStatus(Padded("Failure to open file", 45));
        // Opened for writing too, as designed: a file without write permission is refused.
        std::string problem = LastFileProblem();
        NoteFailure("Failure to open file",
                    problem == "permission denied"
                        ? "it is read-only (a file to send is opened for writing too)"
                        : "cannot open it: " + problem);
        FailBeforeData();
        SendCancel();
        CloseSession();
        return false;
    }
    int16_t r = SendOpenFile();
    if (r == 0 && finishWithZfin) {
        // A receiver that never ends the session leaves its outcome in doubt.
        if (!FinishSession()) {
            Sender.Delivered = false;
            NoteSessionFailure("the receiver never ended the session");
        }
    } else {
        SendCancel();
    }
    CloseSession();
    return true;
}

int16_t GetReceiverInit() {
    ShowStatus(Padded("Getting info.", 44));
    for (int tries = 0; tries < 10; ++tries) {
        int16_t h = ReadReceiverHeader();
        ShowLastFrame(h);
        switch (h) {
            case ZRINIT:
                Protocol.RxBufferLength =
                    static_cast<int16_t>(Protocol.RxHeader[ZP0] + 256 * Protocol.RxHeader[ZP1]);
                Sender.Crc32 = (Protocol.RxHeader[ZF0] & CANFC32) != 0;
                UseReceiverCheck();
                ShowBlockCheck(Protocol.UseCrc32);
                return 0;
            case ZCHALLENGE:
                StoreHeaderPosition(Protocol.RxPosition);
                SendHexHeader(ZACK, Protocol.TxHeader);
                break;
            case ZCOMMAND:
                StoreHeaderPosition(0);
                SendHexHeader(ZRQINIT, Protocol.TxHeader);
                break;
            case ZCAN:
            case NO_CARRIER:
                NoteFailure(ReasonFor(h));
                return ERROR;
            case TIMEOUT:
                NoteFailure(ReasonFor(h), SilenceDetail("receiver"));
                return ERROR;
            case ZRQINIT:
                if (Protocol.RxHeader[ZF0] == ZCOMMAND) break;  // our own echo of a command
                [[fallthrough]];
            default:
                SendHexHeader(ZNAK, Protocol.TxHeader);
                break;
        }
    }
    NoteFailure("No receiver", "no ZMODEM receiver answered (10 frames not understood)");
    return ERROR;
}

bool FinishSession() {
    for (int16_t sent = 0; sent < ZFINS; ++sent) {
        StoreHeaderPosition(Protocol.TxPosition);
        UseReceiverCheck();
        SendBinaryHeader(ZFIN, Protocol.TxHeader);
        int64_t sentAt = platform::Now();
        int16_t h = ReadReceiverHeader();
        if (h == ZRINIT && platform::Now() - sentAt < STALE_ANSWER_MS) {
            // The answer to this ZFIN may be right behind it; if none comes soon, the ZRINIT
            // stands and the ZFIN goes again, as for any other answer.
            int16_t patience = Protocol.RxTimeout;
            Protocol.RxTimeout = STALE_ANSWER_TENTHS;
            int16_t next = ReadReceiverHeader();
            Protocol.RxTimeout = patience;
            if (next != TIMEOUT) h = next;
        }
        if (h == ZFIN) {
            SendByte(OVER_AND_OUT);
            SendByte(OVER_AND_OUT);
            platform::DelayMs(500);
            PurgeOutput();
            return true;
        }
        if (h == ZCAN || h == NO_CARRIER || h == TIMEOUT || h == ZFERR) return true;
    }
    ShowStatus(Padded("No end to the session", 46));
    SendCancel();
    return false;
}

int16_t SendFile() {
    Protocol.ErrorCount = 0;
    Protocol.FailureReason.clear();
    Protocol.FailureDetail.clear();
    OfferCount offers;
    for (;;) {
        if (EscapePressed()) {
            SendCancel();
            ShowStatus(Padded("Aborted from keyboard", 48));
            NoteFailure("Aborted from keyboard");
            return ERROR;
        }
        if (!CarrierPresent()) {
            ShowStatus(Padded("Lost carrier", 47));
            NoteFailure(ReasonFor(NO_CARRIER));
            return ERROR;
        }
        Protocol.TxHeader[ZF3] = 0;
        Protocol.TxHeader[ZF2] = 0;
        Protocol.TxHeader[ZF1] = 0;
        Protocol.TxHeader[ZF0] = ZCRESUM;  // resume an interrupted copy
        UseReceiverCheck();
        SendBinaryHeader(ZFILE, Protocol.TxHeader);
        // Whatever came in before the receiver could see this header (an announcement
        // crossing it, an answer to an earlier offer) must not be taken for its answer.
        PurgeInput();
        SendData(Protocol.TxDataBuffer, Sender.InfoLength, ZCRCW);
        int16_t r = AnswerToOffer(offers);
        if (r != REPEAT_OFFER) return r;
        if (--offers.Left == 0) {
            ShowStatus(Padded("Offer not taken", 46));
            NoteFailure("Offer not taken", "the receiver never took the offer of the file");
            return ERROR;
        }
    }
}

int16_t SendFileData() {
    ShowStatus(Padded("Sending file(s)...", 54));
    DataPhase p;
    p.MaxBlockLength = MaxBlockLengthFor(Protocol.BaudRate, ReceiverBuffer());
    p.BlockLength = p.MaxBlockLength;
    Protocol.StartTime = SecondsOfDay();
    Sender.DataPhaseBegan = true;
    LogDataStart(Protocol.TxPosition);
    DataStep step = DataStep::Resume;
    while (step != DataStep::Done)
        step = RunDataStep(step, p);
    return p.Result;
}

int16_t GetInSync(bool padTaken) {
    int16_t timeoutsLeft = 7;
    int16_t unexpectedLeft = UNEXPECTED_FRAMES;
    for (;;) {
        // The first ZPAD of a hex header may be the only one left of it: noise took the other.
        int16_t h = ReadReceiverHeader(padTaken);
        padTaken = false;
        ShowLastFrame(h);
        PurgeInput();
        switch (h) {
            case TIMEOUT:
                if (--timeoutsLeft < 0) {
                    NoteFailure(ReasonFor(TIMEOUT), SilenceDetail("receiver"));
                    return ERROR;
                }
                break;
            case ZCAN:
            case ZABORT:
            case ZFIN:
            case NO_CARRIER:
                NoteFailure(ReasonFor(h));
                return ERROR;
            case ZRPOS:
                if (!SeekFile(Protocol.TxFile, Protocol.RxPosition)) {
                    ShowStatus(Padded("File seek error", 40));
                    return ERROR;
                }
                ShowStatus(Padded("Repositioning...", 43));
                ShowCurrentByte(Protocol.RxPosition);
                Protocol.TxPosition = Protocol.RxPosition;
                return ZRPOS;
            case ZSKIP:
            case ZRINIT:
            case ZACK:
                return h;
            case ERROR:
                // A damaged header. A ZNAK does not make every receiver repeat it (one that
                // waits for data takes it for noise and times out), so the caller sends
                // again what it sent last, and the receiver answers that.
                return ANSWER_GARBLED;
            default:
                // On a line that echoes, our own ZNAK comes back as the next frame.
                if (--unexpectedLeft < 0) {
                    NoteFailure("Unexpected answers");
                    return ERROR;
                }
                ShowStatus(Padded("I dunno what happened!", 49));
                UseReceiverCheck();
                SendBinaryHeader(ZNAK, Protocol.TxHeader);
                break;
        }
    }
}

uint32_t FileCrc32(DosFileHandle& file) {
    uint8_t buffer[BUFFER_LENGTH];
    uint32_t crc = 0xFFFFFFFF;
    SeekFile(file, 0);
    for (;;) {
        uint16_t n = 0;
        bool ok = ReadBlock(file, buffer, BUFFER_LENGTH, n);
        for (uint16_t i = 0; i < n; ++i)
            crc = UpdateCrc32(buffer[i], crc);
        if (!ok || n < BUFFER_LENGTH) break;
    }
    SeekFile(file, 0);
    return crc;  // the register as it stands, not complemented
}

bool FileDelivered() {
    return Sender.Delivered;
}
