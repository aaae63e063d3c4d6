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
#include "zmodem/sender_state.h"
#include "zmodem/session_common.h"
#include "zmodem/subpackets.h"

namespace sender_internal {

SenderState Sender;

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
int16_t ReadReceiverHeader(bool padTaken) {
    int16_t h =
        padTaken ? ReceiveHeaderAfterPad(Protocol.RxHeader) : ReceiveHeader(Protocol.RxHeader);
    if (Protocol.RxFrameKind == ZHEX && h >= 0 && h != ZACK && h != ZFIN) ResumeAfterHexHeader();
    return h;
}

}  // namespace sender_internal

using namespace sender_internal;

namespace {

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

// Answers to the offer that send it again.
constexpr int16_t REPEAT_OFFER = 0x200;

constexpr uint8_t WAKE_UP[] = {0x72, 0x7A, 0x0D, 0x00};  // "rz" CR, then the terminator
constexpr int32_t TIMEOUT_DIVIDEND = 614400;
constexpr int16_t MIN_SENDER_TIMEOUT = 100;
constexpr int16_t INFO_TEXT_MAX = 255;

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
