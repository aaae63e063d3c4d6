// Where the pieces of the frame being sent end, in the link's output count, and the file's
// position after each: its header, then every block. A stream that must stop can then end
// where the line is, not where the program had got to with its queue.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

class FrameEnds {
public:
    // A new frame: its header ends at `end`, at the file's `position`.
    void Restart(uint32_t end, int32_t position);
    // A block queued whole, ending at `end`, the file at `position` after it.
    void Add(uint32_t end, int32_t position);
    // The position after the last piece the line has whole; `none` before the first.
    int32_t WholeOnLine(int32_t none) const;
    // Lets the line finish the piece it is in, when at most `most` bytes remain of it, and
    // drops what was queued after it: the position after that piece.
    std::optional<int32_t> FinishOnLine(uint16_t most) const;
    // The line has gone past every piece ended so far: it is in one still being queued.
    bool LinePastAll() const;

private:
    std::vector<uint32_t> Ends;
    std::vector<int32_t> Positions;
};
