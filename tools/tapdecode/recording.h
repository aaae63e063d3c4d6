// The model of a line tap: what each direction of each port carried, as events with their
// times, and what the line did (flow-control holds, silences, characters over time). The text
// report and the picture are two ways of showing one Recording.
//
// A tap can hold an event for every few of its bytes (a run of stray bytes and CANs makes two in
// three), so an event is a small record of numbers: its text is made only when it is shown, from
// those numbers and the bytes it keeps in Recording::Kept.
#pragma once

#include <cmath>
#include <cstdint>
#include <deque>
#include <limits>
#include <string>
#include <vector>

namespace tapdecode {

enum class EventKind : uint8_t { Note, Header, Subpacket };

// What a note says. Its fields hold the rest: see the comments of Event.
enum class NoteKind : uint8_t {
    None,               // a place kept for something that came to nothing; taken out before use
    Silence,            // the whole line: Time to EndTime
    Stray,              // Value bytes outside any frame, the first ones kept at Ref
    WakeUp,             // "rz\r"
    OverAndOut,         // "OO"
    Backspaces,         // Value backspaces after a cancel
    CanRun,             // Value CANs in a row
    Xoff,               // (-v) an XOFF
    Xon,                // (-v) the XON that ends hold Ref of the direction
    XoffHeld,           // hold Ref of the direction, longer than the silence option
    NeverLifted,        // hold Ref of the direction, open at the end of the tap
    HexBroken,          // a hex header, after Length digits, broken by byte End
    HeaderBroken,       // a binary header of form Type, after Length bytes; why: Ref, End
    HeaderUnfinished,   // a hex or binary header (form Type) that the tap ends inside
    DataBroken,         // a subpacket of Type at Value, after Length bytes; why: Ref, End
    DataCrcBroken,      // the same, broken in its CRC
    DataCrcCutShort,    // the same, cut short in its CRC by its sender: an empty subpacket
                        // ending End followed
    DataTooLong,        // a subpacket of Type at Value with no frame end within the longest one
    DataUnfinished,     // a subpacket of Type at Value that the tap ends after Length bytes
    DataCrcUnfinished,  // the same, ended in its CRC
    FrameOpen,          // a frame of Type with no subpacket that ends it when the tap ends
};

// Why a frame was broken off (a broken frame's Ref).
enum class BreakCause : uint8_t { CanRun, FrameEnd, BadEscape };

// What a fault damaged, for the picture: a subpacket (its CRC, or broken off), a header or
// frame start, or something else (an XOFF never lifted, a frame left open). CutShort is no
// damage on the line: a subpacket its sender cut short on purpose (Event::CutShort).
enum class Damage : uint8_t { None, Subpacket, Header, Other, CutShort };

constexpr uint32_t NO_REF = UINT32_MAX;

struct Event {
    double Time = 0;     // the tap line's time of its first byte
    double EndTime = 0;  // of its last byte: headers, subpackets, stray bytes, CAN runs, silences
    // Headers: the value they carry (a position, flags); subpackets and the broken ones: their
    // place in the file (ZDATA); counted notes: the count.
    uint64_t Value = 0;
    // Subpackets: where their data (file information, a command) is kept, when it is not
    // ZDATA's; stray bytes: where the first ones are kept; holds: which; broken frames: why.
    uint32_t Ref = NO_REF;
    int16_t Stream = -1;  // -1: the whole line (a silence)
    uint16_t Length = 0;  // subpackets: data bytes; the notes above say what else
    EventKind Kind = EventKind::Note;
    NoteKind Note = NoteKind::None;
    uint8_t Type = 0;  // headers: the frame type; subpackets: that of their header
    uint8_t End = 0;   // subpackets: their end; headers: their form (ZHEX, ZBIN, ZBIN32)
    Damage Hit = Damage::None;
    bool Fault = false;
    bool Good = false;      // headers and subpackets: the CRC checks
    bool CutShort = false;  // bad, and its end and CRC are those of an empty subpacket
};

// CrcErrors leaves out the subpackets cut short on purpose: those are counted in CutShort.
struct Stats {
    long Bytes = 0, Headers = 0, Subpackets = 0, CrcErrors = 0, CutShort = 0, Broken = 0,
         CanRuns = 0, GarbageBytes = 0, Xoffs = 0;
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
    // In the order in which they began on the line. A deque: a long tap's events are never
    // copied to grow.
    std::deque<Event> Events;
    std::string Kept;  // the bytes events keep, each run where an event's Ref says
    std::vector<Silence> Silences;
    std::vector<FileOffer> Files;  // each name once, in the order first offered
    long BadLines = 0, FirstBadLine = 0, DamagedLines = 0;
    bool AnyBytes = false;
    double FirstTime = 0, LastTime = 0;
};

// The part of a tap to show (--from, --to): all of it unless told.
struct Window {
    double From = -std::numeric_limits<double>::infinity();
    double To = std::numeric_limits<double>::infinity();
    bool Whole() const { return std::isinf(From) && std::isinf(To); }
    bool Shows(double time) const { return time >= From && time <= To; }
};

// The bytes an event keeps (a subpacket's data other than ZDATA's, stray bytes), or none.
std::string KeptBytes(const Recording& r, const Event& e);

}  // namespace tapdecode
