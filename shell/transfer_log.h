// What a run did, file by file, kept for the one summary line that stays in the terminal (and
// ends the plain log) after the window has closed. It listens to the sessions' events (see
// session_view.h): the names, sizes and positions they report while a file runs, and each
// file's end with the figures the session worked out itself.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zmodem/transfer_events.h"

struct FileRecord {
    std::string Name;  // as shown (code page 437 cells), empty when none was shown
    FileFigures Figures;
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
// A file was named: a new record, unless it is the one running (a name shown again). A
// record still running under another name is taken as failed.
void LogFileName(const std::string& shownName);
void LogFileSize(int32_t size);
// The data of the file named last begins here in this run.
void LogDataStart(int32_t position);
void LogPosition(int32_t position);
void LogStatus(const std::string& text);
// The file named last has ended, as the session says (with no file named yet, a failure is
// recorded as a file without a name).
void NoteFileEnd(const FileResult& result);
// The session failed outside any file (no peer, a dead handshake); the first reason stays.
void NoteSessionFailure(const std::string& reason);
// The run was ended from outside (Ctrl-C, a signal): the file under way fails for that
// reason, or the session does when none is.
void NoteRunEnded(const std::string& reason);

// What the run did, for the closing line: per file "NAME 24000 bytes, 4.4 s, 5454 chars/s",
// "; " between files; after a resume the bytes moved in this run and where it resumed; a
// file already there says so; a failed file "NAME failed: REASON" with what was kept, a
// skipped one "NAME skipped: REASON"; then a session failure. `sending` picks the words
// ("nothing sent" or "nothing received", what a receiver keeps). Empty when nothing was
// recorded.
std::string TransferSummary(bool sending);
