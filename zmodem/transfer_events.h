// What a transfer session tells the rest of the program, and what it asks it. Sessions do not
// draw and do not read the keyboard: they report events through TransferEvents, which the
// status window and the results log listen to, and ask a StopCheck whether the user wants the
// transfer stopped. Nothing flows back up: every figure an event carries is the session's own.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// How a file ended. AlreadyThere: the receiver had all of it before this run (nothing moved,
// nothing missing); Skipped: passed over without a whole copy arriving. Running: not ended yet.
enum class FileEnd { Running, Complete, AlreadyThere, Skipped, Failed };

// One file's figures in this run.
struct FileFigures {
    int32_t Size = -1;               // the length announced (-1: none known)
    int32_t StartPosition = -1;      // where this run's data began (-1: no data phase)
    int32_t Position = 0;            // the last position reached: bytes sent, or on disk
    int64_t StartMs = 0, EndMs = 0;  // the data phase's start (or the offer's) and the end
    int32_t Errors = 0;              // errors the file took (damaged frames, refused data)
    int32_t Repositions = 0;         // times its position went back for data to come again
};

// Bytes moved in this run (0 without a data phase).
int32_t BytesMoved(const FileFigures& f);
// The seconds a closing line shows, in tenths (at least 1): the rate is worked out from this
// very figure, so that bytes over seconds gives the rate a reader sees.
int64_t ShownTenths(const FileFigures& f);
// Characters per second: BytesMoved over ShownTenths (0 without a data phase).
int32_t RateOf(const FileFigures& f);

// A file that ended, as the session saw it.
struct FileResult {
    FileEnd End = FileEnd::Failed;
    // Why it failed or was skipped, in words for the closing line; empty when it did not.
    std::string Reason;
    FileFigures Figures;
    // The same in the status line's few words ("Carrier lost"); empty when nothing failed.
    std::string Why;
};

// The events of a session, in the order they happen. Each defaults to doing nothing.
struct TransferEvents {
    // Lines that take the window's place for a moment (a port that would not open).
    std::function<void(const std::vector<std::string>& lines)> Notice =
        [](const std::vector<std::string>&) {};
    // A file is named (offered, or found to send), and its length is known; lineSpeed is the
    // bit rate the line really runs at, for the time estimate.
    std::function<void(const std::string& name)> FileNamed = [](const std::string&) {};
    std::function<void(int32_t size, int32_t lineSpeed)> FileSized = [](int32_t, int32_t) {};
    // The block check of the frames coming in, or of those going out.
    std::function<void(bool crc32)> BlockCheck = [](bool) {};
    // The data of the file named last begins at this position in this run.
    std::function<void(int32_t position)> DataStarted = [](int32_t) {};
    // The file's position: bytes sent, or on disk.
    std::function<void(int32_t position)> Position = [](int32_t) {};
    // Errors in the exchange under way, counted from its start.
    std::function<void(uint16_t count)> Errors = [](uint16_t) {};
    // The last frame type or result code read.
    std::function<void(int16_t code)> Frame = [](int16_t) {};
    // A few words for the status line. With coverLine the words cover the whole previous
    // message; without it, as designed, a short message leaves the tail of a longer one.
    std::function<void(const std::string& text, bool coverLine)> Status = [](const std::string&,
                                                                             bool) {};
    // The file named last has ended.
    std::function<void(const FileResult& result)> FileEnded = [](const FileResult&) {};
    // The session failed outside any file (no peer, a dead handshake).
    std::function<void(const std::string& reason)> SessionFailed = [](const std::string&) {};
};

// Whether the user asked to stop the transfer (Escape). Asked between reads and blocks.
struct StopCheck {
    // True when a stop was asked for; the request is taken (other keys are dropped).
    std::function<bool()> Take = [] { return false; };
    // True when a stop request is waiting, which is left where it is.
    std::function<bool()> Waiting = [] { return false; };
    // The status line's words for the stop asked for.
    std::function<std::string()> Why = [] { return std::string("Aborted from keyboard"); };
};

// What a session is given by the program that runs it.
struct SessionHooks {
    TransferEvents Events;
    StopCheck Stop;
};
