#include "line_log.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <sstream>
#include <string>

#include "stream_reader.h"

namespace tapdecode {

namespace {

enum class MarkKind : uint8_t { Flip, Drop, Insert };

struct Mark {
    long Nth = 0;  // from 1, among the direction's delivered characters
    MarkKind Kind = MarkKind::Flip;
    uint8_t Sent = 0, Got = 0;
};

// One direction as the log delivered it.
struct Delivered {
    std::vector<uint8_t> Bytes;
    std::vector<double> Times;
    std::vector<Mark> Marks;
};

// A log line of bytes: how many of its direction's characters it delivered.
struct Chunk {
    uint8_t Stream = 0;
    uint32_t Count = 0;
};

struct Reader {
    Delivered Way[2];
    std::vector<Chunk> Chunks;
    LineLog Log;
    size_t Total = 0;
};

int HexByte(const std::string& token) {
    if (token.size() != 2) return -1;
    int v = 0;
    for (char c : token) {
        int n = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
        if (n < 0) return -1;
        v = v * 16 + n;
    }
    return v;
}

// "# linesim line BPS bit/s".
void ReadComment(Reader& r, const std::string& text) {
    std::istringstream in(text);
    std::string hash, tool, line, units;
    long bps = 0;
    if (in >> hash >> tool >> line >> bps >> units && hash == "#" && tool == "linesim" &&
        line == "line" && units == "bit/s" && bps > 0 && r.Log.Bps == 0) {
        r.Log.Bps = bps;
    }
}

bool ReadMark(Delivered& way, std::istringstream& in) {
    std::string what, sent, got;
    long nth = 0;
    if (!(in >> what >> nth >> sent) || nth < 1) return false;
    Mark m;
    m.Nth = nth;
    int s = HexByte(sent);
    if (s < 0) return false;
    m.Sent = uint8_t(s);
    if (what == "flip") {
        int g = in >> got ? HexByte(got) : -1;
        if (g < 0) return false;
        m.Kind = MarkKind::Flip;
        m.Got = uint8_t(g);
    } else if (what == "drop" || what == "insert") {
        m.Kind = what == "drop" ? MarkKind::Drop : MarkKind::Insert;
    } else {
        return false;
    }
    way.Marks.push_back(m);
    return true;
}

bool ReadLine(Reader& r, const std::string& text) {
    std::istringstream in(text);
    std::string time, dir;
    if (!(in >> time >> dir)) return false;
    char* end = nullptr;
    double t = std::strtod(time.c_str(), &end);
    if (end == time.c_str() || *end != '\0' || !std::isfinite(t)) return false;
    bool mark = !dir.empty() && dir.back() == '!';
    if (mark) dir.pop_back();
    if (dir != "A>B" && dir != "B>A") return false;
    auto stream = uint8_t(dir == "A>B" ? 0 : 1);
    Delivered& way = r.Way[stream];
    if (mark) {
        if (r.Total >= LOG_CHARS_MAX / 2) {
            r.Log.Truncated = true;
            return true;
        }
        ++r.Total;
        return ReadMark(way, in);
    }
    std::string token;
    uint32_t count = 0;
    bool good = true;
    while (in >> token) {
        int b = HexByte(token);
        if (b < 0) {
            good = false;
            break;
        }
        if (r.Total >= LOG_CHARS_MAX / 2) {
            r.Log.Truncated = true;
            break;
        }
        way.Bytes.push_back(uint8_t(b));
        way.Times.push_back(t);
        ++count;
        ++r.Total;
    }
    if (count > 0) r.Chunks.push_back({stream, count});
    return good;
}

// The direction as sent: each delivered character, undamaged, after the ones lost just before
// it; `after` holds, for each character sent, how many delivered characters come before it
// or with it, so that the streams can be interleaved as the log delivered them.
struct AsSent {
    std::vector<SentChar> Chars;
    std::vector<size_t> After;
};

AsSent Undo(Delivered& way, uint8_t stream, long& marks, long& amiss) {
    std::stable_sort(way.Marks.begin(), way.Marks.end(),
                     [](const Mark& a, const Mark& b) { return a.Nth < b.Nth; });
    AsSent out;
    size_t n = way.Bytes.size(), m = 0;
    for (size_t i = 0; i <= n; ++i) {
        bool skip = false, flipped = false;
        uint8_t byte = i < n ? way.Bytes[i] : 0;
        double time = i < n ? way.Times[i] : (n ? way.Times[n - 1] : 0);
        for (; m < way.Marks.size() && size_t(way.Marks[m].Nth) <= i + 1; ++m) {
            const Mark& k = way.Marks[m];
            bool fits = size_t(k.Nth) == i + 1 &&
                        (k.Kind == MarkKind::Drop || (i < n && k.Got == way.Bytes[i]));
            if (!fits) {
                ++amiss;
                continue;
            }
            ++marks;
            if (k.Kind == MarkKind::Drop) {
                out.Chars.push_back({time, 0, k.Sent, stream, true});
                out.After.push_back(i + 1);
            } else if (k.Kind == MarkKind::Insert) {
                skip = true;
            } else {
                byte = k.Sent;
                flipped = true;
            }
        }
        if (i == n || skip) continue;
        out.Chars.push_back({time, 0, byte, stream, flipped});
        out.After.push_back(i + 1);
    }
    amiss += long(way.Marks.size() - m);
    return out;
}

}  // namespace

LineLog ReadLineLog(std::istream& in, long bps) {
    Reader r;
    std::string text;
    while (std::getline(in, text)) {
        size_t first = text.find_first_not_of(" \t\r");
        if (first == std::string::npos) continue;
        if (text[first] == '#') {
            ReadComment(r, text);
        } else if (!ReadLine(r, text)) {
            ++r.Log.BadLines;
        }
    }
    LineLog& log = r.Log;
    if (bps > 0) log.Bps = bps;
    log.CharsPerSecond = log.Bps / 10.0;
    AsSent sent[2];
    for (uint8_t s = 0; s < 2; ++s) {
        // An insert mark's Got is the byte slipped in, which it names as its only byte.
        for (Mark& k : r.Way[s].Marks) {
            if (k.Kind == MarkKind::Insert) k.Got = k.Sent;
        }
        sent[s] = Undo(r.Way[s], s, log.Marks, log.MarksAmiss);
    }
    Decoder d;
    d.Opt.Gap = std::numeric_limits<double>::infinity();  // the times are places: no silences
    for (int s = 0; s < 2; ++s) {
        Direction way;
        way.Com = 1;
        way.Tx = s == 0;
        d.Rec.Directions.push_back(way);
        d.Streams.emplace_back();
    }
    size_t next[2] = {0, 0}, delivered[2] = {0, 0};
    auto feed = [&](int s, size_t upTo) {
        AsSent& a = sent[s];
        for (; next[s] < a.Chars.size() && a.After[next[s]] <= upTo; ++next[s]) {
            SentChar c = a.Chars[next[s]];
            c.Index = uint32_t(log.Places[s].size());
            auto place = uint32_t(log.Chars.size());
            log.Places[s].push_back(place);
            log.Chars.push_back(c);
            FeedLineByte(d, s, c.Byte, Pos{double(place)});
        }
    };
    for (const Chunk& c : r.Chunks) {
        delivered[c.Stream] += c.Count;
        feed(c.Stream, delivered[c.Stream]);
    }
    for (int s = 0; s < 2; ++s)
        feed(s, std::numeric_limits<size_t>::max());
    Pos end{log.Chars.empty() ? 0 : double(log.Chars.size() - 1)};
    for (int s = 0; s < 2; ++s)
        FinishStream(d, s, end);
    DropEmptySlots(d);
    log.Sent = std::move(d.Rec);
    return std::move(r.Log);
}

uint32_t CharsBefore(const LineLog& log, int s, double place) {
    const std::vector<uint32_t>& p = log.Places[s & 1];
    return uint32_t(std::lower_bound(p.begin(), p.end(), place) - p.begin());
}

}  // namespace tapdecode
