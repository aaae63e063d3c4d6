#include "report.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include "event_text.h"
#include "frames.h"
#include "show_bytes.h"

namespace tapdecode {

namespace {

using Events = std::deque<Event>;

struct Printer {
    const Recording& R;
    bool Verbose = false;
    Window Shown;
    bool ManyPorts = false;
    int LabelWidth = 2;
    std::vector<bool> Done;  // events already shown merged into an earlier line
    // For each header whose frame may be one subpacket long: the next event of its direction.
    std::unordered_map<size_t, size_t> NextOfHeader;
};

std::string StreamLabel(const Printer& p, int id) {
    if (id < 0) return "";
    const Direction& s = p.R.Directions[size_t(id)];
    std::string dir = s.Tx ? "TX" : "RX";
    return p.ManyPorts ? Format("COM%d ", s.Com) + dir : dir;
}

void PrintLine(const Printer& p, const Event& e, const std::string& text) {
    if (!p.Shown.Shows(e.Time)) return;
    std::printf("%10.3f  %-*s %c %s\n", e.Time, p.LabelWidth, StreamLabel(p, e.Stream).c_str(),
                e.Fault ? '!' : ' ', Printable(text).c_str());
}

// Good subpackets of one stream from events[from], up to the first other event.
size_t RunEnd(const Events& events, size_t from, int stream) {
    size_t i = from;
    while (i < events.size() && events[i].Kind == EventKind::Subpacket &&
           events[i].Stream == stream && events[i].Good) {
        ++i;
    }
    return i;
}

std::string RunSummary(const Recording& r, size_t from, size_t to) {
    const Events& events = r.Events;
    std::vector<std::pair<int, long>> ends;  // in the order in which they first came
    uint64_t bytes = 0;
    for (size_t i = from; i < to; ++i) {
        bytes += events[i].Length;
        size_t k = 0;
        while (k < ends.size() && ends[k].first != events[i].End)
            ++k;
        if (k == ends.size()) ends.push_back({events[i].End, 0});
        ends[k].second++;
    }
    size_t n = to - from;
    std::string out = n == 1 ? std::string("1 subpacket ") + EndName(events[from].End)
                             : Format("%zu subpackets", n);
    for (size_t k = 0; n > 1 && k < ends.size(); ++k) {
        out += Format("%s %s x%ld", k ? "," : "", EndName(ends[k].first), ends[k].second);
    }
    out +=
        Format(", %llu bytes, %s", (unsigned long long)bytes, n == 1 ? "CRC good" : "all CRC good");
    std::string info = n == 1 ? SubpacketContents(r, events[from]) : "";
    if (!info.empty()) out = info + "; " + out;
    return out;
}

// Frames of one subpacket (a file offer, ZSINIT, ZCOMMAND) show it on their header's line.
bool MayBeLone(const Event& e) {
    return e.Kind == EventKind::Header && e.Type != zm::ZDATA && CarriesData(e.Type);
}

// The next event of the same direction after each header that may have a lone subpacket,
// whatever the other directions did meanwhile: found in one pass.
void FindNextOfHeaders(Printer& p) {
    std::unordered_map<int, size_t> waiting;  // direction: its header still waiting
    const Events& events = p.R.Events;
    for (size_t i = 0; i < events.size(); ++i) {
        auto found = waiting.find(events[i].Stream);
        if (found != waiting.end()) {
            p.NextOfHeader[found->second] = i;
            waiting.erase(found);
        }
        if (MayBeLone(events[i])) waiting[events[i].Stream] = i;
    }
}

// The one subpacket of a file offer, ZSINIT or ZCOMMAND: the next event of the same stream
// when it is good and ends the frame. Returns events.size() when there is none.
size_t LoneSubpacket(const Printer& p, size_t header) {
    const Events& events = p.R.Events;
    auto next = p.NextOfHeader.find(header);
    if (next == p.NextOfHeader.end()) return events.size();
    const Event& e = events[next->second];
    bool ends = e.End == zm::ZCRCW || e.End == zm::ZCRCE;
    return e.Kind == EventKind::Subpacket && e.Good && ends ? next->second : events.size();
}

std::string WithSubpackets(const std::string& header, const std::string& summary) {
    bool hasDetail = header.find(':') != std::string::npos;
    return header + (hasDetail ? "; " : ": ") + summary;
}

// A header, with the good subpackets that follow it when condensing; returns the index of the
// next event to print.
size_t PrintHeader(Printer& p, size_t i) {
    const Events& events = p.R.Events;
    const Event& e = events[i];
    std::string text = EventText(p.R, e);
    bool condense = !p.Verbose;
    size_t lone = condense && MayBeLone(e) ? LoneSubpacket(p, i) : events.size();
    if (lone < events.size()) {
        p.Done[lone] = true;
        PrintLine(p, e, WithSubpackets(text, RunSummary(p.R, lone, lone + 1)));
        return i + 1;
    }
    size_t to = condense ? RunEnd(events, i + 1, e.Stream) : i + 1;
    if (to == i + 1)
        PrintLine(p, e, text);
    else
        PrintLine(p, e, WithSubpackets(text, RunSummary(p.R, i + 1, to)));
    return to;
}

// Prints events[i], merging what follows into it where that can be condensed; returns the
// index of the next event to print.
size_t PrintEvent(Printer& p, size_t i) {
    const Events& events = p.R.Events;
    const Event& e = events[i];
    if (p.Done[i]) return i + 1;
    if (e.Kind == EventKind::Header) return PrintHeader(p, i);
    if (e.Kind == EventKind::Subpacket) {
        size_t to = p.Verbose ? i : RunEnd(events, i, e.Stream);
        if (to <= i + 1 || e.Type != zm::ZDATA) {
            PrintLine(p, e, "  " + EventText(p.R, e));
            return i + 1;
        }
        std::string head = Format("ZDATA continues at %llu: ", (unsigned long long)e.Value);
        PrintLine(p, e, head + RunSummary(p.R, i, to));
        return to;
    }
    PrintLine(p, e, EventText(p.R, e));
    return i + 1;
}

void PrintSummary(const Printer& p) {
    const Recording& d = p.R;
    std::printf("-- summary\n");
    // By port, TX before RX, whichever spoke first.
    std::vector<int> order;
    for (size_t i = 0; i < d.Directions.size(); ++i)
        order.push_back(int(i));
    std::sort(order.begin(), order.end(), [&d](int a, int b) {
        const Direction &x = d.Directions[size_t(a)], &y = d.Directions[size_t(b)];
        return x.Com != y.Com ? x.Com < y.Com : x.Tx > y.Tx;
    });
    for (int i : order) {
        const Stats& c = d.Directions[size_t(i)].Count;
        std::string line = StreamLabel(p, i) + ": " + Counted(c.Bytes, "byte") + ", " +
                           Counted(c.Headers, "header") + ", " +
                           Counted(c.Subpackets, "subpacket") +
                           Format(" (%llu data bytes), ", (unsigned long long)c.DataBytes) +
                           Counted(c.CrcErrors, "CRC error");
        if (c.CutShort) line += Format(", %ld cut short by the sender", c.CutShort);
        if (c.Broken) line += ", " + Counted(c.Broken, "broken frame");
        if (c.CanRuns) line += ", " + Counted(c.CanRuns, "CAN run");
        if (c.GarbageBytes) line += ", " + Counted(c.GarbageBytes, "stray byte");
        if (c.Xoffs) line += Format(", %ld XOFF", c.Xoffs);
        std::printf("%s\n", line.c_str());
    }
    if (d.AnyBytes) {
        std::printf("line: first byte at %.3f s, last at %.3f s\n", d.FirstTime, d.LastTime);
    } else {
        std::printf("no bytes in the tap\n");
    }
    if (d.BadLines) {
        std::printf("skipped %ld unreadable line%s (the first is line %ld)\n", d.BadLines,
                    d.BadLines == 1 ? "" : "s", d.FirstBadLine);
    }
    if (d.DamagedLines) {
        std::printf("%s cut short by a token that is no byte (read up to it)\n",
                    Counted(d.DamagedLines, "line").c_str());
    }
}

}  // namespace

void PrintReport(const Recording& d, bool verbose, const Window& window) {
    Printer p{d, verbose, window, false, 2, std::vector<bool>(d.Events.size(), false), {}};
    for (const Direction& s : d.Directions)
        p.ManyPorts = p.ManyPorts || s.Com != d.Directions[0].Com;
    if (p.ManyPorts) p.LabelWidth = 9;
    if (!verbose) FindNextOfHeaders(p);
    std::printf(
        "# TX: sent by Dorvak, RX: received by Dorvak; times in seconds; ! marks a fault\n");
    if (!window.Whole()) {
        std::printf("# the lines from %.3f s to %.3f s; the summary counts the whole tap\n",
                    window.From, window.To);
    }
    for (size_t i = 0; i < d.Events.size();)
        i = PrintEvent(p, i);
    PrintSummary(p);
}

}  // namespace tapdecode
