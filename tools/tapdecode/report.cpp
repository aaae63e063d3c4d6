#include "report.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "frames.h"
#include "show_bytes.h"

namespace tapdecode {

namespace {

struct Printer {
    const Recording& R;
    bool Verbose = false;
    bool ManyPorts = false;
    int LabelWidth = 2;
    std::vector<bool> Done;  // events already shown merged into an earlier line
};

std::string StreamLabel(const Printer& p, int id) {
    if (id < 0) return "";
    const Direction& s = p.R.Directions[size_t(id)];
    std::string dir = s.Tx ? "TX" : "RX";
    return p.ManyPorts ? Format("COM%d ", s.Com) + dir : dir;
}

void PrintLine(const Printer& p, const Event& e, const std::string& text) {
    std::printf("%10.3f  %-*s %c %s\n", e.At.Time, p.LabelWidth, StreamLabel(p, e.Stream).c_str(),
                e.Fault ? '!' : ' ', Printable(text).c_str());
}

std::string SubpacketLine(const Event& e) {
    std::string out = "  " + FrameName(e.Type) + " subpacket";
    if (e.Type == zm::ZDATA) out += Format(" at %llu", (unsigned long long)e.Offset);
    out += ": ";
    if (!e.Info.empty()) out += e.Info + "; ";
    out += Format("%ld bytes %s, CRC %s", e.Length, EndName(e.End), e.Good ? "good" : "BAD");
    if (e.CutShort) out += " (cut short: it ends as an empty subpacket would)";
    return out;
}

// Good subpackets of one stream from events[from], up to the first other event.
size_t RunEnd(const std::vector<Event>& events, size_t from, int stream) {
    size_t i = from;
    while (i < events.size() && events[i].Kind == EventKind::Subpacket &&
           events[i].Stream == stream && events[i].Good) {
        ++i;
    }
    return i;
}

std::string RunSummary(const std::vector<Event>& events, size_t from, size_t to) {
    std::vector<std::pair<int, long>> ends;  // in the order in which they first came
    uint64_t bytes = 0;
    for (size_t i = from; i < to; ++i) {
        bytes += uint64_t(events[i].Length);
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
    if (n == 1 && !events[from].Info.empty()) out = events[from].Info + "; " + out;
    return out;
}

// The one subpacket of a file offer, ZSINIT or ZCOMMAND: the next event of the same stream,
// whatever the other direction did meanwhile, when it is good and ends the frame. Returns
// events.size() when there is none.
size_t LoneSubpacket(const std::vector<Event>& events, size_t header) {
    for (size_t k = header + 1; k < events.size(); ++k) {
        const Event& e = events[k];
        if (e.Stream != events[header].Stream) continue;
        bool ends = e.End == zm::ZCRCW || e.End == zm::ZCRCE;
        return e.Kind == EventKind::Subpacket && e.Good && ends ? k : events.size();
    }
    return events.size();
}

std::string WithSubpackets(const Event& header, const std::string& summary) {
    bool hasDetail = header.Text.find(':') != std::string::npos;
    return header.Text + (hasDetail ? "; " : ": ") + summary;
}

// A header, with the good subpackets that follow it when condensing; returns the index of the
// next event to print.
size_t PrintHeader(Printer& p, const std::vector<Event>& events, size_t i) {
    const Event& e = events[i];
    bool condense = !p.Verbose;
    size_t lone = condense && e.Type != zm::ZDATA ? LoneSubpacket(events, i) : events.size();
    if (lone < events.size()) {
        p.Done[lone] = true;
        PrintLine(p, e, WithSubpackets(e, RunSummary(events, lone, lone + 1)));
        return i + 1;
    }
    size_t to = condense ? RunEnd(events, i + 1, e.Stream) : i + 1;
    if (to == i + 1)
        PrintLine(p, e, e.Text);
    else
        PrintLine(p, e, WithSubpackets(e, RunSummary(events, i + 1, to)));
    return to;
}

// Prints events[i], merging what follows into it where that can be condensed; returns the
// index of the next event to print.
size_t PrintEvent(Printer& p, const std::vector<Event>& events, size_t i) {
    const Event& e = events[i];
    if (p.Done[i]) return i + 1;
    if (e.Kind == EventKind::Header) return PrintHeader(p, events, i);
    if (e.Kind == EventKind::Subpacket) {
        size_t to = p.Verbose ? i : RunEnd(events, i, e.Stream);
        if (to <= i + 1 || e.Type != zm::ZDATA) {
            PrintLine(p, e, SubpacketLine(e));
            return i + 1;
        }
        std::string head = Format("ZDATA continues at %llu: ", (unsigned long long)e.Offset);
        PrintLine(p, e, head + RunSummary(events, i, to));
        return to;
    }
    PrintLine(p, e, e.Text);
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

std::string EventText(const Event& e) {
    if (e.Kind != EventKind::Subpacket) return e.Text;
    return SubpacketLine(e).substr(2);
}

void PrintReport(const Recording& d, bool verbose) {
    Printer p{d, verbose, false, 2, std::vector<bool>(d.Events.size(), false)};
    for (const Direction& s : d.Directions)
        p.ManyPorts = p.ManyPorts || s.Com != d.Directions[0].Com;
    if (p.ManyPorts) p.LabelWidth = 9;
    std::printf(
        "# TX: sent by Dorvak, RX: received by Dorvak; times in seconds; ! marks a fault\n");
    for (size_t i = 0; i < d.Events.size();)
        i = PrintEvent(p, d.Events, i);
    PrintSummary(p);
}

}  // namespace tapdecode
