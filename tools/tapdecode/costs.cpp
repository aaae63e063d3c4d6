/*
 * Turns a line simulator's log into a cost report in three passes over one shared Scan, driven by
 * FindCosts. Gather sorts the decoded events into indices and works out the file and block
 * figures, Attribute then builds one Repositioning for each ZRPOS it kept, and Total sums them and
 * derives the ideal transfer. The order matters, since Attribute reads the lists Gather fills and
 * Total needs both the list and Gather's means. Positions are places in log.Chars held as doubles;
 * they become seconds through TimeAt and character counts through IndexAt.
 */
#include "costs.h"

#include <algorithm>
#include <limits>

#include "frames.h"

namespace tapdecode {

namespace {

// Places start at 0, so a negative value can't be mistaken for one.
constexpr double NONE = -1;

// Sent and Asks hold indices into Events, not places. Log and Events are references, so the log
// must outlive the scan.
struct Scan {
    const LineLog& Log;
    const std::deque<Event>& Events;
    std::vector<size_t> Sent;        // end A's headers, subpackets and broken frames
    std::vector<size_t> Asks;        // end B's ZRPOS in a data phase
    std::vector<double> FileStarts;  // for each of Asks: its file's first ZDATA header
    std::vector<double> Damage[2];   // places of the damaged characters of each stream
    Costs Out;
};

// Clamping lets callers pass a place past the end, even infinity, and get the last character's
// time.
double TimeAt(const LineLog& log, double place) {
    if (log.Chars.empty()) return 0;
    double last = double(log.Chars.size() - 1);
    return log.Chars[size_t(std::clamp(place, 0.0, last))].Time;
}

// Index counts within one stream, so subtract two results only when both places belong to the same
// stream.
long IndexAt(const LineLog& log, double place) {
    if (log.Chars.empty()) return 0;
    double last = double(log.Chars.size() - 1);
    return long(log.Chars[size_t(std::clamp(place, 0.0, last))].Index);
}

// A hex header's last place with the CR, LF and XON that end it.
double HeaderLast(const LineLog& log, const Event& e) {
    double last = e.EndTime;
    if (e.Kind != EventKind::Header || e.End != zm::ZHEX) return last;
    const std::vector<uint32_t>& places = log.Places[e.Stream & 1];
    size_t i = size_t(IndexAt(log, last));
    for (int k = 1; k <= 3 && i + size_t(k) < places.size(); ++k) {
        // Masking the top bit lets a line feed sent as 0x8A match LF.
        uint8_t b = log.Chars[places[i + size_t(k)]].Byte & 0x7F;
        if (b != zm::CR && b != zm::LF && b != zm::XON) break;
        last = places[i + size_t(k)];
    }
    return last;
}

double LastPlace(const LineLog& log, const Event& e) {
    return e.Kind == EventKind::Header ? HeaderLast(log, e) : e.EndTime;
}

// Both ends count: indices 200 to 219 make 20 characters.
long CharsOf(const LineLog& log, const Event& e) {
    return IndexAt(log, LastPlace(log, e)) - IndexAt(log, e.Time) + 1;
}

// The first damaged character of an event, or NONE: by the log's marks, or, for a frame whose
// CRC failed as it came (a log without marks), its first character.
double FirstDamage(const Scan& s, const Event& e) {
    const std::vector<double>& d = s.Damage[e.Stream & 1];
    // The binary search relies on Damage being in ascending order, which Gather keeps by walking
    // each stream's places in turn.
    auto hit = std::lower_bound(d.begin(), d.end(), e.Time);
    if (hit != d.end() && *hit <= LastPlace(s.Log, e)) return *hit;
    if (e.Fault && (e.Hit == Damage::Subpacket || e.Hit == Damage::Header)) return e.Time;
    return NONE;
}

// Characters' time at the line's pace; 0 when the pace is not known.
double LineSeconds(double cps, long chars) {
    return cps > 0 ? double(chars) / cps : 0;
}

bool IsHeader(const Event& e, int type) {
    return e.Kind == EventKind::Header && e.Type == type;
}

// The events worth looking at, the data phase and the file and block figures.
void Gather(Scan& s) {
    for (int w = 0; w < 2; ++w) {
        for (uint32_t place : s.Log.Places[w]) {
            if (s.Log.Chars[place].Damaged) s.Damage[w].push_back(place);
        }
    }
    Costs& c = s.Out;
    double fileStart = NONE;
    uint64_t first = 0, furthest = 0;
    long headers = 0, headerChars = 0, blockChars = 0;
    uint64_t blockBytes = 0;
    // Adds the open file's span and closes it; with no file open it does nothing, so the call for
    // a first ZFILE is harmless. A file starting at 1024 and reaching 5120 adds 4096 bytes,
    // however often parts were resent.
    auto endFile = [&] {
        if (fileStart != NONE) c.FileBytes += furthest - first;
        fileStart = NONE;
    };
    for (size_t i = 0; i < s.Events.size(); ++i) {
        const Event& e = s.Events[i];
        // A ZRPOS before the file's first ZDATA header just starts the transfer, so it isn't
        // counted as a repositioning.
        if (e.Stream == 1 && IsHeader(e, zm::ZRPOS) && fileStart != NONE) {
            s.Asks.push_back(i);
            s.FileStarts.push_back(fileStart);
        }
        if (e.Stream != 0) continue;
        bool broken = e.Kind == EventKind::Note && e.Fault;
        // Notes are dropped unless they carry a fault, since such a note stands for a broken frame
        // that may be a cause.
        if (e.Kind != EventKind::Note || broken) s.Sent.push_back(i);
        if (IsHeader(e, zm::ZFILE)) endFile();
        // Each ZEOF overwrites the one before, which leaves the last.
        if (IsHeader(e, zm::ZEOF)) c.DataTo = TimeAt(s.Log, e.Time);
        if (IsHeader(e, zm::ZDATA)) {
            if (!c.DataPhase) c.DataFrom = TimeAt(s.Log, e.Time);
            c.DataPhase = true;
            ++headers;
            headerChars += CharsOf(s.Log, e);
            if (fileStart == NONE) {
                fileStart = e.Time;
                first = furthest = e.Value;
                ++c.Files;
            }
        }
        if (e.Kind == EventKind::Subpacket && e.Type == zm::ZDATA && fileStart != NONE) {
            furthest = std::max(furthest, e.Value + e.Length);
            // A failed subpacket still moves the furthest position but stays out of the means.
            if (!e.Good) continue;
            ++c.Subpackets;
            blockBytes += e.Length;
            blockChars += CharsOf(s.Log, e);
        }
    }
    endFile();
    if (c.DataTo < c.DataFrom) c.DataPhase = false;
    if (headers) c.HeaderChars = double(headerChars) / double(headers);
    if (c.Subpackets) {
        c.BlockBytes = double(blockBytes) / double(c.Subpackets);
        c.BlockChars = double(blockChars) / double(c.Subpackets);
    }
    if (blockBytes) c.CharsPerByte = double(blockChars) / double(blockBytes);
}

// The first of end A's frames from place `from` on, begun before `before`, with a damaged
// character before it; Sent.size() when there is none. `at` moves on past what it has read.
size_t FindCause(const Scan& s, size_t& at, double from, double before, double& damage) {
    while (at < s.Sent.size() && s.Events[s.Sent[at]].Time < from)
        ++at;
    for (size_t i = at; i < s.Sent.size() && s.Events[s.Sent[i]].Time < before; ++i) {
        damage = FirstDamage(s, s.Events[s.Sent[i]]);
        // A frame may still be on the line when the ZRPOS starts; damage at or after that point
        // can't have prompted it.
        if (damage != NONE && damage < before) return i;
    }
    return s.Sent.size();
}

// End A's first ZDATA header for `position` after place `after` and before `before`, before
// any new file; Sent.size() when there is none.
size_t FindAnswer(const Scan& s, size_t& at, double after, double before, uint64_t position) {
    while (at < s.Sent.size() && s.Events[s.Sent[at]].Time <= after)
        ++at;
    for (size_t i = at; i < s.Sent.size() && s.Events[s.Sent[i]].Time < before; ++i) {
        const Event& e = s.Events[s.Sent[i]];
        // The same position in a later file would be a false match, so the search ends at ZFILE.
        if (IsHeader(e, zm::ZFILE)) break;
        if (IsHeader(e, zm::ZDATA) && e.Value == position) return i;
    }
    return s.Sent.size();
}

void Classify(Repositioning& r, const Event& cause, bool afterUnanswered) {
    if (!r.Caused) {
        r.Class = afterUnanswered ? CostClass::Again : CostClass::Other;
    } else if (!r.CauseIsHeader) {
        r.Class = CostClass::Subpacket;
    } else if (cause.Type == zm::ZDATA && r.ReceiverDelay >= STALL_S) {
        r.Class = CostClass::Stall;
        r.Stall = r.ReceiverDelay;
    } else {
        r.Class = CostClass::Header;
    }
    // Tested last so that it overrides the class chosen above; r.Stall keeps its value even then.
    if (r.ZrposDamaged && !r.Answered) r.Class = CostClass::LostZrpos;
}

void Attribute(Scan& s) {
    const LineLog& log = s.Log;
    double cps = s.Out.CharsPerSecond;
    size_t causeAt = 0, answerAt = 0;
    // resume marks where the sender last picked up again. It only moves forward, so the two
    // cursors never need to go back.
    double resume = NONE, file = NONE;
    bool answered = true;
    for (size_t k = 0; k < s.Asks.size(); ++k) {
        const Event& ask = s.Events[s.Asks[k]];
        if (s.FileStarts[k] != file) {
            file = resume = s.FileStarts[k];
            answered = true;
        }
        Repositioning r;
        r.Position = ask.Value;
        r.At = TimeAt(log, ask.Time);
        double askLast = HeaderLast(log, ask);
        double next = k + 1 < s.Asks.size() ? s.Events[s.Asks[k + 1]].Time
                                            : std::numeric_limits<double>::infinity();
        double damage = NONE;
        // After an unanswered ZRPOS the sender hasn't resumed, so the old damage would be found
        // again and counted twice; the search is skipped instead.
        size_t cause = answered ? FindCause(s, causeAt, resume, ask.Time, damage) : s.Sent.size();
        double from = ask.Time;
        // Only gives c something to refer to; Classify doesn't read it unless Caused is set.
        static const Event noEvent;
        const Event& c = cause < s.Sent.size() ? s.Events[s.Sent[cause]] : noEvent;
        if (cause < s.Sent.size()) {
            r.Caused = true;
            r.CauseType = c.Type;
            r.CauseIsHeader = c.Kind == EventKind::Header || c.Hit == Damage::Header;
            r.CausePosition = c.Value;
            r.CauseChars = CharsOf(log, c);
            r.DamagedAt = IndexAt(log, damage) - IndexAt(log, c.Time);
            // If the cause starts at index 100 and its damage is at 140, DamagedAt is 40, which
            // costs 0.04 s at 1000 characters per second.
            r.Seconds[RESENT] = LineSeconds(cps, r.DamagedAt);
            r.Seconds[DETECTION] = r.At - TimeAt(log, damage);
            r.ReceiverDelay = r.At - TimeAt(log, LastPlace(log, c));
            from = c.Time;
        }
        r.ZrposChars = IndexAt(log, askLast) - IndexAt(log, ask.Time) + 1;
        r.Seconds[ZRPOS_PART] = LineSeconds(cps, r.ZrposChars);
        size_t answer = FindAnswer(s, answerAt, ask.EndTime, next, ask.Value);
        // With no answer the cost runs to the next ZRPOS, or to the log's end for the last one.
        double to = std::min(next, double(log.Chars.size()));
        if (answer < s.Sent.size()) {
            const Event& h = s.Events[s.Sent[answer]];
            r.Answered = true;
            to = h.Time;
            r.HeaderChars = CharsOf(log, h);
            r.Seconds[HEADER_PART] = LineSeconds(cps, r.HeaderChars);
            // The ZRPOS's own time as the log has it: the line often delivers it at once.
            r.RoundTrip = TimeAt(log, h.Time) - TimeAt(log, askLast);
            resume = h.Time;
        }
        r.Seconds[REACTION] = TimeAt(log, to) - TimeAt(log, askLast);
        r.ThrownAway = long(CharsBefore(log, 0, to)) - long(CharsBefore(log, 0, from));
        // The answer is sought from the ZRPOS's EndTime, but askLast includes its trailing CR, LF
        // and XON, so the header may start before askLast and the difference fall below 0.
        r.Queued = std::max(0L, long(CharsBefore(log, 0, to)) - long(CharsBefore(log, 0, askLast)));
        r.ZrposDamaged = FirstDamage(s, ask) != NONE;
        // Must run before answered is updated, because it needs the outcome of the previous ZRPOS.
        Classify(r, c, !answered);
        answered = r.Answered;
        s.Out.List.push_back(r);
    }
}

void Total(Costs& c) {
    for (const Repositioning& r : c.List) {
        for (double part : r.Seconds)
            c.Lost += part;
        c.ZrposChars += double(r.ZrposChars);
        if (!r.Caused) continue;
        ++c.DamagedFrames;
        c.DamagedFrameChars += double(r.CauseChars);
    }
    // Turns the sum into a mean, which the next formula relies on.
    if (!c.List.empty()) c.ZrposChars /= double(c.List.size());
    // For one file of 10000 bytes at 1.04 characters per byte, 20-character headers, and one
    // damaged frame of 1060 characters with a 21-character ZRPOS: 10400 + 20 + 1060 + 41 = 11521.
    c.PerfectChars = double(c.FileBytes) * c.CharsPerByte + double(c.Files) * c.HeaderChars +
                     c.DamagedFrameChars + double(c.DamagedFrames) * (c.ZrposChars + c.HeaderChars);
    if (c.CharsPerSecond > 0) c.PerfectSeconds = c.PerfectChars / c.CharsPerSecond;
}

}  // namespace

const char* CostClassName(CostClass c) {
    // Indexed by the enum's value, so the names must stay in CostClass order.
    constexpr const char* NAMES[COST_CLASSES] = {"subpacket",  "header", "stall",
                                                 "lost ZRPOS", "again",  "other"};
    return NAMES[int(c)];
}

Costs FindCosts(const LineLog& log) {
    Scan s{log, log.Sent.Events, {}, {}, {}, {}, {}};
    s.Out.CharsPerSecond = log.CharsPerSecond;
    Gather(s);
    Attribute(s);
    Total(s.Out);
    // A member isn't moved implicitly on return; without std::move the list would be copied.
    return std::move(s.Out);
}

}  // namespace tapdecode
