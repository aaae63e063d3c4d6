// A line simulator's log (tools/linesim --log) read back as what each end sent: the damage the
// log marks is undone (a flipped character as it was sent, a lost one put back, one slipped in
// taken out), and the two streams are decoded into one Recording, with the damaged characters
// kept aside. Without marks the characters are taken as sent, and damage is known only from
// the CRCs that fail.
//
// Its events count characters, not seconds: an event's Time and EndTime are the places of its
// first and last characters in LineLog::Chars, which holds both directions in the order in
// which the log delivered them, each with its time. Stream 0 is end A to end B, stream 1 the
// way back.
#pragma once

#include <cstdint>
#include <istream>
#include <vector>

#include "recording.h"

namespace tapdecode {

struct SentChar {
    // When its far end got it: the time of the log line that delivered it; a lost character
    // takes the time of the one after it. The line delivers what a sender wrote at once in
    // one go, as fast as its pace allows, so characters often share a time.
    double Time = 0;
    uint32_t Index = 0;  // its place among the characters of its direction
    uint8_t Byte = 0;    // as sent
    uint8_t Stream = 0;
    bool Damaged = false;  // flipped or lost on the way
};

struct LineLog {
    Recording Sent;
    std::vector<SentChar> Chars;
    std::vector<uint32_t> Places[2];  // each stream's characters: their places in Chars
    long Bps = 0;                     // 0: the log does not say
    double CharsPerSecond = 0;        // 10 bits a character, as linesim paces them
    long Marks = 0;                   // damage marks that fit the characters delivered
    long MarksAmiss = 0;              // marks that name no such character, or another byte
    long BadLines = 0;
    bool Truncated = false;  // more characters than are read (LOG_CHARS_MAX)
};

// Beyond this many characters the rest of a log is left unread: the places of characters
// must fit in an event's times and in 32 bits.
constexpr uint32_t LOG_CHARS_MAX = 1u << 28;

// Reads the log to its end. `bps`, when not 0, is the line's speed whatever the log states.
// Nothing in the input makes it fail: lines it cannot read are counted.
LineLog ReadLineLog(std::istream& in, long bps);

// The characters of stream `s` that come before place `place` in LineLog::Chars.
uint32_t CharsBefore(const LineLog& log, int s, double place);

}  // namespace tapdecode
