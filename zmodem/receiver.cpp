// The receiving side: announces itself, takes each offered file into the receive directory
// (new, continued after an interruption, or skipped when already there), and answers the
// sender's ZFIN. One idea, one file: its steps share the receiving file's progress (where the
// data stands, what was asked for, what a repeat may mean), which would otherwise have to be
// passed between files.
#include "zmodem/receiver.h"

#include <algorithm>
#include <cstring>

#include "display/status_window.h"
#include "display/transfer_log.h"
#include "files/file_access.h"
#include "platform/console/console.h"
#include "platform/machine/clock.h"
#include "serial/link.h"
#include "zmodem/headers.h"
#include "zmodem/link_coding.h"
#include "zmodem/protocol.h"
#include "zmodem/session_common.h"
#include "zmodem/subpackets.h"

namespace {

// What the receiver knows about the current file beyond the shared protocol record.
struct ReceiverState {
    bool DataPhaseBegan = false;  // ReceiveFile asked for data for this file
    bool FileDated = false;       // the information block carried a date DOS can hold
    bool LengthRefused = false;   // the announced length is negative or 2^31 or more
};
ReceiverState Receiver;

// A file of this session was skipped without a whole copy of it being here (refused, or a
// shorter file not resumed): the session may end well, but the run did not.
bool FileMissed = false;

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

void SendAnswer(uint8_t type) {
    SendHexHeader(type, Protocol.TxHeader);
}

// ---- handshake ----

void Announce() {
    StoreHeaderPosition(0);
    Protocol.TxHeader[ZF0] = RECEIVER_CAPABILITIES;  // buffer length 0: a continuous stream
    SendAnswer(Protocol.ReceiverInitType);
    if (Protocol.ReceiverInitType == ZSKIP) Protocol.ReceiverInitType = ZRINIT;
}

int16_t TakeFileOffer() {
    Protocol.FileOption = Protocol.RxHeader[ZF0];
    Protocol.ReceiverInitType = ZRINIT;
    int16_t d = ReceiveData(Protocol.RxDataBuffer, BUFFER_LENGTH);
    ShowLastFrame(d);
    if (d == FRAME_END_CRCW) return ZFILE;
    SendAnswer(ZNAK);
    return WAIT_AGAIN;
}

int16_t TakeAttention() {
    int16_t d = ReceiveData(Protocol.Attention, BUFFER_LENGTH);
    ShowLastFrame(d);
    if (d == FRAME_END_CRCW) {
        SendAnswer(ZACK);
    } else {
        // A damaged string must never be played back at the sender.
        std::memset(Protocol.Attention, 0, sizeof Protocol.Attention);
        SendAnswer(ZNAK);
    }
    return WAIT_AGAIN;
}

// A command is read but never executed; the sender is told it completed until it finishes.
int16_t RefuseCommand() {
    int16_t d = ReceiveData(Protocol.RxDataBuffer, BUFFER_LENGTH);
    ShowLastFrame(d);
    if (d != FRAME_END_CRCW) {
        SendAnswer(ZNAK);
        return WAIT_AGAIN;
    }
    StoreHeaderPosition(0);
    for (int sent = 1;; ++sent) {
        SendAnswer(ZCOMPL);
        if (sent > 10) break;
        if (ReceiveHeader(Protocol.RxHeader) == ZFIN) break;
    }
    AnswerFinish();
    return ZCOMPL;
}

int16_t HandshakeAnswer(int16_t h, int16_t& attemptsLeft) {
    switch (h) {
        case ZFILE:
            return TakeFileOffer();
        case ZSINIT:
            return TakeAttention();
        case ZFREECNT:
            StoreHeaderPosition(FreeDiskSpace(Protocol.ReceivePath));
            SendAnswer(ZACK);
            return WAIT_AGAIN;
        case ZCOMMAND:
            return RefuseCommand();
        case ZCOMPL:
        case ZFIN:
            return ZCOMPL;
        case ZCAN:
        case NO_CARRIER:
            NoteSessionFailure(h == ZCAN ? "cancelled by the other side" : "carrier lost");
            return h;
        default:
            if (attemptsLeft == 0) {
                ShowStatus(Padded("Timeout", 7));
                NoteSessionFailure(SilenceDetail("sender"));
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

// Only a plain name may be created inside the receive directory: no drive or directory
// part survives, and nothing that names the directory itself, its parent, or a pattern.
bool NameRefused(const std::string& name) {
    return name.empty() || name == "." || name == ".." ||
           name.find_first_of("*?") != std::string::npos;
}

// Bytes beyond the subpacket just received are left from earlier ones; they must not be
// read as a length or a date the sender never sent.
void ClearStaleInfo() {
    int16_t count = std::clamp<int16_t>(Protocol.RxCount, 0, BUFFER_LENGTH);
    std::memset(Protocol.RxDataBuffer + count, 0, BUFFER_LENGTH - count);
}

// Name, length and octal date from the information block into FileName, FileSize and
// FileTime; notes whether a date was given at all.
void ParseFileInfo() {
    const uint8_t* info = Protocol.RxDataBuffer;
    size_t i = 0;
    std::string name;
    // Control characters would reach a later listing or shell as they are.
    while (i < MAX_NAME && info[i] != 0) {
        uint8_t c = info[i++];
        name.push_back(c < 0x20 || c == 0x7F ? '_' : UpperAscii(c));
    }
    ++i;
    size_t cut = name.find_last_of(":\\/");
    Protocol.FileName = cut == std::string::npos ? name : name.substr(cut + 1);
    // Each character counts as its code minus 48, as ever; but a length that leaves the
    // signed 32-bit range is refused rather than wrapped to a small or negative one.
    int64_t size = 0;
    while (i < BUFFER_LENGTH && info[i] != ' ' && info[i] != 0) {
        size = size * 10 + (static_cast<int64_t>(info[i++]) - 48);
        if (size > INT32_MAX || size < INT32_MIN) Receiver.LengthRefused = true;
        if (Receiver.LengthRefused) size = 0;
    }
    if (size < 0) Receiver.LengthRefused = true;
    Protocol.FileSize = static_cast<int32_t>(size);
    ++i;
    std::string octal;
    uint64_t seconds = 0;
    while (i < BUFFER_LENGTH && info[i] >= '0' && info[i] <= '7') {
        // Held just past the last date that counts, so that no run of digits wraps.
        seconds = std::min(seconds * 8 + (info[i] - '0'), LAST_DATED_SECONDS + 1);
        octal.push_back(static_cast<char>(info[i++]));
    }
    Protocol.FileTime = OctalToDosTime(octal);
    // No date, or one a DOS date cannot hold (1970 packs as 2098): the file keeps the time
    // it was written.
    Receiver.FileDated = seconds >= FIRST_DOS_SECONDS && seconds <= LAST_DATED_SECONDS;
}

int16_t SkipComplete() {
    ShowFileName(Protocol.FileName);
    ShowStatus(Padded("File is already complete", 50));
    return ZSKIP;
}

// A file is skipped without a whole copy of it here: said why, and the run fails, though
// the session goes on with the next file.
// `detail` is the closing line's reason when the status line's words say too little.
int16_t SkipMissed(const std::string& message, const std::string& reason,
                   const std::string& detail = "") {
    ShowFileName(Protocol.FileName);
    ShowStatus(Padded(message, 50));
    NoteFailure(reason, detail);
    FileMissed = true;
    return ZSKIP;
}

int16_t ResumeExisting(const std::string& path, int32_t existingLength) {
    Protocol.ResumeOffset = existingLength;
    if (!OpenPlainFile(Protocol.RxFile, path)) {
        // Swapped for something else since it was looked at.
        return SkipMissed("Not a plain file, skipped", "Name refused");
    }
    if (!SeekFile(Protocol.RxFile, existingLength)) {
        ShowStatus(Padded("Error positioning file", 48));
        return ERROR;
    }
    ShowStatus(Padded("Resume Transfer .", 40));
    return 0;
}

// Opens the target: create a new file, continue a shorter one, or skip (result ZSKIP). The
// name came from the other side: only a regular file of that name is ever opened, never
// through a link, and a name that is anything else is refused whatever the offer asks.
int16_t OpenTarget() {
    const std::string path = Protocol.ReceivePath + Protocol.FileName;
    int32_t existingLength = 0;
    uint32_t existingTime = 0;
    if (Protocol.NamesWritten.contains(Protocol.FileName)) {
        return SkipMissed("Name already used, skipped", "Name refused",
                          "another file of this session was stored under that name (names are "
                          "upper-cased and lose their folder)");
    }
    switch (FindPlainFile(path, existingLength, existingTime)) {
        case PlainEntry::NotAFile:
            return SkipMissed("Not a plain file, skipped", "Name refused");
        case PlainEntry::RegularFile:
            if (Protocol.FileSize <= existingLength) return SkipComplete();
            if (Protocol.FileOption == ZCRESUM) return ResumeExisting(path, existingLength);
            // Most likely what an interrupted run left: not complete, and not replaced.
            return SkipMissed("Shorter file exists, no resume", "Shorter file kept",
                              "a shorter file of that name is here and the sender did not ask "
                              "to resume it (sz -r does)");
        case PlainEntry::None:
            break;
    }
    Protocol.ResumeOffset = 0;
    if (!CreateNewFile(Protocol.RxFile, path)) {
        std::string problem = LastFileProblem();
        ShowStatus("Unable to create " + Protocol.FileName + ": " + problem);
        NoteFailure("Name refused", "cannot create it: " + problem);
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
    int32_t Position = 0;  // bytes of the file on disk
    int16_t AttemptsLeft = DATA_ATTEMPTS;
    int16_t Result = ERROR;
    bool Asked = false;         // a ZRPOS went out for this file
    bool Draining = false;      // a repeated ZRPOS went out and its ZDATA has not come yet
    int64_t DrainUntilMs = 0;   // when to stop waiting for it
    bool AwaitingData = false;  // a ZRPOS went out and its ZDATA has not come yet
    int16_t QuickRepeatsLeft = QUICK_REPEATS;
    JoinGuard Join;  // against CRC-16 subpackets read as one
};

FileStep Finish(FileProgress& f, int16_t result) {
    f.Result = result;
    return FileStep::Done;
}

// One failed attempt; false when none is left.
bool SpendAttempt(FileProgress& f) {
    if (f.AttemptsLeft == 0) NoteFailure("No answer", SilenceDetail("sender"));
    return --f.AttemptsLeft >= 0;
}

FileStep FailWith(FileProgress& f, int16_t code) {
    NoteFailure(ReasonFor(code), code == ERROR ? "too many errors in a row" : "");
    return Finish(f, ERROR);
}

// Plays the sender's attention string; false (and the file failed) when Escape or a lost
// carrier stopped it.
bool PlayAttention(FileProgress& f) {
    if (SendAttention(Protocol.Attention)) return true;
    if (CarrierPresent()) {
        ShowStatus("Aborted from keyboard");
        NoteFailure("Aborted from keyboard");
        SendCancel();
    } else {
        NoteFailure(ReasonFor(NO_CARRIER));
    }
    Finish(f, ERROR);
    return false;
}

void CountError() {
    Protocol.ErrorCount++;
    ShowErrorCount(Protocol.ErrorCount);
}

// How long a repeated ZRPOS waits for its ZDATA: the time the line takes to carry what a
// sender may already have queued in its buffers and ours (about 16 KiB), at least 2 s and
// at most the receive timeout.
int64_t DrainTimeMs() {
    constexpr int64_t QUEUED_CHARACTERS = 16384;
    constexpr int64_t MIN_MS = 2000;
    int64_t maxMs = std::max<int64_t>(MIN_MS, Protocol.RxTimeout * 100LL);
    if (Protocol.BaudRate <= 0) return maxMs;
    int64_t ms = QUEUED_CHARACTERS * 10 * 1000 / Protocol.BaudRate;
    return std::clamp(ms, MIN_MS, maxMs);
}

// Asking again after an error, the sender keeps streaming until it sees the request, and
// all of that (bad subpackets, ZDATA for other positions) is stale: it is passed over
// without spending attempts or sending more ZRPOS, each of which would make the sender
// start over once more.
FileStep AskForData(FileProgress& f) {
    StoreHeaderPosition(f.Position);
    SendAnswer(ZRPOS);
    f.Draining = f.Asked;
    f.DrainUntilMs = platform::Now() + DrainTimeMs();
    f.Asked = true;
    f.AwaitingData = true;
    return FileStep::Header;
}

// Tenths of a second of silence after a ZRPOS that mean the sender did not hear it: a
// second, or the time of 64 characters on a slow line.
int16_t QuickRepeatTenths() {
    constexpr int32_t MIN_TENTHS = 10;
    constexpr int32_t CHARACTER_TENTHS = 64 * 10 * 10;  // 64 characters of 10 bits
    int32_t tenths = Protocol.BaudRate > 0 ? CHARACTER_TENTHS / Protocol.BaudRate : 0;
    return static_cast<int16_t>(std::clamp<int32_t>(tenths, MIN_TENTHS, Protocol.RxTimeout));
}

// The next header; after a ZRPOS, TIMEOUT comes after the short silence of a quick repeat.
int16_t AwaitHeader(const FileProgress& f) {
    if (!f.AwaitingData || f.QuickRepeatsLeft <= 0) return ReceiveHeader(Protocol.RxHeader);
    int16_t saved = Protocol.RxTimeout;
    Protocol.RxTimeout = QuickRepeatTenths();
    int16_t h = ReceiveHeader(Protocol.RxHeader);
    Protocol.RxTimeout = saved;
    return h;
}

bool StaleAfterRequest(const FileProgress& f) {
    return f.Draining && platform::Now() < f.DrainUntilMs;
}

// A header that was found but failed its check. A sender's stream holds no header until it
// starts over where it was asked to, so while waiting for that, a damaged one is most
// likely the awaited ZDATA itself: the wait ends and the position is asked for again.
// (Bad subpackets in the stream also end the hunt with ERROR, but with no header found.)
bool DamagedHeader(int16_t h) {
    return h == ERROR && Protocol.RxFrameKind != 0;
}

FileStep NextHeader(FileProgress& f) {
    bool quick = f.AwaitingData && f.QuickRepeatsLeft > 0;
    int16_t h = AwaitHeader(f);
    ShowLastFrame(h);
    if (h == TIMEOUT && quick) {
        f.QuickRepeatsLeft--;
        return FileStep::Ask;
    }
    bool here = Protocol.RxPosition == f.Position;
    switch (h) {
        case ZDATA:
            if (here) {
                f.Draining = false;
                StartDataFrame(f.Join);
                f.AwaitingData = false;
                f.QuickRepeatsLeft = QUICK_REPEATS;
                return FileStep::Data;
            }
            if (StaleAfterRequest(f)) return FileStep::Header;
            f.AttemptsLeft--;
            CountError();
            if (f.AttemptsLeft < 0) return FailWith(f, ERROR);
            ShowStatus("Bad position");
            if (!PlayAttention(f)) return FileStep::Done;
            return FileStep::Ask;
        case ZEOF:
            return here ? Finish(f, ZEOF) : FileStep::Header;
        case ZNAK:
        case ERROR:
            if (StaleAfterRequest(f) && !DamagedHeader(h)) return FileStep::Header;
            [[fallthrough]];
        case TIMEOUT:
            if (!SpendAttempt(f)) return Finish(f, ERROR);
            ShowCurrentByte(f.Position);
            if (h == ERROR && !PlayAttention(f)) return FileStep::Done;
            return FileStep::Ask;
        case ZFILE:
            // Answered with the position again; a sender that keeps offering instead of
            // sending data spends attempts like one that is not heard.
            ShowLastFrame(ReceiveData(Protocol.RxDataBuffer, BUFFER_LENGTH));
            return SpendAttempt(f) ? FileStep::Ask : Finish(f, ERROR);
        default:
            return FailWith(f, h);
    }
}

// Stores a good subpacket; `next` is where the data phase goes when that worked.
FileStep Store(FileProgress& f, FileStep next) {
    f.AttemptsLeft = DATA_ATTEMPTS;
    int16_t w = WriteReceivedData(f.Position);
    if (w != 0) return Finish(f, w);
    ShowCurrentByte(f.Position);
    return next;
}

FileStep StoreAndAcknowledge(FileProgress& f, FileStep next) {
    FileStep step = Store(f, next);
    if (step == FileStep::Done) return step;
    StoreHeaderPosition(f.Position);
    SendAnswer(ZACK);
    return step;
}

FileStep NextSubpacket(FileProgress& f) {
    int16_t d = ReceiveFileData(Protocol.RxDataBuffer, MAX_DATA_SUBPACKET, f.Join);
    ShowLastFrame(d);
    switch (d) {
        case ZCAN:
        case NO_CARRIER:
            return FailWith(f, d);
        case ERROR:
            f.AttemptsLeft--;
            CountError();
            if (f.AttemptsLeft < 0) return FailWith(f, ERROR);
            if (!PlayAttention(f)) return FileStep::Done;
            return FileStep::Ask;
        case TIMEOUT:
            return SpendAttempt(f) ? FileStep::Ask : Finish(f, ERROR);
        case FRAME_END_CRCW:
            return StoreAndAcknowledge(f, FileStep::Header);
        case FRAME_END_CRCQ:
            return StoreAndAcknowledge(f, FileStep::Data);
        case FRAME_END_CRCG:
            return Store(f, FileStep::Data);
        case FRAME_END_CRCE:
            return Store(f, FileStep::Header);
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
void CloseReceivedFile(int16_t r) {
    if (r != ZEOF && !CarrierPresent()) NoteFailure(ReasonFor(NO_CARRIER));
    // A skip with no reason noted is a file that is here whole already.
    bool alreadyThere = r == ZSKIP && Protocol.FailureReason.empty();
    bool failed = r != ZEOF && !alreadyThere;
    NoteFileEnd(r == ZEOF      ? FileEnd::Complete
                : alreadyThere ? FileEnd::AlreadyThere
                : r == ZSKIP   ? FileEnd::Skipped
                               : FileEnd::Failed,
                ClosingReason());
    // The bytes moved in this run over the time they took, the closing line's own figure
    // (after a resume, not the whole length over that time).
    Protocol.TransferRate = Receiver.DataPhaseBegan ? LoggedRate() : 0;
    ShowLastFrame(r);
    if (Receiver.FileDated && r == ZEOF) SetFileTime(Protocol.RxFile, Protocol.FileTime);
    CloseFile(Protocol.RxFile);
    ShowStatus(ClosingText(!failed, Protocol.TransferRate, 37));
}

}  // namespace

bool ReceiveSession(const std::string& path, uint16_t port, int32_t baud) {
    const std::string& receivePath = path;
    Protocol.BaudRate = baud;
    StartSessionClock();
    OpenStatusWindow(SESSION_WINDOW_TITLE);
    if (receivePath.size() > MAX_RECEIVE_PATH) {
        // Cut, it would name a parent directory and the files would land there.
        ShowStatus(Padded("Receive path too long", 37));
        platform::DelayMs(2000);
        CloseStatusWindow();
        return false;
    }
    ShowStatus(Padded("Initializing Remote ...", 50));
    if (!OpenPort(static_cast<int16_t>(port), baud)) {
        platform::ClearWindow();
        platform::WriteLine("Unable to open:");
        platform::WriteLine("Port: " + std::to_string(port));
        platform::WriteLine("Baud: " + std::to_string(baud));
        LogStatus("Unable to open port");  // for the summary line; the window said it above
        NoteSessionFailure("COM" + std::to_string(port) + " could not be opened");
        platform::DelayMs(2000);
        CloseStatusWindow();
        return false;
    }
    CancelPeerOnBreak(true);
    Protocol.ReceivePath = receivePath;
    if (!receivePath.empty() && receivePath.back() != '\\') Protocol.ReceivePath += '\\';
    Protocol.RxTimeout = RECEIVER_TIMEOUT;
    Protocol.ReceiverInitType = ZRINIT;
    FileMissed = false;
    Protocol.NamesWritten.clear();
    int16_t r = ReceiverHandshake();
    bool finished = r == ZCOMPL || (r == ZFILE && ReceiveFiles() == 0);
    if (!finished) {
        PurgeOutput();
        ShowStatus(Padded("Sending CAN", 46));
        SendCancel();
    }
    ShowStatus(Padded("Restoring async params", 46));
    CancelPeerOnBreak(false);
    ClosePort();
    CloseStatusWindow();
    return finished && !FileMissed;
}

int16_t ReceiverHandshake() {
    std::memset(Protocol.Attention, 0, sizeof Protocol.Attention);
    Protocol.ErrorCount = 0;
    int16_t attemptsLeft = 10;
    int16_t answersLeft = HANDSHAKE_ANSWERS;
    for (;;) {
        if (!CarrierPresent()) {
            ShowStatus(Padded("Lost carrier", 37));
            NoteSessionFailure(Protocol.HeardAnything ? "carrier lost" : "no carrier on the line");
            return ERROR;
        }
        Announce();
        int16_t r = WAIT_AGAIN;
        while (r == WAIT_AGAIN) {
            if (--answersLeft < 0) {
                ShowStatus(Padded("Sender never gets on", 37));
                NoteSessionFailure("the sender never got on with a file");
                return ERROR;
            }
            int16_t h = ReceiveHeader(Protocol.RxHeader);
            ShowLastFrame(h);
            r = HandshakeAnswer(h, attemptsLeft);
        }
        if (r != NEW_ATTEMPT) return r;
    }
}

int16_t ReceiveFiles() {
    ShowStatus(Padded("Receiving...", 34));
    for (;;) {
        if (!CarrierPresent()) return ERROR;
        int16_t r = ReceiveFile();
        CloseReceivedFile(r);
        if (r != ZEOF && r != ZSKIP) return r;
        int16_t h = ReceiverHandshake();
        ShowLastFrame(h);
        if (h == ZCOMPL) {
            AnswerFinish();
            return 0;
        }
        if (h != ZFILE) return ERROR;
    }
}

void AnswerFinish() {
    StoreHeaderPosition(Protocol.RxPosition);
    PurgeInput();
    for (int attempt = 0; attempt < 4; ++attempt) {
        SendAnswer(ZFIN);
        int16_t c = ReadByteTimed(20);
        if (c == TIMEOUT || c == NO_CARRIER) return;
        if (c == OVER_AND_OUT) {
            ReadByteTimed(10);
            PurgeInput();
            return;
        }
        PurgeInput();
    }
}

int16_t ReceiveFile() {
    Protocol.ErrorCount = 0;
    Protocol.FailureReason.clear();
    Protocol.FailureDetail.clear();
    Receiver = ReceiverState{};
    int16_t r = ProcessFileInfo();
    if (r != 0) {
        if (r == ZSKIP) Protocol.ReceiverInitType = ZSKIP;
        return r;
    }
    FileProgress f;
    f.Position = Protocol.ResumeOffset;
    Protocol.StartTime = SecondsOfDay();
    Protocol.TransferRate = 0;
    Receiver.DataPhaseBegan = true;
    LogDataStart(f.Position);
    FileStep step = FileStep::Ask;
    while (step != FileStep::Done)
        step = RunFileStep(step, f);
    return f.Result;
}

int16_t ProcessFileInfo() {
    ClearStaleInfo();
    ParseFileInfo();
    // One such name ends only its own file: the rest of the batch is still wanted.
    if (NameRefused(Protocol.FileName)) {
        return SkipMissed("Name refused, skipped", "Name refused",
                          "a name with * or ?, or no name at all, is not stored");
    }
    if (Receiver.LengthRefused) {
        return SkipMissed(
            Protocol.FileSize < 0 ? "Bad file length, skipped" : "File too large, skipped",
            "File too large");
    }
    int16_t r = OpenTarget();
    if (r != 0) return r;
    Protocol.NamesWritten.insert(Protocol.FileName);
    ShowFileName(Protocol.FileName);
    ShowFileSize(Protocol.FileSize);
    ShowTransferTimeAndSpeed(Protocol.FileSize, LineSpeed());
    return 0;
}

int16_t WriteReceivedData(int32_t& position) {
    if (EscapePressed()) {
        ShowStatus("Aborted from keyboard");
        NoteFailure("Aborted from keyboard");
        SendCancel();
        return ERROR;
    }
    uint16_t count = static_cast<uint16_t>(Protocol.RxCount);
    if (!WriteBlock(Protocol.RxFile, Protocol.RxDataBuffer, count)) {
        ShowStatus(Padded("Disk write error", 46));
        NoteFailure("Disk full", "cannot write it: " + LastFileProblem());
        return ERROR;
    }
    position += count;
    return 0;
}
