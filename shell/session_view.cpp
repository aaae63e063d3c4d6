#include "shell/session_view.h"

#include <csignal>

#include "display/abort_key.h"
#include "display/status_window.h"
#include "platform/console/console.h"
#include "platform/host/process.h"
#include "shell/transfer_log.h"

SessionHooks WindowAndLogHooks() {
    SessionHooks hooks;
    TransferEvents& e = hooks.Events;
    e.Notice = [](const std::vector<std::string>& lines) {
        platform::ClearWindow();
        for (const std::string& line : lines)
            platform::WriteLine(line);
    };
    e.FileNamed = [](const std::string& name) {
        LogFileName(NameForScreen(name, name.size()));
        ShowFileName(name);
    };
    e.FileSized = [](int32_t size, int32_t lineSpeed) {
        LogFileSize(size);
        ShowFileSize(size);
        ShowTransferTimeAndSpeed(size, lineSpeed);
    };
    e.BlockCheck = [](bool crc32) { ShowBlockCheck(crc32); };
    e.DataStarted = [](int32_t position) { LogDataStart(position); };
    e.Position = [](int32_t position) {
        LogPosition(position);
        ShowCurrentByte(position);
    };
    e.Errors = [](uint16_t count) { ShowErrorCount(count); };
    e.Frame = [](int16_t code) { ShowLastFrame(code); };
    e.Status = [](const std::string& text, bool coverLine) {
        LogStatus(text);
        ShowStatus(coverLine ? Padded(text, MAX_STATUS_LENGTH) : text);
    };
    e.FileEnded = [](const FileResult& result) { NoteFileEnd(result); };
    e.SessionFailed = [](const std::string& reason) { NoteSessionFailure(reason); };
    hooks.Stop.Take = [] { return platform::BreakRequested() || TakeAbortKey(); };
    hooks.Stop.Waiting = [] { return platform::BreakRequested() || AbortKeyWaiting(); };
    hooks.Stop.Why = [] {
        if (!platform::BreakRequested()) return std::string("Aborted from keyboard");
        std::string words = EndedFromOutside();
        words[0] = static_cast<char>(words[0] - 'a' + 'A');
        return words;
    };
    return hooks;
}

std::string EndedFromOutside() {
    switch (platform::BreakSignal()) {
        case SIGINT:
            return "interrupted by Ctrl-C";
        case SIGTERM:
            return "ended by SIGTERM";
        case SIGHUP:
            return "ended by SIGHUP (the terminal hung up)";
        case SIGQUIT:
            return "ended by SIGQUIT";
        default:
            return "the program was ended";
    }
}
