// Where a noisy line's time goes: each repositioning (a ZRPOS that end B, the receiver, put on
// the line in the data phase) with the time it cost, in parts, read from a line simulator's log
// (line_log.h), and what a go-back-N sender with no host latency would have needed on the same
// line.
//
// A repositioning's cause is the first frame from end A damaged since the sender last
// resumed (its new ZDATA header after the previous repositioning that it answered; the first
// ZDATA header of the file). Its time, in parts: what the line carries as characters at the
// line's pace, the waits as the log's times (when each end got what it got; a sender's
// characters written at once often arrive at once):
//   resent     the cause's characters before its first damaged one: they go again
//   detection  from the damaged character's arrival to the first character of the ZRPOS: the
//              rest of the cause, then the receiver's delay after its end
//   zrpos      the ZRPOS's characters, with the CR LF and XON after a hex header
//   reaction   from the ZRPOS's last character to the first character of the sender's new
//              ZDATA header for that position, or, when the sender never answered, to the
//              receiver's next ZRPOS
//   header     the new header's characters
// Everything end A sent from the cause's first character to the new header is thrown away.
#pragma once

#include <cstdint>
#include <vector>

#include "line_log.h"

namespace tapdecode {

enum class CostClass : uint8_t {
    Subpacket,  // a damaged data subpacket
    Header,     // a damaged header, answered at once
    Stall,      // a damaged ZDATA header: the receiver did not know data was coming, and waited
    LostZrpos,  // the ZRPOS was damaged, and the sender never answered it
    Again,      // no new damage: the receiver asked again after a ZRPOS that went unanswered
    Other,      // no damage found that it answers
};
constexpr int COST_CLASSES = 6;

// "subpacket", "header", "stall", "lost ZRPOS", "again", "other".
const char* CostClassName(CostClass c);

// A receiver that answers a damaged ZDATA header after this long (seconds) was waiting.
constexpr double STALL_S = 0.1;

enum Part { RESENT, DETECTION, ZRPOS_PART, REACTION, HEADER_PART, PARTS };

struct Repositioning {
    CostClass Class = CostClass::Other;
    uint64_t Position = 0;  // what the ZRPOS asks for
    double At = 0;          // its first character's time
    bool Caused = false;
    uint8_t CauseType = 0;  // the cause's frame type (ZDATA for a data subpacket)
    bool CauseIsHeader = false;
    uint64_t CausePosition = 0;
    long CauseChars = 0, DamagedAt = 0;  // the cause's characters; its first damaged one, from 0
    double Seconds[PARTS] = {};
    double ReceiverDelay = 0;  // the part of detection after the cause's end (below 0: the
                               // receiver caught it before the end, a broken escape)
    double Stall = 0;          // the receiver's wait after a damaged ZDATA header
    bool Answered = false;
    bool ZrposDamaged = false;  // answered or not
    double RoundTrip = 0;       // answered: ZRPOS to new header, less the ZRPOS's own time
    long ZrposChars = 0, HeaderChars = 0;
    long ThrownAway = 0;  // characters end A sent from the cause (or the ZRPOS) to the header
    long Queued = 0;      // the ones of those sent after the ZRPOS had crossed
};

struct Costs {
    std::vector<Repositioning> List;
    double CharsPerSecond = 0;
    // The data phase as the benchmarks measure it: first ZDATA header to the last ZEOF.
    bool DataPhase = false;
    double DataFrom = 0, DataTo = 0;
    uint64_t FileBytes = 0;  // from each file's first ZDATA position to the furthest reached
    long Files = 0;
    long Subpackets = 0;                     // ZDATA subpackets end A sent
    double BlockBytes = 0, BlockChars = 0;   // their mean data bytes and characters on the line
    double CharsPerByte = 0;                 // line characters per data byte in them
    double HeaderChars = 0, ZrposChars = 0;  // mean characters of a ZDATA header, of a ZRPOS
    double Lost = 0;                         // the repositionings' seconds, all parts
    // The perfect go-back-N: (FileBytes x CharsPerByte + Files x HeaderChars
    //   + for each damaged frame that caused a repositioning: its characters + ZrposChars +
    //   HeaderChars) / CharsPerSecond.
    long DamagedFrames = 0;
    double DamagedFrameChars = 0;
    double PerfectChars = 0, PerfectSeconds = 0;
};

Costs FindCosts(const LineLog& log);

}  // namespace tapdecode
