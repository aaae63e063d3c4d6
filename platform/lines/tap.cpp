#include "platform/lines/tap.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/host/notice.h"

namespace platform {
namespace {

struct Tap {
    FILE* File = nullptr;
    bool Tried = false;
    int Com = 0;
    bool FromUart = false;
    int64_t LastUs = -1;
    int Count = 0;
    LineFormat Formats[5];  // the last one written for COM1 to COM4
    bool FormatWritten[5] = {};
};
Tap tap;

bool TapOpen() {
    if (!tap.Tried) {
        tap.Tried = true;
        const char* path = std::getenv("DORVAK_TAP");
        if (path && *path) tap.File = std::fopen(path, "w");
        // Said once: a run that goes on without the tap asked for would leave nothing to
        // read when it is needed.
        if (path && *path && !tap.File)
            TellOnStandardError(std::string("DORVAK_TAP: cannot write ") + path + ": " +
                                std::strerror(errno) + "; the run goes on without a tap");
        if (tap.File) std::fprintf(tap.File, "# dorvak line tap: seconds COMn TX|RX bytes\n");
    }
    return tap.File != nullptr;
}

}  // namespace

void TapByte(int com, bool fromUart, uint8_t byte, int64_t timeUs) {
    if (!TapOpen()) return;
    bool newLine = tap.Count == 0 || com != tap.Com || fromUart != tap.FromUart ||
                   timeUs - tap.LastUs > 2000 || tap.Count >= 32;
    if (newLine) {
        if (tap.Count) std::fputc('\n', tap.File);
        std::fprintf(tap.File, "%.6f COM%d %s", timeUs / 1e6, com, fromUart ? "TX" : "RX");
        tap.Count = 0;
    }
    std::fprintf(tap.File, " %02x", byte);
    tap.Com = com;
    tap.FromUart = fromUart;
    tap.LastUs = timeUs;
    ++tap.Count;
}

void TapLineFormat(int com, const LineFormat& format) {
    if (com < 1 || com > 4 || !TapOpen()) return;
    if (tap.FormatWritten[com] && SameLineFormat(tap.Formats[com], format)) return;
    tap.FormatWritten[com] = true;
    tap.Formats[com] = format;
    if (tap.Count) std::fputc('\n', tap.File);
    tap.Count = 0;
    std::fprintf(tap.File, "# COM%d line %ld bit/s %d%c%d\n", com, long(format.BitsPerSecond),
                 format.DataBits, format.Parity, format.StopBits);
}

void CloseTap() {
    if (!tap.File) return;
    if (tap.Count) std::fputc('\n', tap.File);
    std::fclose(tap.File);
    tap.File = nullptr;
    tap.Count = 0;
}

}  // namespace platform
