// Writing SVG by hand: a text buffer with escaping, and marks gathered where they would
// overlap on the page.
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace tapdecode {

// The document as it is written: a picture of a long tap runs to many megabytes, so it goes out
// in pieces as it is made.
struct Svg {
    std::FILE* To = nullptr;
    std::string Out;  // not yet written
    bool Failed = false;
};

// Appends printf-formatted text as it is (markup).
__attribute__((format(printf, 2, 3))) void Put(Svg& svg, const char* format, ...);
// Writes what is not yet written; false once any writing has failed.
bool Flush(Svg& svg);
// Text for an element or an attribute value: & < > " escaped, control bytes and bytes above
// 0x7E as \xNN, so that the document stays well-formed whatever a tap holds.
std::string XmlText(const std::string& text);

// A hover text of one thing marked, made only for the few a group's title lists: a long tap
// has marks by the hundred thousand.
using TitleOf = std::function<std::string(size_t source)>;

// One thing to be marked at a place on the page; Source says which, to its TitleOf.
struct Mark {
    double X = 0, Y = 0;  // Y: where it sits
    double Y2 = 0;        // for marks that span a height (a drop): the other end
    size_t Source = 0;
};

// Marks whose X lie within `width` of the first of a group, drawn as one. Count is how many
// were gathered; the title lists the first few and says how many more there were.
struct MarkGroup {
    double X0 = 0, X1 = 0, YMin = 0, YMax = 0, Y2Min = 0, Y2Max = 0;
    long Count = 0;
    std::string Title;
};

// Gathers marks in order of X (their order in `marks` may be any); `what` names them in a
// group's title ("damaged subpackets").
std::vector<MarkGroup> GatherMarks(std::vector<Mark> marks, double width, const std::string& what,
                                   const TitleOf& title);

// A span of time on the page, e.g. a hold, from x0 to x1. Count: how many things it stands for,
// when it was made from several before it was gathered.
struct Span {
    double X0 = 0, X1 = 0;
    size_t Source = 0;
    long Count = 1;
};

// Spans that touch or lie within `gap` of each other on the page, drawn as one; Count as above.
struct SpanGroup {
    double X0 = 0, X1 = 0;
    long Count = 0;
    std::string Title;
};
// A span whose X1 lies before its X0 (a tap's times may jump back) is taken the right way round.
std::vector<SpanGroup> GatherSpans(std::vector<Span> spans, double gap, const std::string& what,
                                   const TitleOf& title);

}  // namespace tapdecode
