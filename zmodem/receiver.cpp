// The receiving side: announces itself, takes each offered file into the receive directory
// (new, continued after an interruption, or skipped when already there), and answers the
// sender's ZFIN. One idea, one file: its steps share the receiving file's progress (where the
// data stands, what was asked for, what a repeat may mean), which would otherwise have to be
// passed between files.
#include "zmodem/receiver.h"

#include <algorithm>
#include <cstring>

#include "files/file_access.h"
#include "platform/machine/clock.h"
#include "serial/link.h"
#include "zmodem/headers.h"
#include "zmodem/link_coding.h"
#include "zmodem/protocol.h"
#include "zmodem/session_common.h"
#include "zmodem/subpackets.h"

namespace {

void CountError(ReceiverSession& s) {
    ++s.File.ErrorCount;
    s.Events.Errors(static_cast<uint16_t>(s.File.ErrorCount));
}

void ShowPosition(ReceiverSession& s, int32_t position) {
    s.File.Figures.Position = position;
    s.Events.Position(position);
}

void NoteFailure(ReceiverSession& s, const std::string& why, const std::string& detail = "") {
    ::NoteFailure(s.File.Failure, why, detail);
}

// Handshake outcomes that keep it going rather than end it.
constexpr int16_t WAIT_AGAIN = 0x200;
constexpr int16_t NEW_ATTEMPT = 0x201;

constexpr uint8_t RECEIVER_CAPABILITIES = CANFDX | CANOVIO | CANBRK | CANFC32;
constexpr int16_t RECEIVER_TIMEOUT = 100;
constexpr int16_t DATA_ATTEMPTS = 10;
constexpr size_t MAX_NAME = 255;
// The longest receive directory: a longer one is refused, never cut to a parent.
constexpr size_t MAX_RECEIVE_PATH = 255;
// Frames answered within one handshake before the sender is taken for a broken one: a
// real sender repeats an offer or ZSINIT a few times, never this often.
constexpr int16_t HANDSHAKE_ANSWERS = 40;
// Seconds since 1970 of 1980-01-01 00:00, the first time a DOS date holds (the conversion
// counts local time as UTC); from 2^31 seconds (2038) on the conversion gives no date.
constexpr uint64_t FIRST_DOS_SECONDS = 315532800;
constexpr uint64_t LAST_DATED_SECONDS = INT32_MAX;

void SendAnswer(ReceiverSession& s, uint8_t type) {
    SendHexHeader(type, s.Codec.TxHeader);
}

// ---- handshake ----

void Announce(ReceiverSession& s) {
    StoreHeaderPosition(s.Codec, 0);
    s.Codec.TxHeader[ZF0] = RECEIVER_CAPABILITIES;  // buffer length 0: a continuous stream
    SendAnswer(s, s.ReceiverInitType);
    if (s.ReceiverInitType == ZSKIP) s.ReceiverInitType = ZRINIT;
}

int16_t TakeFileOffer(ReceiverSession& s) {
    s.File.FileOption = s.Codec.RxHeader[ZF0];
    s.ReceiverInitType = ZRINIT;
    int16_t d = ReceiveData(s.Codec, s.RxDataBuffer, BUFFER_LENGTH);
    s.Events.Frame(d);
    if (d == FRAME_END_CRCW) return ZFILE;
    SendAnswer(s, ZNAK);
    return WAIT_AGAIN;
}

int16_t TakeAttention(ReceiverSession& s) {
    int16_t d = ReceiveData(s.Codec, s.Attention, BUFFER_LENGTH);
    s.Events.Frame(d);
    if (d == FRAME_END_CRCW) {
        SendAnswer(s, ZACK);
    } else {
        // A damaged string must never be played back at the sender.
        std::memset(s.Attention, 0, sizeof s.Attention);
        SendAnswer(s, ZNAK);
    }
    return WAIT_AGAIN;
}

// A command is read but never executed; the sender is told it completed until it finishes.
int16_t RefuseCommand(ReceiverSession& s) {
    int16_t d = ReceiveData(s.Codec, s.RxDataBuffer, BUFFER_LENGTH);
    s.Events.Frame(d);
    if (d != FRAME_END_CRCW) {
        SendAnswer(s, ZNAK);
        return WAIT_AGAIN;
    }
    StoreHeaderPosition(s.Codec, 0);
    for (int sent = 1;; ++sent) {
        SendAnswer(s, ZCOMPL);
        if (sent > 10) break;
        if (ReceiveHeader(s.Codec) == ZFIN) break;
    }
    AnswerFinish(s);
    return ZCOMPL;
}

int16_t HandshakeAnswer(ReceiverSession& s, int16_t h, int16_t& attemptsLeft) {
    switch (h) {
        case ZFILE:
            return TakeFileOffer(s);
        case ZSINIT:
            return TakeAttention(s);
        case ZFREECNT:
            StoreHeaderPosition(s.Codec, FreeDiskSpace(s.ReceivePath));
            SendAnswer(s, ZACK);
            return WAIT_AGAIN;
        case ZCOMMAND:
            return RefuseCommand(s);
        case ZCOMPL:
        case ZFIN:
            return ZCOMPL;
        case ZCAN:
        case NO_CARRIER:
            // A stop asked for here is ours, not the other side's cancel.
            if (!s.File.Failure.FailureReason.empty()) {
                s.Events.SessionFailed(ClosingReason(s.File.Failure));
            } else {
                s.Events.SessionFailed(h == ZCAN ? "cancelled by the other side" : "carrier lost");
            }
            return h;
        default:
            if (attemptsLeft == 0) {
                s.Events.Status("Timeout", false);
                s.Events.SessionFailed(SilenceDetail(s.Codec, "sender"));
                return ERROR;
            }
            attemptsLeft--;
            return NEW_ATTEMPT;
    }
}

// ---- file information ----

char UpperAscii(uint8_t c) {
    return static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
}

// What an offer's conversion option (ZF0) asked for, in words.
std::string OfferOptionWords(uint8_t option) {
    switch (option) {
        case 0:
            return "no option";
        case ZCBIN:
            return "a binary transfer (option 1)";
        case ZCNL:
            return "a text transfer (option 2)";
        default:
            return "option " + std::to_string(option);
    }
}

// Only a plain name may be created inside the receive directory: no drive or directory
// part survives, and nothing that names the directory itself, its parent, or a pattern.
bool NameRefused(const std::string& name) {
    return name.empty() || name == "." || name == ".." ||
           name.find_first_of("*?") != std::string::npos;
}

// Bytes beyond the subpacket just received are left from earlier ones; they must not be
// read as a length or a date the sender never sent.
void ClearStaleInfo(ReceiverSession& s) {
    int16_t count = std::clamp<int16_t>(s.Codec.RxCount, 0, BUFFER_LENGTH);
    std::memset(s.RxDataBuffer + count, 0, BUFFER_LENGTH - count);
}

// Name, length and octal date from the information block into FileName, FileSize and
// FileTime; notes whether a date was given at all.
void ParseFileInfo(ReceiverSession& s) {
    IncomingFile& f = s.File;
    const uint8_t* info = s.RxDataBuffer;
    // The fields are told apart by their NULs, however long the name: read up to a fixed
    // length, a long name would leave its tail to be taken for the length and the date.
    size_t end = 0;
    while (end < BUFFER_LENGTH && info[end] != 0)
        ++end;
    std::string name;
    // Control characters would reach a later listing or shell as they are.
    for (size_t k = 0; k < end; ++k) {
        uint8_t c = info[k];
        name.push_back(c < 0x20 || c == 0x7F ? '_' : UpperAscii(c));
    }
    size_t cut = name.find_last_of(":\\/");
    f.FileName = cut == std::string::npos ? name : name.substr(cut + 1);
    // A name that cannot be kept whole is refused for its name, and nothing else of the
    // offer is read.
    f.NameTooLong = end == BUFFER_LENGTH || f.FileName.size() > MAX_NAME;
    if (f.NameTooLong) return;
    size_t i = end + 1;
    // Each character counts as its code minus 48, as ever; but a length that leaves the
    // signed 32-bit range is refused rather than wrapped to a small or negative one.
    int64_t size = 0;
    while (i < BUFFER_LENGTH && info[i] != ' ' && info[i] != 0) {
        size = size * 10 + (static_cast<int64_t>(info[i++]) - 48);
        if (size > INT32_MAX || size < INT32_MIN) f.LengthRefused = true;
        if (f.LengthRefused) size = 0;
    }
    if (size < 0) f.LengthRefused = true;
    f.FileSize = static_cast<int32_t>(size);
    ++i;
    std::string octal;
    uint64_t seconds = 0;
    while (i < BUFFER_LENGTH && info[i] >= '0' && info[i] <= '7') {
        // Held just past the last date that counts, so that no run of digits wraps.
        seconds = std::min(seconds * 8 + (info[i] - '0'), LAST_DATED_SECONDS + 1);
        octal.push_back(static_cast<char>(info[i++]));
    }
    f.FileTime = OctalToDosTime(octal);
    // No date, or one a DOS date cannot hold (1970 packs as 2098): the file keeps the time
    // it was written.
    f.FileDated = seconds >= FIRST_DOS_SECONDS && seconds <= LAST_DATED_SECONDS;
}

// The file's name is shown (and its record begins in the results) without its size, as the
// window has always done for a file that is passed over.
void NameFile(ReceiverSession& s) {
    s.File.Figures.StartMs = platform::Now();
    s.Events.FileNamed(s.File.FileName);
}

int16_t SkipComplete(ReceiverSession& s) {
    NameFile(s);
    s.Events.Status("File is already complete", true);
    return ZSKIP;
}

// A file is skipped without a whole copy of it here: said why, and the run fails, though
// the session goes on with the next file.
// `detail` is the closing line's reason when the status line's words say too little.
int16_t SkipMissed(ReceiverSession& s, const std::string& message, const std::string& reason,
                   const std::string& detail = "") {
    NameFile(s);
    s.Events.Status(message, true);
    NoteFailure(s, reason, detail);
    s.FileMissed = true;
    return ZSKIP;
}

int16_t ResumeExisting(ReceiverSession& s, const std::string& path, int32_t existingLength) {
    s.File.ResumeOffset = existingLength;
    if (!OpenPlainFile(s.File.RxFile, path)) {
        // Swapped for something else since it was looked at.
        return SkipMissed(s, "Not a plain file, skipped", "Name refused");
    }
    if (!SeekFile(s.File.RxFile, existingLength)) {
        s.Events.Status("Error positioning file", true);
        NameFile(s);
        NoteFailure(s, "Error positioning file",
                    "cannot go to byte " + std::to_string(existingLength) + " of it");
        return ERROR;
    }
    s.Events.Status("Resume Transfer .", true);
    return 0;
}

// Opens the target: create a new file, continue a shorter one, or skip (result ZSKIP). The
// name came from the other side: only a regular file of that name is ever opened, never
// through a link, and a name that is anything else is refused whatever the offer asks.
int16_t OpenTarget(ReceiverSession& s) {
    IncomingFile& f = s.File;
    const std::string path = s.ReceivePath + f.FileName;
    int32_t existingLength = 0;
    uint32_t existingTime = 0;
    if (s.NamesWritten.contains(f.FileName)) {
        return SkipMissed(s, "Name already used, skipped", "Name refused",
                          "another file of this session was stored under that name (names are "
                          "upper-cased and lose their folder)");
    }
    switch (FindPlainFile(path, existingLength, existingTime)) {
        case PlainEntry::NotAFile:
            return SkipMissed(s, "Not a plain file, skipped", "Name refused");
        case PlainEntry::RegularFile:
            if (f.FileSize <= existingLength) return SkipComplete(s);
            if (f.FileOption == ZCRESUM) return ResumeExisting(s, path, existingLength);
            // Most likely what an interrupted run left: not complete, and not replaced.
            // Said as the offer asked, not as a flag to type: a sender's options can cancel
            // each other out (a later one wins), and the offer is what counts.
            return SkipMissed(s, "Shorter file exists, no resume", "Shorter file kept",
                              "a shorter file of that name is here and the offer asked for " +
                                  OfferOptionWords(f.FileOption) + ", not to resume it");
        case PlainEntry::None:
            break;
    }
    f.ResumeOffset = 0;
    if (!CreateNewFile(f.RxFile, path)) {
        std::string problem = LastFileProblem();
        if (problem.empty()) problem = "the system gave no reason";
        s.Events.Status("Unable to create " + f.FileName + ": " + problem, false);
        // Named, so that the closing line says which file it was.
        NameFile(s);
        NoteFailure(s, "Name refused", "cannot create it: " + problem);
        return ERROR;
    }
    return 0;
}

// ---- data phase ----

enum class FileStep { Ask, Header, Data, Done };

// A sender that answers a ZRPOS at once and then falls silent never heard it (noise took
// it): it is asked again after a short silence, a few times, before the receive timeout.
constexpr int16_t QUICK_REPEATS = 3;

struct FileProgress {
    explicit FileProgress(ReceiverSession& s) : S(s) {}
    ReceiverSession& S;
    int32_t Position = 0;  // bytes of the file on disk
    int16_t AttemptsLeft = DATA_ATTEMPTS;
    int16_t Result = ERROR;
    bool Asked = false;         // a ZRPOS went out for this file
    bool Draining = false;      // a repeated ZRPOS went out and its ZDATA has not come yet
    int64_t DrainUntilMs = 0;   // when to stop waiting for it
    bool AwaitingData = false;  // a ZRPOS went out and its ZDATA has not come yet
    int64_t AskedAtMs = 0;      // when the first ZRPOS of this wait went out
    int16_t AsksThisWait = 0;   // ZRPOS sent since the last ZDATA here
    bool Streaming = false;     // this wait began in the stream, not at the offer
    int64_t AnswerDueMs = 0;    // a stream that holds no header past this is asked again
                                // (0: a header hunt with no such limit)
    int16_t QuickRepeatsLeft = QUICK_REPEATS;
    int16_t ErrorsWhenAsked = 0;  // the file's errors when the last ZRPOS went out
    JoinGuard Join;               // against CRC-16 subpackets read as one
};

FileStep Finish(FileProgress& f, int16_t result) {
    f.Result = result;
    return FileStep::Done;
}

// One failed attempt; false when none is left.
bool SpendAttempt(FileProgress& f) {
    if (f.AttemptsLeft == 0) NoteFailure(f.S, "No answer", SilenceDetail(f.S.Codec, "sender"));
    return --f.AttemptsLeft >= 0;
}

FileStep FailWith(FileProgress& f, int16_t code) {
    NoteFailure(f.S, ReasonFor(code), code == ERROR ? "too many errors in a row" : "");
    return Finish(f, ERROR);
}

// Plays the sender's attention string; false (and the file failed) when Escape or a lost
// carrier stopped it.
bool PlayAttention(FileProgress& f) {
    ReceiverSession& s = f.S;
    if (SendAttention(s.Codec, s.Attention)) return true;
    if (CarrierPresent()) {
        s.Events.Status(s.Codec.Stop.Why(), false);
        NoteFailure(s, s.Codec.Stop.Why());
        SendCancel();
    } else {
        NoteFailure(s, ReasonFor(NO_CARRIER));
    }
    Finish(f, ERROR);
    return false;
}

// How long a repeated ZRPOS waits for its ZDATA: the time the line takes to carry what a
// sender may already have queued in its buffers and ours (about 16 KiB), at least 2 s and
// at most the receive timeout.
int64_t DrainTimeMs(const ReceiverSession& s) {
    constexpr int64_t QUEUED_CHARACTERS = 16384;
    constexpr int64_t MIN_MS = 2000;
    int64_t maxMs = std::max<int64_t>(MIN_MS, s.Codec.RxTimeout * 100LL);
    if (s.BaudRate <= 0) return maxMs;
    int64_t ms = LineTimeMs(QUEUED_CHARACTERS, s.BaudRate);
    return std::clamp(ms, MIN_MS, maxMs);
}

// How long after a ZRPOS a stream without the header that answers it means the answer was
// lost. Until the sender was timed, allowance is made for what a sender behind a serial
// driver's 4 KiB buffer still has queued; then twice its slowest answer lately, and a
// little for a busy host. Never longer than a repeated ZRPOS waits.
int64_t AnswerWaitMs(const ReceiverSession& s) {
    constexpr int64_t QUEUED_CHARACTERS = 4096;
    constexpr int64_t HOST_MS = 100;
    constexpr int64_t MIN_MS = 300;
    int64_t slowest = s.SlowestAnswerMs;
    if (slowest == 0)
        slowest =
            s.BaudRate > 0 ? LineTimeMs(QUEUED_CHARACTERS, s.BaudRate) + HOST_MS : DrainTimeMs(s);
    return std::clamp(2 * slowest + HOST_MS, MIN_MS, DrainTimeMs(s));
}

// A ZDATA that answered the one ZRPOS of its wait times the sender. Only answers from
// within the stream count (the first, to the offer, has nothing queued in front of it), and
// only after a single ZRPOS: after two it is unclear which one was answered.
void TimeTheAnswer(FileProgress& f) {
    if (!f.Streaming || f.AsksThisWait != 1) return;
    NoteAnswerTime(f.S.SlowestAnswerMs, platform::Now() - f.AskedAtMs);
}

// Asking again after an error, the sender keeps streaming until it sees the request, and
// all of that (bad subpackets, ZDATA for other positions) is stale: it is passed over
// without spending attempts or sending more ZRPOS, each of which would make the sender
// start over once more.
FileStep AskForData(FileProgress& f) {
    // The sender goes back only when something was wrong with what it sent; asking again
    // after a silence moves nothing.
    if (f.Asked && f.S.File.ErrorCount > f.ErrorsWhenAsked) ++f.S.File.Figures.Repositions;
    f.ErrorsWhenAsked = f.S.File.ErrorCount;
    StoreHeaderPosition(f.S.Codec, f.Position);
    SendAnswer(f.S, ZRPOS);
    f.Draining = f.Asked;
    int64_t now = platform::Now();
    f.DrainUntilMs = now + DrainTimeMs(f.S);
    if (!f.AwaitingData) {
        f.AskedAtMs = now;
        f.AsksThisWait = 0;
        f.Streaming = f.Asked;
    }
    f.Asked = true;
    ++f.AsksThisWait;
    f.AnswerDueMs = now + AnswerWaitMs(f.S);
    f.AwaitingData = true;
    return FileStep::Header;
}

// A sender that ended its frame ZCRCW waits for our ZACK, then sends a header: that wait
// is the one after a ZRPOS. Silence, or a stream without the header, asks again (the ZACK,
// or the header, was lost). Not timed: nothing was queued in front of this answer.
void AwaitHeaderAfterAck(FileProgress& f) {
    int64_t now = platform::Now();
    f.AwaitingData = true;
    f.AskedAtMs = now;
    f.AsksThisWait = 0;
    f.Streaming = false;
    f.AnswerDueMs = now + AnswerWaitMs(f.S);
}

// A frame that ended ZCRCE is followed at once by a header. A stream of anything else
// past the time an answer takes means noise hid that header: the position is asked for.
// Silence asks nothing early: a sender may think before its next header.
void ExpectHeaderInStream(FileProgress& f) {
    f.AnswerDueMs = platform::Now() + AnswerWaitMs(f.S);
}

// Tenths of a second of silence after a ZRPOS that mean the sender did not hear it: a
// second, or the time of 64 characters on a slow line.
int16_t QuickRepeatTenths(const ReceiverSession& s) {
    constexpr int32_t MIN_TENTHS = 10;
    constexpr int32_t CHARACTER_TENTHS = 64 * 10 * 10;  // 64 characters of 10 bits
    int32_t tenths = s.BaudRate > 0 ? CHARACTER_TENTHS / s.BaudRate : 0;
    return static_cast<int16_t>(std::clamp<int32_t>(tenths, MIN_TENTHS, s.Codec.RxTimeout));
}

// The next header; after a ZRPOS or a ZACK, TIMEOUT comes after the short silence of a
// quick repeat, and after a ZRPOS, a ZACK or a ZCRCE, when the header is due and the line
// brings only other bytes.
int16_t AwaitHeader(const FileProgress& f) {
    bool quick = f.AwaitingData && f.QuickRepeatsLeft > 0;
    int16_t tenths = quick ? QuickRepeatTenths(f.S) : f.S.Codec.RxTimeout;
    return ReceiveHeaderUntil(f.S.Codec, tenths, f.AnswerDueMs);
}

bool StaleAfterRequest(const FileProgress& f) {
    return f.Draining && platform::Now() < f.DrainUntilMs;
}

// A header that was found but failed its check. A sender's stream holds no header until it
// starts over where it was asked to, so while waiting for that, a damaged one is most
// likely the awaited ZDATA itself: the wait ends and the position is asked for again.
// (Bad subpackets in the stream also end the hunt with ERROR, but with no header found.)
bool DamagedHeader(const FrameCodec& codec, int16_t h) {
    return h == ERROR && codec.RxFrameKind != 0;
}

FileStep NextHeader(FileProgress& f) {
    ReceiverSession& s = f.S;
    bool quick = f.AwaitingData && f.QuickRepeatsLeft > 0;
    int16_t h = AwaitHeader(f);
    // A header cut short by a frame end or a CAN is a damaged one: a sender that purged its
    // output in the middle of a header, to answer our ZRPOS, sends no more of it than that.
    if ((h >= FRAME_END_CRCE && h <= FRAME_END_CRCW) || h == CANCEL_SEEN) h = ERROR;
    s.Events.Frame(h);
    // A stream that brought no answer in time: the answer was lost, or this sender is
    // slower to give it than timed so far. It gets twice as long from now on.
    if (h == TIMEOUT && f.AwaitingData && platform::Now() >= f.AnswerDueMs)
        s.SlowestAnswerMs = std::min(2 * s.SlowestAnswerMs, DrainTimeMs(s));
    if (h == TIMEOUT && quick) {
        f.QuickRepeatsLeft--;
        return FileStep::Ask;
    }
    bool here = s.Codec.RxPosition == f.Position;
    switch (h) {
        case ZDATA:
            if (here) {
                f.Draining = false;
                StartDataFrame(f.Join);
                if (f.AwaitingData) TimeTheAnswer(f);
                f.AwaitingData = false;
                f.AnswerDueMs = 0;
                f.QuickRepeatsLeft = QUICK_REPEATS;
                return FileStep::Data;
            }
            if (StaleAfterRequest(f)) return FileStep::Header;
            f.AttemptsLeft--;
            CountError(s);
            if (f.AttemptsLeft < 0) return FailWith(f, ERROR);
            s.Events.Status("Bad position", false);
            if (!PlayAttention(f)) return FileStep::Done;
            return FileStep::Ask;
        case ZEOF:
            return here ? Finish(f, ZEOF) : FileStep::Header;
        case ZNAK:
        case ERROR:
            // A ZNAK is the sender's own word that our last header reached it damaged, and
            // that it waits for it: never stale.
            if (h == ERROR && StaleAfterRequest(f) && !DamagedHeader(s.Codec, h))
                return FileStep::Header;
            [[fallthrough]];
        case TIMEOUT:
            if (!SpendAttempt(f)) return Finish(f, ERROR);
            ShowPosition(s, f.Position);
            if (h == ERROR && !PlayAttention(f)) return FileStep::Done;
            return FileStep::Ask;
        case ZFILE:
            // Answered with the position again; a sender that keeps offering instead of
            // sending data spends attempts like one that is not heard.
            s.Events.Frame(ReceiveData(s.Codec, s.RxDataBuffer, BUFFER_LENGTH));
            return SpendAttempt(f) ? FileStep::Ask : Finish(f, ERROR);
        default:
            return FailWith(f, h);
    }
}

// Stores a good subpacket; `next` is where the data phase goes when that worked.
FileStep Store(FileProgress& f, FileStep next) {
    f.AttemptsLeft = DATA_ATTEMPTS;
    int16_t w = WriteReceivedData(f.S, f.Position);
    if (w != 0) return Finish(f, w);
    ShowPosition(f.S, f.Position);
    return next;
}

FileStep StoreAndAcknowledge(FileProgress& f, FileStep next) {
    FileStep step = Store(f, next);
    if (step == FileStep::Done) return step;
    StoreHeaderPosition(f.S.Codec, f.Position);
    SendAnswer(f.S, ZACK);
    return step;
}

FileStep NextSubpacket(FileProgress& f) {
    ReceiverSession& s = f.S;
    int16_t d = ReceiveFileData(s.Codec, s.RxDataBuffer, MAX_DATA_SUBPACKET, f.Join);
    s.Events.Frame(d);
    switch (d) {
        case ZCAN:
        case NO_CARRIER:
            return FailWith(f, d);
        case ERROR:
            f.AttemptsLeft--;
            CountError(s);
            if (f.AttemptsLeft < 0) return FailWith(f, ERROR);
            if (!PlayAttention(f)) return FileStep::Done;
            return FileStep::Ask;
        case TIMEOUT:
            return SpendAttempt(f) ? FileStep::Ask : Finish(f, ERROR);
        case FRAME_END_CRCW: {
            FileStep step = StoreAndAcknowledge(f, FileStep::Header);
            if (step == FileStep::Header) AwaitHeaderAfterAck(f);
            return step;
        }
        case FRAME_END_CRCQ:
            return StoreAndAcknowledge(f, FileStep::Data);
        case FRAME_END_CRCG:
            return Store(f, FileStep::Data);
        case FRAME_END_CRCE: {
            FileStep step = Store(f, FileStep::Header);
            if (step == FileStep::Header) ExpectHeaderInStream(f);
            return step;
        }
        default:
            return FileStep::Ask;
    }
}

FileStep RunFileStep(FileStep step, FileProgress& f) {
    switch (step) {
        case FileStep::Ask:
            return AskForData(f);
        case FileStep::Header:
            return NextHeader(f);
        case FileStep::Data:
            return NextSubpacket(f);
        case FileStep::Done:
            break;
    }
    return FileStep::Done;
}

// Closes the file just handled, stamped with the sender's date only when it arrived whole
// (a partial file with that date would pass for the complete one), and shows its rate or
// why it failed.
void CloseReceivedFile(ReceiverSession& s, int16_t r) {
    IncomingFile& f = s.File;
    if (r != ZEOF && !CarrierPresent()) NoteFailure(s, ReasonFor(NO_CARRIER));
    // A skip with no reason noted is a file that is here whole already.
    bool alreadyThere = r == ZSKIP && f.Failure.FailureReason.empty();
    bool failed = r != ZEOF && !alreadyThere;
    FileEnd end = r == ZEOF      ? FileEnd::Complete
                  : alreadyThere ? FileEnd::AlreadyThere
                  : r == ZSKIP   ? FileEnd::Skipped
                                 : FileEnd::Failed;
    f.Figures = EndedNow(f.Figures);
    f.Figures.Errors = f.ErrorCount;
    s.Events.FileEnded({end, ClosingReason(f.Failure), f.Figures, f.Failure.FailureReason});
    // The bytes moved in this run over the time they took, the closing line's own figure
    // (after a resume, not the whole length over that time).
    int32_t rate = f.DataPhaseBegan ? RateOf(f.Figures) : 0;
    s.Events.Frame(r);
    if (f.FileDated && r == ZEOF) SetFileTime(f.RxFile, f.FileTime);
    CloseFile(f.RxFile);
    s.Events.Status(ClosingText(f.Failure, !failed, rate), true);
}

}  // namespace

ReceiverSession::ReceiverSession(const SessionHooks& hooks, int32_t baud)
    : Events(hooks.Events), BaudRate(baud) {
    StartCodec(
        Codec, hooks, baud, [this] { CountError(*this); },
        [this] { NoteFailure(*this, Codec.Stop.Why()); });
    Codec.RxTimeout = RECEIVER_TIMEOUT;
}

bool ReceiveSession(const std::string& path, uint16_t port, int32_t baud,
                    const SessionHooks& hooks) {
    ReceiverSession s(hooks, baud);
    if (path.size() > MAX_RECEIVE_PATH) {
        // Cut, it would name a parent directory and the files would land there.
        s.Events.Status("Receive path too long", true);
        platform::DelayMs(2000);
        return false;
    }
    s.Events.Status("Initializing Remote ...", true);
    if (!OpenPort(static_cast<int16_t>(port), baud)) {
        s.Events.Notice(
            {"Unable to open:", "Port: " + std::to_string(port), "Baud: " + std::to_string(baud)});
        s.Events.SessionFailed("COM" + std::to_string(port) + " could not be opened");
        platform::DelayMs(2000);
        return false;
    }
    s.ReceivePath = ReceiveDirectory(path);
    int16_t r = ReceiverHandshake(s);
    bool finished = r == ZCOMPL || (r == ZFILE && ReceiveFiles(s) == 0);
    if (!finished) {
        PurgeOutput();
        s.Events.Status("Sending CAN", true);
        SendCancel();
    }
    s.Events.Status("Restoring async params", true);
    ClosePort();
    return finished && !s.FileMissed;
}

std::string ReceiveDirectory(const std::string& path) {
    if (path.empty() || path.back() == '\\') return path;
    return path + '\\';
}

int16_t ReceiverHandshake(ReceiverSession& s) {
    // What this handshake brings is the next file: its record starts here, with no errors.
    s.File = IncomingFile{};
    std::memset(s.Attention, 0, sizeof s.Attention);
    int16_t attemptsLeft = 10;
    int16_t answersLeft = HANDSHAKE_ANSWERS;
    for (;;) {
        if (!CarrierPresent()) {
            s.Events.Status("Lost carrier", true);
            s.Events.SessionFailed(s.Codec.HeardAnything ? "carrier lost"
                                                         : "no carrier on the line");
            return ERROR;
        }
        Announce(s);
        int16_t r = WAIT_AGAIN;
        while (r == WAIT_AGAIN) {
            if (--answersLeft < 0) {
                s.Events.Status("Sender never gets on", true);
                s.Events.SessionFailed("the sender never got on with a file");
                return ERROR;
            }
            int16_t h = ReceiveHeader(s.Codec);
            s.Events.Frame(h);
            r = HandshakeAnswer(s, h, attemptsLeft);
        }
        if (r != NEW_ATTEMPT) return r;
    }
}

int16_t ReceiveFiles(ReceiverSession& s) {
    s.Events.Status("Receiving...", true);
    for (;;) {
        if (!CarrierPresent()) return ERROR;
        int16_t r = ReceiveFile(s);
        CloseReceivedFile(s, r);
        if (r != ZEOF && r != ZSKIP) return r;
        int16_t h = ReceiverHandshake(s);
        s.Events.Frame(h);
        if (h == ZCOMPL) {
            AnswerFinish(s);
            return 0;
        }
        if (h != ZFILE) return ERROR;
    }
}

void AnswerFinish(ReceiverSession& s) {
    StoreHeaderPosition(s.Codec, s.Codec.RxPosition);
    PurgeInput();
    for (int attempt = 0; attempt < 4; ++attempt) {
        SendAnswer(s, ZFIN);
        int16_t c = ReadByteTimed(s.Codec, 20);
        if (c == TIMEOUT || c == NO_CARRIER) return;
        if (c == OVER_AND_OUT) {
            ReadByteTimed(s.Codec, 10);
            PurgeInput();
            return;
        }
        PurgeInput();
    }
}

int16_t ReceiveFile(ReceiverSession& s) {
    int16_t r = ProcessFileInfo(s);
    if (r != 0) {
        if (r == ZSKIP) s.ReceiverInitType = ZSKIP;
        return r;
    }
    FileProgress f(s);
    f.Position = s.File.ResumeOffset;
    s.File.DataPhaseBegan = true;
    s.File.Figures.StartPosition = f.Position;
    s.File.Figures.Position = f.Position;
    s.File.Figures.StartMs = platform::Now();
    s.Events.DataStarted(f.Position);
    FileStep step = FileStep::Ask;
    while (step != FileStep::Done)
        step = RunFileStep(step, f);
    return f.Result;
}

int16_t ProcessFileInfo(ReceiverSession& s) {
    IncomingFile& f = s.File;
    ClearStaleInfo(s);
    ParseFileInfo(s);
    // One such name ends only its own file: the rest of the batch is still wanted.
    if (f.NameTooLong) {
        return SkipMissed(s, "Name too long, skipped", "Name refused",
                          "its name is longer than " + std::to_string(MAX_NAME) +
                              " characters, more than a name here can hold");
    }
    if (NameRefused(f.FileName)) {
        return SkipMissed(s, "Name refused, skipped", "Name refused",
                          "a name with * or ?, or no name at all, is not stored");
    }
    if (f.LengthRefused) {
        return SkipMissed(s,
                          f.FileSize < 0 ? "Bad file length, skipped" : "File too large, skipped",
                          "File too large");
    }
    int16_t r = OpenTarget(s);
    if (r != 0) return r;
    s.NamesWritten.insert(f.FileName);
    NameFile(s);
    f.Figures.Size = f.FileSize;
    s.Events.FileSized(f.FileSize, LineSpeed());
    return 0;
}

int16_t WriteReceivedData(ReceiverSession& s, int32_t& position) {
    if (s.Codec.Stop.Take()) {
        s.Events.Status(s.Codec.Stop.Why(), false);
        NoteFailure(s, s.Codec.Stop.Why());
        SendCancel();
        return ERROR;
    }
    uint16_t count = static_cast<uint16_t>(s.Codec.RxCount);
    // Positions are signed 32-bit numbers: data past 2 GiB - 1 has no position to go to.
    if (static_cast<int64_t>(position) + count > INT32_MAX) {
        s.Events.Status("File too large", true);
        NoteFailure(s, "File too large",
                    "its data goes past 2 GiB - 1 bytes, the most a position can say");
        return ERROR;
    }
    if (!WriteBlock(s.File.RxFile, s.RxDataBuffer, count)) {
        std::string problem = LastFileProblem();
        s.Events.Status("Disk write error", true);
        NoteFailure(s, problem == "disk full" ? "Disk full" : "Disk write error",
                    "cannot write it: " +
                        (problem.empty() ? std::string("the system gave no reason") : problem));
        return ERROR;
    }
    position += count;
    return 0;
}
