// Reading one direction of one port the way a receiver at its far end reads it: XON and XOFF
// first (the link takes them), then frames hunted for, with their subpackets, CAN runs and stray
// bytes; each thing found is added to the Recording as an event. Internal to the decoder.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "decode.h"
#include "recording.h"

namespace tapdecode {

// Undoing ZDLE escapes, byte by byte.
struct Unescape {
    bool AfterZdle = false;
    int Cans = 0;
};

enum class Phase { Hunt, AfterPad, FrameKind, HexBody, HexTrailer, BinaryBody, Data, DataCrc };

struct Stream {
    Phase Now = Phase::Hunt;
    // Stray bytes and CAN runs between frames.
    std::vector<uint8_t> Garbage;
    long GarbageCount = 0;
    Pos GarbageStart;
    long CanRun = 0;
    Pos CanStart;
    // The header being read.
    Pos FrameStart;
    int Pads = 0;
    uint8_t Kind = 0;
    uint8_t Body[9] = {};
    int BodyLength = 0;
    int Nibble = -1;
    int TrailerSeen = 0;
    bool DataAfterTrailer = false;
    Unescape Esc;
    // The data subpackets after a header that carries data.
    int DataType = -1;
    bool Crc32 = false;
    uint64_t Offset = 0;
    long Length = 0;
    uint32_t Crc = 0;
    int End = 0;
    int CrcLeft = 0;
    uint8_t CrcBytes[4] = {};
    bool SubStarted = false;
    Pos SubStart;
    std::vector<uint8_t> Info;
    // Flow control.
    bool XoffPending = false;
    Pos XoffAt;
};

struct Decoder {
    DecodeOptions Opt;
    Recording Rec;
    std::vector<Stream> Streams;        // the reading state of Rec.Directions, index for index
    std::map<int, LineRate> PortRates;  // by COM number, as the tap last stated them
};

// Reads one byte of direction `id` (an index into Rec.Directions and Streams), found at `at`.
void FeedLineByte(Decoder& d, int id, uint8_t b, Pos at);
// Adds what was still open in direction `id` when the tap ended at `end`.
void FinishStream(Decoder& d, int id, Pos end);
// A note of the whole line (id -1) or of one direction.
void AddNote(Decoder& d, int id, Pos at, std::string text);

}  // namespace tapdecode
