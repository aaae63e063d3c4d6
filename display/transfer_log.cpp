#include "display/transfer_log.h"

#include <cstdio>

#include "platform/machine/clock.h"

TransferLog Transfers;

namespace {

std::string TrimmedBlanks(const std::string& text) {
    size_t last = text.find_last_not_of(' ');
    size_t first = text.find_first_not_of(' ');
    return last == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

bool HasRunningFile() {
    return !Transfers.Files.empty() && Transfers.Files.back().End == FileEnd::Running;
}

int32_t BytesMoved(const FileRecord& f) {
    if (f.StartPosition < 0) return 0;
    int32_t moved = f.Position - f.StartPosition;
    return moved < 0 ? 0 : moved;
}

// The seconds the summary shows, in tenths: the rate is worked out from this very figure,
// so that bytes over seconds gives the rate a reader sees.
int64_t ShownTenths(const FileRecord& f) {
    int64_t tenths = (f.EndMs - f.StartMs + 50) / 100;
    return tenths < 1 ? 1 : tenths;
}

int32_t RateOf(const FileRecord& f) {
    if (f.StartPosition < 0) return 0;
    return static_cast<int32_t>(static_cast<int64_t>(BytesMoved(f)) * 10 / ShownTenths(f));
}

std::string Number(int64_t value) {
    return std::to_string(value);
}

std::string CompleteText(const FileRecord& f, bool sending) {
    int32_t moved = BytesMoved(f);
    if (moved == 0 && f.Size > 0 && f.Position >= f.Size)
        return " already there, nothing " + std::string(sending ? "sent" : "received");
    int64_t tenths = ShownTenths(f);
    char text[96];
    std::snprintf(text, sizeof text, " %ld bytes, %ld.%ld s, %ld chars/s", static_cast<long>(moved),
                  static_cast<long>(tenths / 10), static_cast<long>(tenths % 10),
                  static_cast<long>(RateOf(f)));
    std::string line = text;
    if (f.StartPosition > 0)
        line +=
            ", resumed at byte " + Number(f.StartPosition) + " (" + Number(f.Position) + " in all)";
    return line;
}

// What a failed file left: on the receiving side the bytes on disk, which a sender that
// resumes can complete; on the sending side how far the data went.
std::string KeptText(const FileRecord& f, bool sending) {
    if (f.StartPosition < 0) return "";
    std::string of = f.Size >= 0 ? " of " + Number(f.Size) : "";
    if (sending) return "; stopped at byte " + Number(f.Position) + of;
    return "; " + Number(f.Position) + of + " bytes kept, a resuming sender (sz -r) can finish it";
}

std::string FileText(const FileRecord& f, bool sending) {
    std::string name = f.Name.empty() ? std::string("(no file)") : f.Name;
    switch (f.End) {
        case FileEnd::Failed:
            return name + " failed: " + (f.Reason.empty() ? "no reason known" : f.Reason) +
                   KeptText(f, sending);
        case FileEnd::Skipped:
            return name + " skipped: " + f.Reason;
        case FileEnd::AlreadyThere:
            return name + " already there, nothing " + (sending ? "sent" : "received");
        case FileEnd::Running:
            return name + " not finished";
        case FileEnd::Complete:
            break;
    }
    return name + CompleteText(f, sending);
}

}  // namespace

void ResetTransferLog() {
    Transfers = TransferLog{};
}

void LogFileName(const std::string& shownName) {
    if (HasRunningFile() && Transfers.Files.back().Name == shownName) return;
    if (HasRunningFile()) Transfers.Files.back().End = FileEnd::Failed;
    FileRecord f;
    f.Name = shownName;
    f.StartMs = platform::Now();
    Transfers.Files.push_back(f);
}

void LogFileSize(int32_t size) {
    if (HasRunningFile()) Transfers.Files.back().Size = size;
}

void LogPosition(int32_t position) {
    if (!HasRunningFile()) return;
    FileRecord& f = Transfers.Files.back();
    if (f.StartPosition < 0) {
        // Shown before the session said where its data began: taken as that place.
        f.StartPosition = position;
        f.StartMs = platform::Now();
    }
    f.Position = position;
}

void LogDataStart(int32_t position) {
    if (!HasRunningFile()) return;
    FileRecord& f = Transfers.Files.back();
    f.StartPosition = position;
    f.Position = position;
    f.StartMs = platform::Now();
}

void LogStatus(const std::string& text) {
    Transfers.LastStatus = TrimmedBlanks(text);
}

void NoteFileEnd(FileEnd end, const std::string& reason) {
    if (!HasRunningFile()) {
        if (end == FileEnd::Complete) return;
        FileRecord nameless;
        nameless.StartMs = platform::Now();
        Transfers.Files.push_back(nameless);
    }
    FileRecord& f = Transfers.Files.back();
    f.End = end;
    f.EndMs = platform::Now();
    if (end == FileEnd::Failed || end == FileEnd::Skipped) f.Reason = reason;
}

void NoteSessionFailure(const std::string& reason) {
    if (Transfers.SessionReason.empty()) Transfers.SessionReason = reason;
}

void NoteRunEnded(const std::string& reason) {
    if (HasRunningFile()) {
        NoteFileEnd(FileEnd::Failed, reason);
    } else {
        NoteSessionFailure(reason);
    }
}

int32_t LoggedRate() {
    return Transfers.Files.empty() ? 0 : RateOf(Transfers.Files.back());
}

std::string TransferSummary(bool sending) {
    std::string text;
    for (const FileRecord& f : Transfers.Files) {
        if (!text.empty()) text += "; ";
        text += FileText(f, sending);
    }
    if (!text.empty() && !Transfers.SessionReason.empty())
        text += "; then " + Transfers.SessionReason;
    return text;
}
