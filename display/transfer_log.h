// What the status window was told about each file of a session, kept for the one summary
// line that stays in the terminal (and ends the plain log) after the window has closed.
// The field operations feed it; the sessions say when a file's data began, when it ended,
// how, and why.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// How a file ended. AlreadyThere: the receiver had all of it before this run (nothing
// moved, nothing missing); Skipped: passed over without a whole copy arriving.
enum class FileEnd { Running, Complete, AlreadyThere, Skipped, Failed };

struct FileRecord {
    std::string Name;                // as shown (code page 437 cells), empty when none was shown
    int32_t Size = -1;               // the length shown (-1: none)
    int32_t StartPosition = -1;      // where this run's data began (-1: no data phase)
    int32_t Position = 0;            // the last position shown: bytes sent, or on disk
    int64_t StartMs = 0, EndMs = 0;  // the data phase's start (or the name's) and the end
    FileEnd End = FileEnd::Running;
    std::string Reason;  // why it failed or was skipped, in words for the closing line
};

struct TransferLog {
    std::vector<FileRecord> Files;
    std::string LastStatus;     // without its blanks
    std::string SessionReason;  // why the session failed outside any file (empty: it did not)
};

extern TransferLog Transfers;

void ResetTransferLog();
// Fed by the status window's field operations.
void LogFileName(const std::string& shownName);
void LogFileSize(int32_t size);
void LogPosition(int32_t position);
void LogStatus(const std::string& text);
// The sessions: the data of the file shown last begins here in this run (its clock for
// the rate starts now).
void LogDataStart(int32_t position);
// The sessions: the file shown last has ended; `reason` says why it failed or was skipped
// (a failure with no file shown yet is recorded as a file without a name).
void NoteFileEnd(FileEnd end, const std::string& reason = "");
// The sessions: the session failed outside any file (no peer, a dead handshake).
void NoteSessionFailure(const std::string& reason);
// The run was ended from outside (Ctrl-C, a signal): the file under way fails for that
// reason, or the session does when none is.
void NoteRunEnded(const std::string& reason);
// Characters per second of the file that ended last: its bytes moved in this run over its
// seconds in tenths, as the summary shows both (0 with no data phase).
int32_t LoggedRate();

// What the run did, for the closing line: per file "NAME 24000 bytes, 4.4 s, 5454 chars/s",
// "; " between files; after a resume the bytes moved in this run and where it resumed; a
// file already there says so; a failed file "NAME failed: REASON" with what was kept, a
// skipped one "NAME skipped: REASON"; then a session failure. `sending` picks the words
// ("nothing sent" or "nothing received", what a receiver keeps). Empty when nothing was
// recorded.
std::string TransferSummary(bool sending);
