#include "decode.h"

#include <algorithm>
#include <string>

#include "show_bytes.h"
#include "stream_reader.h"
#include "tap_line.h"

namespace tapdecode {

namespace {

// Ports are numbered below 1000 (the tap line's port has at most three digits).
constexpr int PORTS = 1000;

int StreamFor(Decoder& d, std::vector<int>& ids, int com, bool tx) {
    if (ids.empty()) ids.assign(2 * PORTS, -1);
    int& id = ids[size_t(com * 2 + tx)];
    if (id >= 0) return id;
    std::vector<Direction>& all = d.Rec.Directions;
    Direction way;
    way.Com = com;
    way.Tx = tx;
    all.push_back(std::move(way));
    d.Streams.emplace_back();
    id = int(all.size() - 1);
    return id;
}

void NoteSilence(Decoder& d, const TapLine& line) {
    if (!d.Rec.AnyBytes) {
        d.Rec.AnyBytes = true;
        d.Rec.FirstTime = d.Rec.LastTime = line.Time;
        return;
    }
    double gap = line.Time - d.Rec.LastTime;
    if (gap > d.Opt.Gap) {
        Event& e = SlotEvent(d, KeepSlot(d, -1, Pos{d.Rec.LastTime}));
        e.Note = NoteKind::Silence;
        e.EndTime = line.Time;
        d.Rec.Silences.push_back({d.Rec.LastTime, line.Time});
    }
    if (line.Time > d.Rec.LastTime) d.Rec.LastTime = line.Time;
}

void ProcessLine(Decoder& d, std::vector<int>& ids, const std::string& text, long number) {
    size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return;
    if (text[first] == '#') {
        LineRate rate;
        int com = 0;
        if (ParseRateComment(text, com, rate.Bps, rate.CharsPerSecond)) d.PortRates[com] = rate;
        return;
    }
    TapLine line;
    if (!ParseTapLine(text, line)) {
        if (d.Rec.BadLines++ == 0) d.Rec.FirstBadLine = number;
        return;
    }
    if (line.Damaged) d.Rec.DamagedLines++;
    if (line.Bytes.empty()) return;
    NoteSilence(d, line);
    int id = StreamFor(d, ids, line.Com, line.Tx);
    Direction& way = d.Rec.Directions[size_t(id)];
    way.Traffic.push_back({line.Time, int(line.Bytes.size())});
    auto rate = d.PortRates.find(line.Com);
    if (rate != d.PortRates.end() && rate->second.CharsPerSecond > way.Rate.CharsPerSecond)
        way.Rate = rate->second;
    for (uint8_t b : line.Bytes)
        FeedLineByte(d, id, b, Pos{line.Time});
}

}  // namespace

Recording ReadTap(std::istream& in, const DecodeOptions& opt) {
    Decoder d;
    d.Opt = opt;
    std::vector<int> ids;  // direction by port and way
    std::string text;
    long number = 0;
    while (std::getline(in, text))
        ProcessLine(d, ids, text, ++number);
    Pos end{d.Rec.LastTime};
    for (size_t i = 0; i < d.Streams.size(); ++i)
        FinishStream(d, int(i), end);
    DropEmptySlots(d);
    return std::move(d.Rec);
}

std::string KeptBytes(const Recording& r, const Event& e) {
    bool keeps = e.Kind == EventKind::Subpacket || e.Note == NoteKind::Stray;
    if (!keeps || e.Ref == NO_REF || size_t(e.Ref) + 2 > r.Kept.size()) return "";
    size_t count = uint8_t(r.Kept[e.Ref]) | size_t(uint8_t(r.Kept[e.Ref + 1])) << 8;
    return r.Kept.substr(size_t(e.Ref) + 2, count);
}

}  // namespace tapdecode
