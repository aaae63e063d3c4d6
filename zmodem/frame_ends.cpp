#include "zmodem/frame_ends.h"

#include "serial/link.h"

namespace {

// Far more pieces than a full transmit ring holds (2 KiB in 32-byte blocks).
constexpr size_t KEPT = 256;

// The bytes of the output count that went to the UART.
uint32_t Handed() {
    return OutputCount() - SendQueueLength();
}

// Whether the count `a` is at or past `b` (differences: the count wraps).
bool AtOrPast(uint32_t a, uint32_t b) {
    return static_cast<int32_t>(a - b) >= 0;
}

}  // namespace

void FrameEnds::Restart(uint32_t end, int32_t position) {
    Ends.assign(1, end);
    Positions.assign(1, position);
}

void FrameEnds::Add(uint32_t end, int32_t position) {
    if (Ends.size() >= KEPT) {
        Ends.erase(Ends.begin(), Ends.begin() + KEPT / 2);
        Positions.erase(Positions.begin(), Positions.begin() + KEPT / 2);
    }
    Ends.push_back(end);
    Positions.push_back(position);
}

int32_t FrameEnds::WholeOnLine(int32_t none) const {
    const uint32_t handed = Handed();
    int32_t at = none;
    for (size_t i = 0; i < Ends.size() && AtOrPast(handed, Ends[i]); ++i)
        at = Positions[i];
    return at;
}

std::optional<int32_t> FrameEnds::FinishOnLine(uint16_t most) const {
    uint32_t kept = 0;
    if (!KeepOutputThrough(Ends.data(), Ends.size(), most, kept)) return std::nullopt;
    for (size_t i = 0; i < Ends.size(); ++i) {
        if (Ends[i] == kept) return Positions[i];
    }
    return std::nullopt;
}

bool FrameEnds::LinePastAll() const {
    return Ends.empty() || !AtOrPast(Ends.back(), Handed());
}
