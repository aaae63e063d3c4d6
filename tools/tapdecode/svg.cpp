#include "svg.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "show_bytes.h"

namespace tapdecode {

namespace {
// Hover texts list this many of a group's members, then say how many more there were.
constexpr long TITLES_LISTED = 8;

// Each listed member on a line of its own (the first line break is dropped for a lone member
// that stands for one thing); `members` of them stand for `count` things.
std::string GroupTitle(const std::string& listed, long count, long members,
                       const std::string& what) {
    if (count == 1) return listed.substr(1);
    std::string head = Format("%ld %s", count, what.c_str());
    if (members > TITLES_LISTED) head += Format(" (the first %ld listed)", TITLES_LISTED);
    return head + ":" + listed;
}
}  // namespace

bool Flush(Svg& svg) {
    if (!svg.Out.empty() &&
        std::fwrite(svg.Out.data(), 1, svg.Out.size(), svg.To) != svg.Out.size())
        svg.Failed = true;
    svg.Out.clear();
    return !svg.Failed;
}

void Put(Svg& svg, const char* format, ...) {
    constexpr size_t PIECE = 1 << 16;
    if (svg.Out.size() >= PIECE) Flush(svg);
    char text[1024];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n < 0) return;
    if (size_t(n) < sizeof text) {
        svg.Out.append(text, size_t(n));
        return;
    }
    std::string big(size_t(n) + 1, '\0');
    va_start(args, format);
    std::vsnprintf(big.data(), big.size(), format, args);
    va_end(args);
    big.resize(size_t(n));
    svg.Out += big;
}

std::string XmlText(const std::string& text) {
    std::string out;
    for (char c : text) {
        unsigned char b = static_cast<unsigned char>(c);
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else if (c == '"')
            out += "&quot;";
        else if (c == '\n')
            out += "&#10;";
        else if (b < 0x20 || b > 0x7E)
            out += Format("\\x%02x", b);
        else
            out += c;
    }
    return out;
}

std::vector<MarkGroup> GatherMarks(std::vector<Mark> marks, double width, const std::string& what,
                                   const TitleOf& title) {
    // In line order they are in time order, unless the tap's times jump back.
    std::stable_sort(marks.begin(), marks.end(),
                     [](const Mark& a, const Mark& b) { return a.X < b.X; });
    std::vector<MarkGroup> groups;
    std::vector<std::string> listed;
    for (const Mark& m : marks) {
        if (groups.empty() || m.X - groups.back().X0 >= width) {
            groups.push_back({m.X, m.X, m.Y, m.Y, m.Y2, m.Y2, 0, ""});
            listed.emplace_back();
        }
        MarkGroup& g = groups.back();
        g.X1 = m.X;
        g.YMin = std::min(g.YMin, m.Y);
        g.YMax = std::max(g.YMax, m.Y);
        g.Y2Min = std::min(g.Y2Min, m.Y2);
        g.Y2Max = std::max(g.Y2Max, m.Y2);
        ++g.Count;
        if (g.Count <= TITLES_LISTED) listed.back() += "\n" + title(m.Source);
    }
    for (size_t i = 0; i < groups.size(); ++i)
        groups[i].Title = GroupTitle(listed[i], groups[i].Count, groups[i].Count, what);
    return groups;
}

std::vector<SpanGroup> GatherSpans(std::vector<Span> spans, double gap, const std::string& what,
                                   const TitleOf& title) {
    for (Span& s : spans) {
        if (s.X1 < s.X0) std::swap(s.X0, s.X1);
    }
    std::stable_sort(spans.begin(), spans.end(),
                     [](const Span& a, const Span& b) { return a.X0 < b.X0; });
    std::vector<SpanGroup> groups;
    std::vector<std::string> listed;
    std::vector<long> members;
    for (const Span& s : spans) {
        if (groups.empty() || s.X0 > groups.back().X1 + gap) {
            groups.push_back({s.X0, s.X1, 0, ""});
            listed.emplace_back();
            members.push_back(0);
        }
        SpanGroup& g = groups.back();
        g.X1 = std::max(g.X1, s.X1);
        g.Count += s.Count;
        if (members.back()++ < TITLES_LISTED) listed.back() += "\n" + title(s.Source);
    }
    for (size_t i = 0; i < groups.size(); ++i)
        groups[i].Title = GroupTitle(listed[i], groups[i].Count, members[i], what);
    return groups;
}

}  // namespace tapdecode
