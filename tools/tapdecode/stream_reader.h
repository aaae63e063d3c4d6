// Reading one direction of one port the way a receiver at its far end reads it: XON and XOFF
// first (the link takes them), then frames hunted for, with their subpackets, CAN runs and stray
// bytes; each thing found is added to the Recording as an event. Internal to the decoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_set>
#include <vector>

#include "decode.h"
#include "recording.h"

namespace tapdecode {

// Undoing ZDLE escapes, byte by byte.
struct Unescape {
    bool AfterZdle = false;
    int Cans = 0;
};

// CutCrc: a frame end came inside a subpacket's CRC; what follows is read as the CRC of an
// empty subpacket, which a sender that cut the subpacket short would send.
enum class Phase {
    Hunt,
    AfterPad,
    FrameKind,
    HexBody,
    HexTrailer,
    BinaryBody,
    Data,
    DataCrc,
    CutCrc
};

// Where a byte was in the tap: the line's time.
struct Pos {
    double Time = 0;
};

// An event's place in Recording::Events, kept when what it stands for begins: the events are
// then in the order in which they began without being sorted. NO_SLOT: none kept.
using Slot = size_t;
constexpr Slot NO_SLOT = SIZE_MAX;

struct Stream {
    Phase Now = Phase::Hunt;
    double LastByte = 0;  // the time of the byte read last
    // Stray bytes and CAN runs between frames.
    std::vector<uint8_t> Garbage;
    long GarbageCount = 0;
    Pos GarbageStart;
    Slot GarbageSlot = NO_SLOT;
    double GarbageEnd = 0;
    long CanRun = 0;
    Pos CanStart;
    Slot CanSlot = NO_SLOT;
    double CanEnd = 0;
    // The header being read.
    Pos FrameStart;
    Slot FrameSlot = NO_SLOT;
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
    Slot SubSlot = NO_SLOT;
    // After a frame end in a CRC: that end, and the bytes since, to be read again as they came
    // if they are not an empty subpacket's CRC, each with a place kept for what it may begin.
    uint8_t CutEnd = 0;
    double CutTime = 0;
    struct Held {
        uint8_t Byte;
        double Time;
        size_t Place;
    };
    std::vector<Held> CutBytes;
    std::vector<uint8_t> Info;
    // Flow control.
    bool XoffPending = false;
    Pos XoffAt;
    Slot HoldSlot = NO_SLOT;  // for the note of a hold that turns out long, or never lifted
};

struct Decoder {
    DecodeOptions Opt;
    Recording Rec;
    std::vector<Stream> Streams;        // the reading state of Rec.Directions, index for index
    std::map<int, LineRate> PortRates;  // by COM number, as the tap last stated them
    std::unordered_set<std::string> Offered;  // each direction's offered names
    size_t Reuse = SIZE_MAX;  // a place kept earlier that the next one asked for takes
};

// Keeps the next place in Rec.Events for an event of direction `id` (-1: the whole line) that
// begins at `at`; it stays empty until it is filled, and is dropped if it never is.
Slot KeepSlot(Decoder& d, int id, Pos at);
// The place kept, to be filled.
Event& SlotEvent(Decoder& d, Slot slot);
// Gives the place up: what it was kept for came to nothing.
void DropSlot(Decoder& d, Slot slot);
// Takes the places given up out of Rec.Events, once the tap has been read.
void DropEmptySlots(Decoder& d);

// Reads one byte of direction `id` (an index into Rec.Directions and Streams), found at `at`.
void FeedLineByte(Decoder& d, int id, uint8_t b, Pos at);
// Adds what was still open in direction `id` when the tap ended at `end`.
void FinishStream(Decoder& d, int id, Pos end);

}  // namespace tapdecode
