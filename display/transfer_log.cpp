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

std::string FileText(const FileRecord& f) {
    std::string name = f.Name.empty() ? std::string("(no file)") : f.Name;
    switch (f.End) {
        case FileEnd::Failed:
            return name + " failed: " + (f.Reason.empty() ? "no reason shown" : f.Reason);
        case FileEnd::Skipped:
            return name + " skipped: " + f.Reason;
        case FileEnd::Running:
            return name + " not finished";
        case FileEnd::Complete:
            break;
    }
    int64_t ms = f.EndMs - f.StartMs;
    if (ms < 1) ms = 1;
    int32_t moved = f.FirstPosition >= 0 ? f.Position - f.FirstPosition : f.Position;
    if (moved < 0) moved = 0;
    char text[96];
    std::snprintf(text, sizeof text, " %ld bytes, %.1f s, %ld chars/s",
                  static_cast<long>(f.Position), static_cast<double>(ms) / 1000.0,
                  static_cast<long>(static_cast<int64_t>(moved) * 1000 / ms));
    return name + text;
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

void LogPosition(int32_t position) {
    if (!HasRunningFile()) return;
    FileRecord& f = Transfers.Files.back();
    if (f.FirstPosition < 0) f.FirstPosition = position;
    f.Position = position;
}

void LogStatus(const std::string& text) {
    Transfers.LastStatus = TrimmedBlanks(text);
}

void NoteFileEnd(FileEnd end) {
    if (!HasRunningFile()) {
        if (end == FileEnd::Complete) return;
        FileRecord nameless;
        nameless.StartMs = platform::Now();
        Transfers.Files.push_back(nameless);
    }
    FileRecord& f = Transfers.Files.back();
    f.End = end;
    f.EndMs = platform::Now();
    if (end != FileEnd::Complete) f.Reason = Transfers.LastStatus;
}

std::string TransferSummary() {
    std::string text;
    for (const FileRecord& f : Transfers.Files) {
        if (!text.empty()) text += "; ";
        text += FileText(f);
    }
    return text;
}
