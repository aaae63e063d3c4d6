// What the status window was told about each file of a session, kept for the one summary
// line that stays in the terminal (and ends the plain log) after the window has closed.
// The field operations feed it; the sessions say when a file has ended and how.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class FileEnd { Running, Complete, Skipped, Failed };

struct FileRecord {
    std::string Name;            // as shown (code page 437 cells), empty when none was shown
    int32_t FirstPosition = -1;  // the first position shown in this run (-1: none)
    int32_t Position = 0;        // the last one
    int64_t StartMs = 0, EndMs = 0;
    FileEnd End = FileEnd::Running;
    std::string Reason;  // the status text shown last before a failure or a skip
};

struct TransferLog {
    std::vector<FileRecord> Files;
    std::string LastStatus;  // without its trailing blanks
};

extern TransferLog Transfers;

void ResetTransferLog();
// Fed by the status window's field operations.
void LogFileName(const std::string& shownName);
void LogPosition(int32_t position);
void LogStatus(const std::string& text);
// The sessions: the file shown last has ended (a failure with no file shown yet is
// recorded as a file without a name).
void NoteFileEnd(FileEnd end);
// "NAME 24000 bytes, 4.2 s, 5714 chars/s" per file, "; " between files; a failed file gives
// "NAME failed: REASON", a skipped one "NAME skipped: REASON". Empty when no file was
// recorded.
std::string TransferSummary();
