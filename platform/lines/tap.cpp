#include "platform/lines/tap.h"

#include <cstdio>
#include <cstdlib>

namespace platform {

namespace {

struct Tap {
    FILE* File = nullptr;
    bool Tried = false;
    int Com = 0;
    bool FromUart = false;
    int64_t LastUs = -1;
    int Count = 0;
};
Tap tap;
}  // namespace

void TapByte(int com, bool fromUart, uint8_t byte, int64_t timeUs) {
    if (!tap.Tried) {
        tap.Tried = true;
        const char* path = std::getenv("DORVAK_TAP");
        if (path && *path) tap.File = std::fopen(path, "w");
        if (tap.File) std::fprintf(tap.File, "# dorvak line tap: seconds COMn TX|RX bytes\n");
    }
    if (!tap.File) return;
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

void CloseTap() {
    if (!tap.File) return;
    if (tap.Count) std::fputc('\n', tap.File);
    std::fclose(tap.File);
    tap.File = nullptr;
    tap.Count = 0;
}

}  // namespace platform
