#include "platform/host/notice.h"

#include <unistd.h>

#include <cstdio>

#include "platform/host/process.h"

namespace platform {
namespace {

NoticeSink sink;
std::string laterLine;

void WriteStandardError(const std::string& text) {
    std::string line = text + "\n";
    ssize_t written = write(STDERR_FILENO, line.data(), line.size());
    (void)written;
}

void TellLaterLineAtExit() {
    if (sink.PutScreenBack) sink.PutScreenBack();
    WriteStandardError(laterLine);
}

}  // namespace

void SetNoticeSink(const NoticeSink& newSink) {
    sink = newSink;
}

void ShowHostNotice(const std::string& text, bool important) {
    if (sink.Show) {
        sink.Show(text, important);
    } else {
        WriteStandardError(text);
    }
}

void TellOnStandardError(const std::string& text) {
    if (!isatty(STDERR_FILENO)) {
        std::fflush(stderr);
        WriteStandardError(text);
        return;
    }
    laterLine = text;
    RegisterExitHook(TellLaterLineAtExit);
}

}  // namespace platform
