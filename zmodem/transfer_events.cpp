/*
 * Pure arithmetic that turns one file's positions and times into its transfer rate.
 */
#include "zmodem/transfer_events.h"

int32_t BytesMoved(const FileFigures& f) {
    if (f.StartPosition < 0) return 0;
    int32_t moved = f.Position - f.StartPosition;
    return moved < 0 ? 0 : moved;
}

int64_t ShownTenths(const FileFigures& f) {
    // Rounds to nearest: 1250 ms gives 13.
    int64_t tenths = (f.EndMs - f.StartMs + 50) / 100;
    return tenths < 1 ? 1 : tenths;
}

int32_t RateOf(const FileFigures& f) {
    if (f.StartPosition < 0) return 0;
    // Widened first, as bytes times ten can overflow 32 bits.
    return static_cast<int32_t>(static_cast<int64_t>(BytesMoved(f)) * 10 / ShownTenths(f));
}
