#include "shell/transfer_log.h"

#include <algorithm>
#include <cstdio>
#include <utility>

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

std::string Number(int64_t value) {
    return std::to_string(value);
}

std::string Times(int32_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// What a noisy line cost a file, when it cost anything: its errors, and how often its
// position went back for data to come again.
std::string ErrorsText(const FileFigures& f) {
    std::string text;
    if (f.Errors > 0) text += ", " + Times(f.Errors, "error", "errors");
    if (f.Repositions > 0)
        text += ", the position went back " + Times(f.Repositions, "time", "times");
    return text;
}

std::string CompleteText(const FileFigures& f, bool sending) {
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
    return line + ErrorsText(f);
}

// What a failed file left: on the receiving side the bytes on disk, which a sender that
// resumes can complete; on the sending side how far the data went.
std::string KeptText(const FileFigures& f, bool sending) {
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
                   ErrorsText(f.Figures) + KeptText(f.Figures, sending);
        case FileEnd::Skipped:
            return name + " skipped: " + f.Reason;
        case FileEnd::AlreadyThere:
            return name + " already there, nothing " + (sending ? "sent" : "received");
        case FileEnd::Running:
            return name + " not finished";
        case FileEnd::Complete:
            break;
    }
    return name + CompleteText(f.Figures, sending);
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
    f.Figures.StartMs = platform::Now();
    Transfers.Files.push_back(f);
}

void LogFileSize(int32_t size) {
    if (HasRunningFile()) Transfers.Files.back().Figures.Size = size;
}

void LogPosition(int32_t position) {
    if (!HasRunningFile()) return;
    FileFigures& f = Transfers.Files.back().Figures;
    if (f.StartPosition < 0) {
        // Shown before the session said where its data began: taken as that place.
        f.StartPosition = position;
        f.StartMs = platform::Now();
    }
    f.Position = position;
}

void LogDataStart(int32_t position) {
    if (!HasRunningFile()) return;
    FileFigures& f = Transfers.Files.back().Figures;
    f.StartPosition = position;
    f.Position = position;
    f.StartMs = platform::Now();
}

void LogStatus(const std::string& text) {
    Transfers.LastStatus = TrimmedBlanks(text);
}

void NoteFileEnd(const FileResult& result) {
    if (!HasRunningFile()) {
        if (result.End == FileEnd::Complete) return;
        Transfers.Files.push_back(FileRecord{});
    }
    FileRecord& f = Transfers.Files.back();
    f.End = result.End;
    f.Figures = result.Figures;
    if (result.End == FileEnd::Failed || result.End == FileEnd::Skipped) f.Reason = result.Reason;
}

void NoteSessionFailure(const std::string& reason) {
    if (Transfers.SessionReason.empty()) Transfers.SessionReason = reason;
}

void NoteRunEnded(const std::string& reason) {
    if (HasRunningFile()) {
        FileRecord& f = Transfers.Files.back();
        f.Figures.EndMs = platform::Now();
        NoteFileEnd({FileEnd::Failed, reason, f.Figures, ""});
    } else {
        NoteSessionFailure(reason);
    }
}

// The files after these many are counted by outcome, not listed: a sender that offers a
// thousand refused names must not make a closing line of a megabyte.
constexpr size_t LISTED_FILES = 30;

std::string CountedRest(size_t from) {
    int32_t counts[5] = {};
    for (size_t i = from; i < Transfers.Files.size(); ++i)
        ++counts[static_cast<int>(Transfers.Files[i].End)];
    const std::pair<FileEnd, const char*> words[] = {{FileEnd::Complete, "complete"},
                                                     {FileEnd::AlreadyThere, "already there"},
                                                     {FileEnd::Skipped, "skipped"},
                                                     {FileEnd::Failed, "failed"},
                                                     {FileEnd::Running, "not finished"}};
    std::string text = "and " + std::to_string(Transfers.Files.size() - from) + " more:";
    bool first = true;
    for (const auto& [end, word] : words) {
        int32_t n = counts[static_cast<int>(end)];
        if (n == 0) continue;
        text += std::string(first ? " " : ", ") + std::to_string(n) + " " + word;
        first = false;
    }
    return text;
}

std::string TransferSummary(bool sending) {
    std::string text;
    const size_t listed = std::min(Transfers.Files.size(), LISTED_FILES);
    for (size_t i = 0; i < listed; ++i) {
        if (!text.empty()) text += "; ";
        text += FileText(Transfers.Files[i], sending);
    }
    if (Transfers.Files.size() > listed) text += "; " + CountedRest(listed);
    if (!text.empty() && !Transfers.SessionReason.empty())
        text += "; then " + Transfers.SessionReason;
    return text;
}
