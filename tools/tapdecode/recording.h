// The model of a line tap: what each direction of each port carried, as events with their
// times, and what the line did (flow-control holds, silences, characters over time). The text
// report and the picture are two ways of showing one Recording.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tapdecode {

// Where a byte was in the tap: its line, its place in the line, and the line's time.
struct Pos {
    long Line = 0;
    int Index = 0;
    double Time = 0;
};

enum class EventKind { Note, Header, Subpacket };

// What a fault damaged, for the picture: a subpacket (its CRC, or broken off), a header or
// frame start, or something else (an XOFF never lifted, a frame left open).
enum class Damage { None, Subpacket, Header, Other };

struct Event {
    Pos At;
    double EndTime = 0;  // headers and subpackets: the time of their last byte
    int Stream = -1;     // -1: the whole line (a silence)
    EventKind Kind = EventKind::Note;
    bool Fault = false;
    Damage Hit = Damage::None;
    std::string Text;   // notes and headers
    int Type = -1;      // headers: the frame type; subpackets: that of their header
    bool Good = false;  // headers and subpackets: the CRC checks
    // Headers: the position they carry; subpackets of ZDATA: their place in the file.
    uint64_t Offset = 0;
    // Subpackets only.
    int End = 0;
    long Length = 0;
    bool CutShort = false;  // bad, and its end and CRC are those of an empty subpacket
    std::string Info;
};

struct Stats {
    long Bytes = 0, Headers = 0, Subpackets = 0, CrcErrors = 0, Broken = 0, CanRuns = 0,
         GarbageBytes = 0, Xoffs = 0;
    uint64_t DataBytes = 0;
};

// From an XOFF to the XON that lifts it; Open when the tap ended first (To is then its end).
struct Hold {
    double From = 0, To = 0;
    bool Open = false;
};

// A tap line's characters, at the tap line's time.
struct Burst {
    double Time = 0;
    int Chars = 0;
};

// A line's speed as the tap states it ("# COMn line BPS bit/s 8N1").
struct LineRate {
    long Bps = 0;
    double CharsPerSecond = 0;  // 0: not known
};

// One direction of one port: TX was sent by Dorvak, RX received by it.
struct Direction {
    int Com = 0;
    bool Tx = false;
    LineRate Rate;  // the fastest the port was set to while this direction carried bytes
    Stats Count;
    std::vector<Hold> Holds;
    std::vector<Burst> Traffic;
};

// A file offered with a good ZFILE subpacket: the name as offered, texty bytes kept and the
// others as \xNN; its length when the offer gave one.
struct FileOffer {
    std::string Name;
    uint64_t Length = 0;
    int Stream = -1;
};

// A time in which the whole line carried nothing, longer than the silence option.
struct Silence {
    double From = 0, To = 0;
};

struct Recording {
    std::vector<Direction> Directions;
    // In the order in which they began on the line.
    std::vector<Event> Events;
    std::vector<Silence> Silences;
    std::vector<FileOffer> Files;  // each name once, in the order first offered
    long BadLines = 0, FirstBadLine = 0, DamagedLines = 0;
    bool AnyBytes = false;
    double FirstTime = 0, LastTime = 0;
};

}  // namespace tapdecode
