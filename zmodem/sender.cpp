// The sending side: one file, found by its path, offered to a ZMODEM receiver and streamed
// from whatever position the receiver asks for.
#include "zmodem/sender.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "files/file_access.h"
#include "platform/machine/clock.h"
#include "serial/link.h"
#include "zmodem/headers.h"
#include "zmodem/link_coding.h"
#include "zmodem/protocol.h"
#include "zmodem/sender_state.h"
#include "zmodem/session_common.h"
#include "zmodem/subpackets.h"

SenderSession::SenderSession(const SessionHooks& hooks, int32_t baud)
    : Events(hooks.Events), BaudRate(baud) {
    StartCodec(
        Codec, hooks, baud, [this] { sender_internal::CountError(*this); },
        [this] { sender_internal::NoteFailure(*this, Codec.Stop.Why()); });
}

namespace sender_internal {

void ShowPosition(SenderSession& s, int32_t position) {
    s.File.Figures.Position = position;
    s.Events.Position(position);
}

void CountError(SenderSession& s) {
    ++s.File.ErrorCount;
    s.Events.Errors(static_cast<uint16_t>(s.File.ErrorCount));
}

// Reads the receiver's next header. A receiver ends every hex header but ZACK and ZFIN with
// an XON, as it sends them when it can take data (ZRINIT, ZRPOS, ...). One flipped bit makes
// that XON an XOFF, which would hold everything we send until the driver's stale-XOFF limit
// (10 s) while the receiver waits for it: the link is told the XON was due right there, before
// anything after the header is taken. A receiver that really wants us stopped sends its XOFF
// after that XON, where it still holds.
namespace {
int16_t AfterReceiverHeader(const FrameCodec& codec, int16_t h) {
    constexpr uint16_t HEX_HEADER_CHARACTERS = 20;  // ZPAD ZPAD ZDLE B, 14 digits, CR LF
    if (codec.RxFrameKind == ZHEX && h >= 0 && h != ZACK && h != ZFIN) ResumeAfterHexHeader();
    if (codec.RxFrameKind == ZHEX && h == ERROR) LiftXoffAmidTaken(HEX_HEADER_CHARACTERS);
    return h;
}
}  // namespace

int16_t ReadReceiverHeader(SenderSession& s, bool padTaken) {
    int16_t h = padTaken ? ReceiveHeaderAfterPad(s.Codec) : ReceiveHeader(s.Codec);
    return AfterReceiverHeader(s.Codec, h);
}

int16_t ReadReceiverHeaderWithin(SenderSession& s, int16_t tenths) {
    return AfterReceiverHeader(s.Codec, ReceiveHeaderWithin(s.Codec, tenths));
}

int16_t ReadReceiverHeaderAfterPadWithin(SenderSession& s, int16_t tenths) {
    return AfterReceiverHeader(s.Codec, ReceiveHeaderAfterPadWithin(s.Codec, tenths));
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

// The file information subpacket: name NUL length blank octal-time NUL, lower-cased. Only
// that much is sent, not the whole zero-filled buffer: on a noisy line a 1024-byte offer
// almost never arrives whole (at one bit in 2000 nearly every one is damaged), and on a
// slow line it costs seconds. Receivers read the fields up to their NULs.
void BuildFileInfo(SenderSession& s) {
    std::string text = s.File.FileName;
    text.push_back('\0');
    text += std::to_string(static_cast<uint32_t>(s.File.FileSize));
    text.push_back(' ');
    text += DosTimeToOctal(s.File.FileTime);
    if (text.size() > INFO_TEXT_MAX) text.resize(INFO_TEXT_MAX);
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    std::memset(s.TxDataBuffer, 0, sizeof s.TxDataBuffer);
    std::memcpy(s.TxDataBuffer, text.data(), text.size());
    s.File.InfoLength = static_cast<int16_t>(text.size() + 1);
}

// "rz" CR starts a receiver waiting at a shell prompt; the ZRQINIT then asks it to begin.
void WakeReceiver(SenderSession& s) {
    uint8_t attention[BUFFER_LENGTH] = {};
    std::memcpy(attention, WAKE_UP, sizeof WAKE_UP);
    SendAttention(s.Codec, attention);
    StoreHeaderPosition(s.Codec, 0);
    s.Events.Status("Sending ZRQINIT", true);
    SendHexHeader(ZRQINIT, s.Codec.TxHeader);
}

// The file has ended: the results hear how, with its figures.
void EndFile(SenderSession& s, FileEnd end) {
    s.File.Figures = EndedNow(s.File.Figures);
    s.File.Figures.Errors = s.File.ErrorCount;
    s.Events.FileEnded(
        {end, ClosingReason(s.File.Failure), s.File.Figures, s.File.Failure.FailureReason});
}

// Sends the open file and shows how it went; closes the file.
int16_t SendOpenFile(SenderSession& s) {
    int16_t r = SendFile(s);
    if (r == ZSKIP) NoteFailure(s, "Skipped by receiver", "declined by the receiver, nothing sent");
    if (r != 0 && !CarrierPresent()) NoteFailure(s, ReasonFor(NO_CARRIER));
    EndFile(s, r == 0 ? FileEnd::Complete : r == ZSKIP ? FileEnd::Skipped : FileEnd::Failed);
    // The bytes moved in this run over the time they took, the closing line's own figure
    // (after a resume, not the whole file's length over that time).
    int32_t rate = s.File.DataPhaseBegan ? RateOf(s.File.Figures) : 0;
    CloseFile(s.File.TxFile);
    s.Events.Frame(r);
    s.Events.Status(ClosingText(s.File.Failure, r == 0, rate), true);
    return r;
}

// The first ZRPOS: position the file there and stream from it.
int16_t StartDataPhase(SenderSession& s) {
    const int32_t position = s.Codec.RxPosition;
    if (!SeekFile(s.File.TxFile, position)) {
        s.Events.Status("File positioning error", true);
        SendHexHeader(ZFERR, s.Codec.TxHeader);
        return ERROR;
    }
    s.Events.Status("Setting start position", true);
    ShowPosition(s, position);
    s.File.TxPosition = position;
    return SendFileData(s);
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
int16_t AnswerToOffer(SenderSession& s, OfferCount& offers) {
    int16_t h = ReadReceiverHeader(s);
    s.Events.Frame(h);
    switch (h) {
        case ZRPOS:
            return StartDataPhase(s);
        case ZSKIP:
            return ZSKIP;
        case ZCRC:
            StoreHeaderPosition(s.Codec, static_cast<int32_t>(FileCrc32(s.File.TxFile)));
            SendHexHeader(ZCRC, s.Codec.TxHeader);
            return REPEAT_OFFER;
        case TIMEOUT:
            if (--offers.UnansweredLeft > 0) return REPEAT_OFFER;
            NoteFailure(s, ReasonFor(TIMEOUT), SilenceDetail(s.Codec, "receiver"));
            return ERROR;
        case ZCAN:
        case NO_CARRIER:
        case ZFIN:
        case ZABORT:
            NoteFailure(s, ReasonFor(h));
            return ERROR;
        default:
            return REPEAT_OFFER;
    }
}

}  // namespace

int16_t SenderRxTimeout(int32_t baud) {
    // The quotient is kept in 16 bits before the floor is applied.
    if (baud <= 0) return MIN_SENDER_TIMEOUT;
    int16_t tenths = static_cast<int16_t>(TIMEOUT_DIVIDEND / baud);
    return tenths < MIN_SENDER_TIMEOUT ? MIN_SENDER_TIMEOUT : tenths;
}

namespace {

// The files a run's names stand for: in the order given, each pattern's matches in name order.
std::vector<FoundFile> FilesToSend(const std::vector<std::string>& paths) {
    std::vector<FoundFile> files;
    for (const std::string& path : paths) {
        for (FoundFile& found : FindFiles(path.substr(0, 255)))
            files.push_back(std::move(found));
    }
    return files;
}

// The file in hand from now on: a record of its own, shown, and its offer made ready.
void TakeUpFile(SenderSession& s, const FoundFile& found) {
    s.File = OutgoingFile{};
    OutgoingFile& f = s.File;
    f.FileName = found.Name;
    // A longer file is still offered, at the largest length there is (the names are checked
    // before a run starts, so only a file that grew since comes here).
    f.FileSize = static_cast<int32_t>(std::min<uint32_t>(found.Size, INT32_MAX));
    f.FileTime = found.Time;
    f.Figures.Size = f.FileSize;
    f.Figures.StartMs = platform::Now();
    s.Events.FileNamed(f.FileName);
    s.Events.FileSized(f.FileSize, LineSpeed());
    BuildFileInfo(s);
}

// A file of the batch the session never came to: the closing line names it all the same.
void NeverOffered(SenderSession& s, const FoundFile& found) {
    FileFigures figures;
    figures.Size = static_cast<int32_t>(std::min<uint32_t>(found.Size, INT32_MAX));
    figures.StartMs = figures.EndMs = platform::Now();
    s.Events.FileNamed(found.Name);
    s.Events.FileEnded(
        {FileEnd::Failed, "not offered, the session ended before it", figures, "Not offered"});
}

// Opens the file in hand for sending; false (said, and the file failed) when it cannot be.
bool OpenFileToSend(SenderSession& s, const FoundFile& found) {
    if (OpenForRead(s.File.TxFile, found.Path)) return true;
    s.Events.Status("Failure to open file", true);
    // Opened for writing too, as designed: a file without write permission is refused.
    std::string problem = LastFileProblem();
    if (found.Size > INT32_MAX) {
        problem = TOO_LONG_TO_OFFER;
    } else if (problem == "permission denied") {
        problem = "it is read-only (a file to send is opened for writing too)";
    } else {
        problem = "cannot open it: " + (problem.empty() ? std::string("it is gone") : problem);
    }
    NoteFailure(s, "Failure to open file", problem);
    EndFile(s, FileEnd::Failed);
    return false;
}

}  // namespace

SendResult SendSession(const std::vector<std::string>& paths, bool finishWithZfin, uint16_t port,
                       int32_t baud, const SessionHooks& hooks) {
    SenderSession s(hooks, baud);
    if (!OpenPort(static_cast<int16_t>(port), baud)) {
        s.Events.Status("Unable to open port", true);
        s.Events.SessionFailed("COM" + std::to_string(port) + " could not be opened");
        platform::DelayMs(2000);
        return {};
    }
    if (!CarrierPresent()) {
        s.Events.Status("Lost carrier", true);
        s.Events.SessionFailed("no carrier on the line");
        platform::DelayMs(2000);
        ClosePort();
        return {};
    }
    s.Codec.RxTimeout = SenderRxTimeout(baud);
    const std::vector<FoundFile> files = FilesToSend(paths);
    if (files.empty()) {
        s.Events.Status("Unable to find/open file", true);
        std::string named = paths.empty() ? std::string("no file") : paths[0].substr(0, 255);
        s.Events.SessionFailed(named + ": no such file");
        FinishSession(s);  // the closing exchange runs all the same, and waits as usual
        ClosePort();
        return {};
    }
    TakeUpFile(s, files[0]);
    WakeReceiver(s);
    if (GetReceiverInit(s) == ERROR) {
        EndFile(s, FileEnd::Failed);
        for (size_t later = 1; later < files.size(); ++later)
            NeverOffered(s, files[later]);
        ClosePort();
        return {};
    }
    // One handshake, then each file offered in turn; a file the receiver skips is followed by
    // the next, anything else that stops a file stops the batch.
    bool allDelivered = true;
    bool offered = false;
    int16_t r = 0;
    size_t next = 0;
    while (next < files.size()) {
        const FoundFile& found = files[next++];
        if (next > 1) TakeUpFile(s, found);
        if (!OpenFileToSend(s, found)) {
            r = ERROR;
            break;
        }
        offered = true;
        r = SendOpenFile(s);
        if (r != 0) allDelivered = false;
        if (r != 0 && r != ZSKIP) break;
    }
    for (; next < files.size(); ++next)
        NeverOffered(s, files[next]);
    s.Delivered = allDelivered;
    // A lone file the receiver declined ends the session with a cancel, as it always has.
    const bool endedWell = (r == 0 || r == ZSKIP) && (files.size() > 1 || r == 0);
    if (endedWell && finishWithZfin) {
        // A receiver that never ends the session leaves its outcome in doubt.
        if (!FinishSession(s)) {
            s.Delivered = false;
            s.Events.SessionFailed("the receiver never ended the session");
        }
    } else {
        SendCancel();
    }
    ClosePort();
    return {offered, s.Delivered};
}

int16_t GetReceiverInit(SenderSession& s) {
    s.Events.Status("Getting info.", true);
    FrameCodec& codec = s.Codec;
    for (int tries = 0; tries < 10; ++tries) {
        int16_t h = ReadReceiverHeader(s);
        s.Events.Frame(h);
        switch (h) {
            case ZRINIT:
                s.RxBufferLength =
                    static_cast<int16_t>(codec.RxHeader[ZP0] + 256 * codec.RxHeader[ZP1]);
                // The receiver checks CRC-32. Every frame then goes in that form, not only the
                // first offer: the CRC-16 register is back at zero after a good subpacket, so
                // two subpackets joined by a lost frame-end escape would still check as one,
                // and the receiver would store the first one's end and check bytes as data.
                codec.UseCrc32 = (codec.RxHeader[ZF0] & CANFC32) != 0;
                s.Events.BlockCheck(codec.UseCrc32);
                return 0;
            case ZCHALLENGE:
                StoreHeaderPosition(codec, codec.RxPosition);
                SendHexHeader(ZACK, codec.TxHeader);
                break;
            case ZCOMMAND:
                StoreHeaderPosition(codec, 0);
                SendHexHeader(ZRQINIT, codec.TxHeader);
                break;
            case ZCAN:
            case NO_CARRIER:
                NoteFailure(s, ReasonFor(h));
                return ERROR;
            case TIMEOUT:
                NoteFailure(s, ReasonFor(h), SilenceDetail(codec, "receiver"));
                return ERROR;
            case ZRQINIT:
                if (codec.RxHeader[ZF0] == ZCOMMAND) break;  // our own echo of a command
                [[fallthrough]];
            default:
                SendHexHeader(ZNAK, codec.TxHeader);
                break;
        }
    }
    NoteFailure(s, "No receiver", "no ZMODEM receiver answered (10 frames not understood)");
    return ERROR;
}

bool FinishSession(SenderSession& s) {
    for (int16_t sent = 0; sent < ZFINS; ++sent) {
        StoreHeaderPosition(s.Codec, s.File.TxPosition);
        SendBinaryHeader(s.Codec, ZFIN, s.Codec.TxHeader);
        int64_t sentAt = platform::Now();
        int16_t h = ReadReceiverHeader(s);
        if (h == ZRINIT && platform::Now() - sentAt < STALE_ANSWER_MS) {
            // The answer to this ZFIN may be right behind it; if none comes soon, the ZRINIT
            // stands and the ZFIN goes again, as for any other answer.
            int16_t next = ReadReceiverHeaderWithin(s, STALE_ANSWER_TENTHS);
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
    s.Events.Status("No end to the session", true);
    SendCancel();
    return false;
}

int16_t SendFile(SenderSession& s) {
    OfferCount offers;
    FrameCodec& codec = s.Codec;
    // The pause after an offer's header lets an announcement that crossed it arrive, to be
    // dropped before the receiver's answer is read. After a file of the batch the receiver
    // has just answered its end and waits for the next offer: nothing crosses that one, and
    // half a second a file would cost a batch of small files most of its time.
    HeaderPause pause = s.FilesOffered > 0 ? HeaderPause::None : HeaderPause::AsDesigned;
    ++s.FilesOffered;
    for (;;) {
        if (codec.Stop.Take()) {
            SendCancel();
            s.Events.Status(codec.Stop.Why(), true);
            NoteFailure(s, codec.Stop.Why());
            return ERROR;
        }
        if (!CarrierPresent()) {
            s.Events.Status("Lost carrier", true);
            NoteFailure(s, ReasonFor(NO_CARRIER));
            return ERROR;
        }
        codec.TxHeader[ZF3] = 0;
        codec.TxHeader[ZF2] = 0;
        codec.TxHeader[ZF1] = 0;
        codec.TxHeader[ZF0] = ZCRESUM;  // resume an interrupted copy
        SendBinaryHeader(codec, ZFILE, codec.TxHeader, pause);
        pause = HeaderPause::AsDesigned;  // an offer sent again may meet anything
        // Whatever came in before the receiver could see this header (an announcement
        // crossing it, an answer to an earlier offer) must not be taken for its answer.
        PurgeInput();
        SendData(codec, s.TxDataBuffer, s.File.InfoLength, ZCRCW);
        int16_t r = AnswerToOffer(s, offers);
        if (r != REPEAT_OFFER) return r;
        if (--offers.Left == 0) {
            s.Events.Status("Offer not taken", true);
            NoteFailure(s, "Offer not taken", "the receiver never took the offer of the file");
            return ERROR;
        }
    }
}

int16_t GetInSync(SenderSession& s, bool padTaken, int16_t inHand) {
    int16_t timeoutsLeft = 7;
    int16_t unexpectedLeft = UNEXPECTED_FRAMES;
    FrameCodec& codec = s.Codec;
    for (;;) {
        // The first ZPAD of a hex header may be the only one left of it: noise took the other.
        int16_t h = inHand != NO_HEADER_IN_HAND ? inHand : ReadReceiverHeader(s, padTaken);
        inHand = NO_HEADER_IN_HAND;
        padTaken = false;
        s.Events.Frame(h);
        PurgeInput();
        switch (h) {
            case TIMEOUT:
                if (--timeoutsLeft < 0) {
                    NoteFailure(s, ReasonFor(TIMEOUT), SilenceDetail(codec, "receiver"));
                    return ERROR;
                }
                break;
            case ZCAN:
            case ZABORT:
            case ZFIN:
            case NO_CARRIER:
                NoteFailure(s, ReasonFor(h));
                return ERROR;
            case ZRPOS:
                if (!SeekFile(s.File.TxFile, codec.RxPosition)) {
                    s.Events.Status("File seek error", true);
                    return ERROR;
                }
                s.Events.Status("Repositioning...", true);
                ++s.File.Figures.Repositions;
                ShowPosition(s, codec.RxPosition);
                s.File.TxPosition = codec.RxPosition;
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
                    NoteFailure(s, "Unexpected answers");
                    return ERROR;
                }
                s.Events.Status("I dunno what happened!", true);
                SendBinaryHeader(codec, ZNAK, codec.TxHeader);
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
