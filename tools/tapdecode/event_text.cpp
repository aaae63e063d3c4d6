#include "event_text.h"

#include <algorithm>
#include <climits>
#include <vector>

#include "frames.h"
#include "show_bytes.h"

namespace tapdecode {

namespace {

std::string HeaderText(const Event& e) {
    uint8_t data[4];
    for (int i = 0; i < 4; ++i)
        data[i] = uint8_t(e.Value >> (8 * i));
    std::string text = FrameName(e.Type) + " " + KindName(e.End) + HeaderDetail(e.Type, data);
    if (!e.Good) text += ", header CRC BAD";
    return text;
}

std::string SubpacketText(const Recording& r, const Event& e) {
    std::string out = FrameName(e.Type) + " subpacket";
    if (e.Type == zm::ZDATA) out += Format(" at %llu", (unsigned long long)e.Value);
    out += ": ";
    std::string info = SubpacketContents(r, e);
    if (!info.empty()) out += info + "; ";
    out +=
        Format("%u bytes %s, CRC %s", unsigned(e.Length), EndName(e.End), e.Good ? "good" : "BAD");
    if (e.CutShort) out += " (cut short: it ends as an empty subpacket would)";
    return out;
}

std::string SubpacketName(const Event& e) {
    if (e.Type == zm::ZDATA) return Format("ZDATA subpacket at %llu", (unsigned long long)e.Value);
    return FrameName(e.Type) + " subpacket";
}

std::string BreakText(const Event& e) {
    switch (BreakCause(e.Ref)) {
        case BreakCause::CanRun:
            return "cut by a CAN run";
        case BreakCause::FrameEnd:
            return Format("broken by a frame end %s", EndName(e.End));
        default:
            return Format("broken by a bad escape 18 %02x", e.End);
    }
}

double HeldFor(const Recording& r, const Event& e) {
    if (e.Stream < 0 || size_t(e.Stream) >= r.Directions.size()) return 0;
    const std::vector<Hold>& holds = r.Directions[size_t(e.Stream)].Holds;
    return e.Ref < holds.size() ? holds[e.Ref].To - holds[e.Ref].From : 0;
}

std::string NoteText(const Recording& r, const Event& e) {
    auto count = long(std::min<uint64_t>(e.Value, uint64_t(LONG_MAX)));
    switch (e.Note) {
        case NoteKind::Silence:
            return Format("... %.1f s silence", e.EndTime - e.Time);
        case NoteKind::Stray: {
            std::string kept = KeptBytes(r, e);
            return Format("garbage %ld byte%s: ", count, count == 1 ? "" : "s") +
                   SummarizeBytes(std::vector<uint8_t>(kept.begin(), kept.end()), size_t(count));
        }
        case NoteKind::WakeUp:
            return "\"rz\\r\" wake-up";
        case NoteKind::OverAndOut:
            return "\"OO\" over and out";
        case NoteKind::Backspaces:
            return Format("BS x%ld (backspaces that end a cancel)", count);
        case NoteKind::CanRun:
            return Format("CAN x%ld%s", count, count >= 5 ? " (cancel)" : "");
        case NoteKind::Xoff:
            return "XOFF";
        case NoteKind::Xon:
            return Format("XON (after %.3f s)", HeldFor(r, e));
        case NoteKind::XoffHeld:
            return Format("XOFF held %.1f s", HeldFor(r, e));
        case NoteKind::NeverLifted:
            return "XOFF never lifted before the tap ends";
        case NoteKind::HexBroken:
            return Format(
                "hex header broken: byte %02x is not a lower-case hex digit (after %u "
                "digits)",
                e.End, unsigned(e.Length));
        case NoteKind::HeaderBroken:
            return std::string(KindName(e.Type)) + " header after " + Counted(e.Length, "byte") +
                   " " + BreakText(e);
        case NoteKind::HeaderUnfinished:
            return Format("%s header incomplete: the tap ends inside it", KindName(e.Type));
        case NoteKind::DataBroken:
            return SubpacketName(e) + " after " + Counted(e.Length, "byte") + " " + BreakText(e);
        case NoteKind::DataCrcBroken:
            return SubpacketName(e) + " in its CRC " + BreakText(e);
        case NoteKind::DataCrcCutShort:
            return SubpacketName(e) + " after " + Counted(e.Length, "byte") +
                   Format(
                       " cut short in its CRC: an empty %s subpacket follows, as from a sender "
                       "that dropped what it had queued",
                       EndName(e.End));
        case NoteKind::DataTooLong:
            return SubpacketName(e) + Format(": no frame end within %ld bytes", MAX_SUBPACKET);
        case NoteKind::DataUnfinished:
            return SubpacketName(e) + " incomplete: the tap ends after " +
                   Counted(e.Length, "byte");
        case NoteKind::DataCrcUnfinished:
            return SubpacketName(e) + " incomplete: the tap ends in its CRC";
        case NoteKind::FrameOpen:
            return FrameName(e.Type) + " frame still open: no ZCRCE or ZCRCW came";
        case NoteKind::None:
            break;
    }
    return "";
}

}  // namespace

std::string SubpacketContents(const Recording& r, const Event& e) {
    if (e.Kind != EventKind::Subpacket || e.Type == zm::ZDATA) return "";
    std::string kept = KeptBytes(r, e);
    return SubpacketInfo(e.Type, std::vector<uint8_t>(kept.begin(), kept.end()));
}

std::string EventText(const Recording& r, const Event& e) {
    switch (e.Kind) {
        case EventKind::Header:
            return HeaderText(e);
        case EventKind::Subpacket:
            return SubpacketText(r, e);
        case EventKind::Note:
            break;
    }
    return NoteText(r, e);
}

}  // namespace tapdecode
