#include "shell/session_view.h"

#include "display/abort_key.h"
#include "display/status_window.h"
#include "platform/console/console.h"
#include "shell/transfer_log.h"

SessionHooks WindowAndLogHooks() {
    SessionHooks hooks;
    TransferEvents& e = hooks.Events;
    e.SessionOpened = [](const std::string& title) { OpenStatusWindow(title); };
    e.SessionClosed = [] { CloseStatusWindow(); };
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
    hooks.Stop.Take = TakeAbortKey;
    hooks.Stop.Waiting = AbortKeyWaiting;
    return hooks;
}
