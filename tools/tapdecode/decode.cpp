#include "decode.h"

#include <algorithm>
#include <string>

#include "show_bytes.h"
#include "stream_reader.h"
#include "tap_line.h"

namespace tapdecode {

namespace {

int StreamFor(Decoder& d, int com, bool tx) {
    std::vector<Direction>& all = d.Rec.Directions;
    for (size_t i = 0; i < all.size(); ++i) {
        if (all[i].Com == com && all[i].Tx == tx) return int(i);
    }
    Direction way;
    way.Com = com;
    way.Tx = tx;
    all.push_back(std::move(way));
    d.Streams.emplace_back();
    return int(all.size() - 1);
}

void NoteSilence(Decoder& d, const TapLine& line, long number) {
    if (!d.Rec.AnyBytes) {
        d.Rec.AnyBytes = true;
        d.Rec.FirstTime = d.Rec.LastTime = line.Time;
        return;
    }
    double gap = line.Time - d.Rec.LastTime;
    if (gap > d.Opt.Gap) {
        Pos at{number, -1, d.Rec.LastTime};
        AddNote(d, -1, at, Format("... %.1f s silence", gap));
        d.Rec.Silences.push_back({d.Rec.LastTime, line.Time});
    }
    if (line.Time > d.Rec.LastTime) d.Rec.LastTime = line.Time;
}

void ProcessLine(Decoder& d, const std::string& text, long number) {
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
    NoteSilence(d, line, number);
    int id = StreamFor(d, line.Com, line.Tx);
    Direction& way = d.Rec.Directions[size_t(id)];
    way.Traffic.push_back({line.Time, int(line.Bytes.size())});
    auto rate = d.PortRates.find(line.Com);
    if (rate != d.PortRates.end() && rate->second.CharsPerSecond > way.Rate.CharsPerSecond)
        way.Rate = rate->second;
    for (size_t i = 0; i < line.Bytes.size(); ++i) {
        FeedLineByte(d, id, line.Bytes[i], Pos{number, int(i), line.Time});
    }
}

}  // namespace

Recording ReadTap(std::istream& in, const DecodeOptions& opt) {
    Decoder d;
    d.Opt = opt;
    std::string text;
    long number = 0;
    while (std::getline(in, text))
        ProcessLine(d, text, ++number);
    Pos end{number + 1, 0, d.Rec.LastTime};
    for (size_t i = 0; i < d.Streams.size(); ++i)
        FinishStream(d, int(i), end);
    // Events in the order in which they began on the line: the tap's own order.
    std::stable_sort(d.Rec.Events.begin(), d.Rec.Events.end(), [](const Event& a, const Event& b) {
        return a.At.Line != b.At.Line ? a.At.Line < b.At.Line : a.At.Index < b.At.Index;
    });
    return std::move(d.Rec);
}

}  // namespace tapdecode
