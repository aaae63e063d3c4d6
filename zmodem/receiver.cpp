// The receiving side: announces itself, takes each offered file into the receive directory
// (new, continued after an interruption, or skipped when already there), and answers the
// sender's ZFIN.
#include "zmodem/receiver.h"

#include <algorithm>
#include <cstring>

#include "display/status_window.h"
#include "files/file_access.h"
#include "platform/clock.h"
#include "platform/console.h"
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
    bool FileDated = false;       // the information block carried a date
};
ReceiverState Receiver;

// Handshake outcomes that keep it going rather than end it.
constexpr int16_t WAIT_AGAIN = 0x200;
constexpr int16_t NEW_ATTEMPT = 0x201;

constexpr uint8_t RECEIVER_CAPABILITIES = CANFDX | CANOVIO | CANBRK | CANFC32;
constexpr int16_t RECEIVER_TIMEOUT = 100;
constexpr int16_t DATA_ATTEMPTS = 10;
constexpr size_t MAX_NAME = 255;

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
            StoreHeaderPosition(FreeDiskSpace());
            SendAnswer(ZACK);
            return WAIT_AGAIN;
        case ZCOMMAND:
            return RefuseCommand();
        case ZCOMPL:
        case ZFIN:
            return ZCOMPL;
        case ZCAN:
        case NO_CARRIER:
            return h;
        default:
            if (attemptsLeft == 0) {
                ShowStatus(Padded("Timeout", 7));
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
    while (i < MAX_NAME && info[i] != 0)
        name.push_back(UpperAscii(info[i++]));
    ++i;
    size_t cut = name.find_last_of(":\\/");
    Protocol.FileName = cut == std::string::npos ? name : name.substr(cut + 1);
    uint32_t size = 0;
    while (i < BUFFER_LENGTH && info[i] != ' ' && info[i] != 0)
        size = size * 10 + (info[i++] - 48u);
    Protocol.FileSize = static_cast<int32_t>(size);
    ++i;
    std::string octal;
    uint32_t seconds = 0;
    while (i < BUFFER_LENGTH && info[i] >= '0' && info[i] <= '7') {
        seconds = seconds * 8 + (info[i] - '0');
        octal.push_back(static_cast<char>(info[i++]));
    }
    Protocol.FileTime = OctalToDosTime(octal);
    // No date (or 1970, which packs as 2098): the file keeps the time it was written.
    Receiver.FileDated = seconds != 0;
}

// An entry the directory search does not list (a hidden file) may still exist; it is
// never emptied by a create.
bool ExistsUnlisted(const std::string& path) {
    DosFileHandle probe;
    if (!OpenForRead(probe, path)) return false;
    CloseFile(probe);
    return true;
}

int16_t SkipComplete() {
    ShowFileName(Protocol.FileName);
    ShowStatus(Padded("File is already complete", 50));
    return ZSKIP;
}

int16_t ResumeExisting(const std::string& path, int32_t existingLength) {
    Protocol.ResumeOffset = existingLength;
    if (!OpenForRead(Protocol.RxFile, path)) {
        ShowStatus("Error opening " + Protocol.FileName);
        return ERROR;
    }
    if (!SeekFile(Protocol.RxFile, existingLength)) {
        ShowStatus(Padded("Error positioning file", 48));
        return ERROR;
    }
    ShowStatus(Padded("Resume Transfer .", 40));
    return 0;
}

// Opens the target: create a new file, continue a shorter one, or skip (result ZSKIP).
int16_t OpenTarget() {
    const std::string path = Protocol.ReceivePath + Protocol.FileName;
    std::string found;
    int32_t existingLength = 0;
    uint32_t existingTime = 0;
    if (FindFile(path, found, existingLength, existingTime)) {
        if (Protocol.FileOption == ZCRESUM && Protocol.FileSize > existingLength) {
            return ResumeExisting(path, existingLength);
        }
        return SkipComplete();
    }
    if (ExistsUnlisted(path)) return SkipComplete();
    Protocol.ResumeOffset = 0;
    if (!CreateFile(Protocol.RxFile, path)) {
        ShowStatus("Unable to create " + Protocol.FileName);
        return ERROR;
    }
    return 0;
}

// ---- data phase ----

enum class FileStep { Ask, Header, Data, Done };

struct FileProgress {
    int32_t Position = 0;  // bytes of the file on disk
    int16_t AttemptsLeft = DATA_ATTEMPTS;
    int16_t Result = ERROR;
    bool Asked = false;        // a ZRPOS went out for this file
    bool Draining = false;     // a repeated ZRPOS went out and its ZDATA has not come yet
    int64_t DrainUntilMs = 0;  // when to stop waiting for it
};

FileStep Finish(FileProgress& f, int16_t result) {
    f.Result = result;
    return FileStep::Done;
}

// One failed attempt; false when none is left.
bool SpendAttempt(FileProgress& f) {
    return --f.AttemptsLeft >= 0;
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
    return FileStep::Header;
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
    int16_t h = ReceiveHeader(Protocol.RxHeader);
    ShowLastFrame(h);
    bool here = Protocol.RxPosition == f.Position;
    switch (h) {
        case ZDATA:
            if (here) {
                f.Draining = false;
                return FileStep::Data;
            }
            if (StaleAfterRequest(f)) return FileStep::Header;
            f.AttemptsLeft--;
            CountError();
            if (f.AttemptsLeft < 0) return Finish(f, ERROR);
            ShowStatus("Bad position");
            SendAttention(Protocol.Attention);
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
            if (h == ERROR) SendAttention(Protocol.Attention);
            return FileStep::Ask;
        case ZFILE:
            ShowLastFrame(ReceiveData(Protocol.RxDataBuffer, BUFFER_LENGTH));
            return FileStep::Ask;
        default:
            return Finish(f, ERROR);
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
    int16_t d = ReceiveData(Protocol.RxDataBuffer, BUFFER_LENGTH);
    ShowLastFrame(d);
    switch (d) {
        case ZCAN:
        case NO_CARRIER:
            return Finish(f, ERROR);
        case ERROR:
            f.AttemptsLeft--;
            CountError();
            if (f.AttemptsLeft < 0) return Finish(f, ERROR);
            SendAttention(Protocol.Attention);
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

// Stamps and closes the file just handled and shows its rate.
void CloseReceivedFile(int16_t r) {
    Protocol.TransferRate =
        TransferRateSince(Protocol.FileSize, Protocol.StartTime, Receiver.DataPhaseBegan);
    ShowLastFrame(r);
    if (Receiver.FileDated) SetFileTime(Protocol.RxFile, Protocol.FileTime);
    CloseFile(Protocol.RxFile);
    ShowStatus(TransferRateText(Protocol.TransferRate, 37));
}

}  // namespace

bool ReceiveSession(const std::string& path, uint16_t port, int32_t baud) {
    const std::string receivePath = path.substr(0, 255);
    Protocol.BaudRate = baud;
    OpenStatusWindow(SESSION_WINDOW_TITLE);
    ShowStatus(Padded("Initializing Remote ...", 50));
    if (!OpenPort(static_cast<int16_t>(port), baud)) {
        platform::ClearWindow();
        platform::WriteLine("Unable to open:");
        platform::WriteLine("Port: " + std::to_string(port));
        platform::WriteLine("Baud: " + std::to_string(baud));
        platform::DelayMs(2000);
        CloseStatusWindow();
        return false;
    }
    Protocol.ReceivePath = receivePath;
    if (!receivePath.empty() && receivePath.back() != '\\') Protocol.ReceivePath += '\\';
    Protocol.RxTimeout = RECEIVER_TIMEOUT;
    Protocol.ReceiverInitType = ZRINIT;
    int16_t r = ReceiverHandshake();
    bool finished = r == ZCOMPL || (r == ZFILE && ReceiveFiles() == 0);
    if (!finished) {
        PurgeOutput();
        ShowStatus(Padded("Sending CAN", 46));
        SendCancel();
    }
    ShowStatus(Padded("Restoring async params", 46));
    ClosePort();
    CloseStatusWindow();
    return finished;
}

int16_t ReceiverHandshake() {
    std::memset(Protocol.Attention, 0, sizeof Protocol.Attention);
    Protocol.ErrorCount = 0;
    int16_t attemptsLeft = 10;
    for (;;) {
        if (!CarrierPresent()) {
            ShowStatus(Padded("Lost carrier", 37));
            return ERROR;
        }
        Announce();
        int16_t r = WAIT_AGAIN;
        while (r == WAIT_AGAIN) {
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
    FileStep step = FileStep::Ask;
    while (step != FileStep::Done)
        step = RunFileStep(step, f);
    return f.Result;
}

int16_t ProcessFileInfo() {
    ClearStaleInfo();
    ParseFileInfo();
    if (NameRefused(Protocol.FileName)) {
        ShowStatus("Unable to create " + Protocol.FileName);
        return ERROR;
    }
    int16_t r = OpenTarget();
    if (r != 0) return r;
    ShowFileName(Protocol.FileName);
    ShowFileSize(Protocol.FileSize);
    ShowTransferTimeAndSpeed(Protocol.FileSize, LineSpeed());
    return 0;
}

int16_t WriteReceivedData(int32_t& position) {
    if (EscapePressed()) {
        ShowStatus("Aborted from keyboard");
        SendCancel();
        return ERROR;
    }
    uint16_t count = static_cast<uint16_t>(Protocol.RxCount);
    if (!WriteBlock(Protocol.RxFile, Protocol.RxDataBuffer, count)) {
        ShowStatus(Padded("Disk write error", 46));
        return ERROR;
    }
    position += count;
    return 0;
}
