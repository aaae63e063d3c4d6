// tapdecode: a line tap (DORVAK_TAP) shown as ZMODEM frames, for finding out why a transfer
// stalled or failed.
//
//   tapdecode [-v] [-g SECONDS] [FILE]      (standard input when FILE is missing or "-")
//     -v          every data subpacket and every XON/XOFF on a line of its own
//     -g SECONDS  report silences of the whole line longer than this (default 1)
//
// The tap holds lines "<seconds> COM<n> <TX|RX> <hex bytes...>": TX was sent by Dorvak, RX was
// received by it. Each direction of each port is decoded as a stream of its own, the way a
// receiver at its far end would read it: XON and XOFF are taken out first (the link does that),
// then frames are hunted for. One line is printed per event, in the order in which the events
// began on the line: headers (hex, bin16, bin32) with their positions or flags, data subpackets
// with their ends, lengths and CRC checks, CAN runs, stray bytes, long silences. Then a summary
// per stream. Without -v, the good subpackets that follow one header are condensed into a line.
// Lines marked "!" are faults. Bad tap lines are skipped and counted; nothing in the input can
// make the tool fail. Exit status 0, or 2 on a usage error or a file that cannot be opened.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// ZMODEM byte codes, frame types and flag bits.
namespace zm {
constexpr uint8_t ZPAD = 0x2A, ZDLE = 0x18, CAN = 0x18;
constexpr uint8_t ZBIN = 0x41, ZHEX = 0x42, ZBIN32 = 0x43;
constexpr uint8_t ZCRCE = 0x68, ZCRCG = 0x69, ZCRCQ = 0x6A, ZCRCW = 0x6B;
constexpr uint8_t ZRUB0 = 0x6C, ZRUB1 = 0x6D;
constexpr uint8_t XON = 0x11, XOFF = 0x13, CR = 0x0D, LF = 0x0A, BS = 0x08;
constexpr int ZRINIT = 1, ZSINIT = 2, ZACK = 3, ZFILE = 4, ZRPOS = 9, ZDATA = 10, ZEOF = 11,
              ZCRC = 13, ZCHALLENGE = 14, ZCOMPL = 15, ZCOMMAND = 18, ZSTDERR = 19;
constexpr const char* FRAME_NAMES[] = {"ZRQINIT", "ZRINIT", "ZSINIT",   "ZACK",     "ZFILE",
                                       "ZSKIP",   "ZNAK",   "ZABORT",   "ZFIN",     "ZRPOS",
                                       "ZDATA",   "ZEOF",   "ZFERR",    "ZCRC",     "ZCHALLENGE",
                                       "ZCOMPL",  "ZCAN",   "ZFREECNT", "ZCOMMAND", "ZSTDERR"};
constexpr int FRAME_TYPES = 20;
// ZRINIT ZF0: what the receiver can do.
constexpr const char* CAPABILITY_NAMES[8] = {"CANFDX", "CANOVIO", "CANBRK", "CANCRY",
                                             "CANLZW", "CANFC32", "ESCCTL", "ESC8"};
// ZFILE ZF0 (conversion) and ZF1 (management, low 5 bits; 0x80 ZMSKNOLOC).
constexpr const char* CONVERSION_NAMES[4] = {nullptr, "ZCBIN", "ZCNL", "ZCRESUM"};
constexpr const char* MANAGEMENT_NAMES[9] = {nullptr, "ZMNEWL", "ZMCRC",  "ZMAPND", "ZMCLOB",
                                             "ZMNEW", "ZMDIFF", "ZMPROT", "ZMCHNG"};
constexpr uint8_t ZMSKNOLOC = 0x80;
// ZSINIT ZF0.
constexpr uint8_t TESCCTL = 0x40, TESC8 = 0x80;
constexpr uint32_t CRC32_RESIDUE = 0xDEBB20E3;
}  // namespace zm

// Longer than any subpacket a ZMODEM sender makes: past it the stream is taken as lost.
constexpr long MAX_SUBPACKET = 8192;
// Stray bytes kept for the summary of one garbage run; the rest are only counted.
constexpr size_t GARBAGE_KEPT = 48;
// Data of a non-file-data subpacket kept for showing (file information, attention, command).
constexpr size_t INFO_KEPT = 1024;

constexpr std::array<uint16_t, 256> MakeCrc16Table() {
    std::array<uint16_t, 256> t{};
    for (int i = 0; i < 256; ++i) {
        uint16_t c = uint16_t(i << 8);
        for (int k = 0; k < 8; ++k)
            c = uint16_t((c & 0x8000) ? (c << 1) ^ 0x1021 : c << 1);
        t[size_t(i)] = c;
    }
    return t;
}

constexpr std::array<uint32_t, 256> MakeCrc32Table() {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        t[i] = c;
    }
    return t;
}

constexpr auto CRC16_TABLE = MakeCrc16Table();
constexpr auto CRC32_TABLE = MakeCrc32Table();

// The byte enters at the low end, so a check over data and its CRC bytes ends at 0.
uint16_t UpdateCrc16(uint8_t b, uint16_t crc) {
    return uint16_t(CRC16_TABLE[crc >> 8] ^ uint16_t(crc << 8) ^ b);
}

uint32_t UpdateCrc32(uint8_t b, uint32_t crc) {
    return CRC32_TABLE[(crc ^ b) & 0xFF] ^ (crc >> 8);
}

__attribute__((format(printf, 1, 2))) std::string Format(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

std::string Counted(long n, const char* what) {
    return Format("%ld %s%s", n, what, n == 1 ? "" : "s");
}

// ---- Showing bytes -------------------------------------------------------------------------

bool IsTexty(uint8_t b) {
    return (b >= 0x20 && b < 0x7F) || b == zm::CR || b == zm::LF;
}

void AppendQuoted(std::string& out, uint8_t b) {
    if (b == zm::CR)
        out += "\\r";
    else if (b == zm::LF)
        out += "\\n";
    else if (b == '"' || b == '\\')
        out += Format("\\%c", b);
    else
        out += char(b);
}

// A short summary of stray bytes: text in quotes, runs of one byte as "08 x10", the rest in hex.
std::string SummarizeBytes(const std::vector<uint8_t>& bytes, size_t total) {
    std::string out;
    size_t i = 0;
    while (i < bytes.size() && out.size() < 60) {
        size_t run = i;
        while (run < bytes.size() && bytes[run] == bytes[i])
            ++run;
        size_t text = i;
        while (text < bytes.size() && IsTexty(bytes[text]))
            ++text;
        if (!out.empty()) out += ' ';
        if (run - i >= 4) {
            out += Format("%02x x%zu", bytes[i], run - i);
            i = run;
        } else if (text - i >= 2) {
            out += '"';
            for (; i < text && out.size() < 70; ++i)
                AppendQuoted(out, bytes[i]);
            out += '"';
        } else {
            out += Format("%02x", bytes[i++]);
        }
    }
    if (i < total) out += " ...";
    return out;
}

std::string QuotedText(const std::vector<uint8_t>& bytes, size_t from, size_t to, size_t max) {
    std::string out = "\"";
    for (size_t i = from; i < to && i < from + max; ++i) {
        if (IsTexty(bytes[i]))
            AppendQuoted(out, bytes[i]);
        else
            out += Format("\\x%02x", bytes[i]);
    }
    if (to > from + max) out += "...";
    return out + "\"";
}

// ---- Header details ------------------------------------------------------------------------

std::string FrameName(int type) {
    if (type >= 0 && type < zm::FRAME_TYPES) return zm::FRAME_NAMES[type];
    return Format("frame type 0x%02x", type);
}

bool CarriesData(int type) {
    return type == zm::ZSINIT || type == zm::ZFILE || type == zm::ZDATA || type == zm::ZCOMMAND ||
           type == zm::ZSTDERR;
}

uint32_t HeaderValue(const uint8_t* data) {
    return uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 |
           uint32_t(data[3]) << 24;
}

const char* KindName(uint8_t kind) {
    return kind == zm::ZHEX ? "hex" : kind == zm::ZBIN32 ? "bin32" : "bin16";
}

std::string ReceiverInitDetail(const uint8_t* data) {
    std::string caps;
    for (int bit = 0; bit < 8; ++bit) {
        if (!(data[3] & (1 << bit))) continue;
        if (!caps.empty()) caps += '|';
        caps += zm::CAPABILITY_NAMES[bit];
    }
    if (caps.empty()) caps = "no capabilities";
    unsigned buffer = data[0] | unsigned(data[1]) << 8;
    std::string out = Format("%s (0x%02x), buffer %u%s", caps.c_str(), data[3], buffer,
                             buffer == 0 ? " (streaming)" : "");
    if (data[2]) out += Format(", ZF1 0x%02x", data[2]);
    return out;
}

std::string FileOfferDetail(const uint8_t* data) {
    std::vector<std::string> parts;
    uint8_t conversion = data[3], management = data[2];
    if (conversion < 4 && zm::CONVERSION_NAMES[conversion]) {
        parts.push_back(zm::CONVERSION_NAMES[conversion]);
    } else if (conversion) {
        parts.push_back(Format("ZF0 0x%02x", conversion));
    }
    int manage = management & 0x1F;
    if (manage < 9 && zm::MANAGEMENT_NAMES[manage])
        parts.push_back(zm::MANAGEMENT_NAMES[manage]);
    else if (manage)
        parts.push_back(Format("ZF1 0x%02x", management));
    if (management & zm::ZMSKNOLOC) parts.push_back("ZMSKNOLOC");
    if (data[1]) parts.push_back(Format("ZF2 0x%02x", data[1]));
    if (data[0]) parts.push_back(Format("ZF3 0x%02x", data[0]));
    std::string out;
    for (const auto& p : parts)
        out += (out.empty() ? "" : ", ") + p;
    return out.empty() ? "no options" : out;
}

std::string HeaderDetail(int type, const uint8_t* data) {
    uint32_t value = HeaderValue(data);
    switch (type) {
        case zm::ZRINIT:
            return ": " + ReceiverInitDetail(data);
        case zm::ZFILE:
            return ": " + FileOfferDetail(data);
        case zm::ZRPOS:
        case zm::ZDATA:
        case zm::ZEOF:
        case zm::ZACK:
            return Format(" pos %u", value);
        case zm::ZCRC:
        case zm::ZCHALLENGE:
            return Format(" value 0x%08x", value);
        case zm::ZCOMPL:
            return Format(" status %u", value);
        case zm::ZSINIT:
            if (data[3] == 0) return "";
            return Format(": %s%s(0x%02x)", data[3] & zm::TESCCTL ? "TESCCTL " : "",
                          data[3] & zm::TESC8 ? "TESC8 " : "", data[3]);
        default:
            break;
    }
    if (value == 0) return "";
    return Format(" data %02x %02x %02x %02x", data[0], data[1], data[2], data[3]);
}

// ---- File information and other subpacket contents -----------------------------------------

// Seconds since 1970 as a calendar date (proleptic Gregorian, no zone).
std::string CalendarText(uint64_t seconds) {
    int64_t days = int64_t(seconds / 86400), rest = int64_t(seconds % 86400);
    days += 719468;
    int64_t era = days / 146097, doe = days - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100), mp = (5 * doy + 2) / 153;
    int64_t day = doy - (153 * mp + 2) / 5 + 1, month = mp < 10 ? mp + 3 : mp - 9;
    int64_t year = yoe + era * 400 + (month <= 2);
    return Format("%04lld-%02lld-%02lld %02lld:%02lld:%02lld", (long long)year, (long long)month,
                  (long long)day, (long long)(rest / 3600), (long long)(rest / 60 % 60),
                  (long long)(rest % 60));
}

// The octal time field as a date, or nothing when it is no octal number of sensible size.
std::string OctalDateText(const std::string& field) {
    if (field.empty() || field.size() > 14) return "";
    uint64_t seconds = 0;
    for (char c : field) {
        if (c < '0' || c > '7') return "";
        seconds = seconds * 8 + uint64_t(c - '0');
    }
    return CalendarText(seconds);
}

// "name" NUL length blank octal-time [further fields], as the sender writes it after ZFILE.
std::string FileInfoText(const std::vector<uint8_t>& info) {
    size_t nul = 0;
    while (nul < info.size() && info[nul] != 0)
        ++nul;
    if (nul == info.size()) return "file information without the NUL after the name";
    if (nul == 0) return "empty name (end of the batch)";
    std::string out = QuotedText(info, 0, nul, 64);
    std::string rest;
    for (size_t i = nul + 1; i < info.size() && info[i] != 0; ++i)
        rest += char(info[i]);
    std::istringstream fields(rest);
    std::string length, date;
    fields >> length >> date;
    if (length.empty()) return out + ", no length";
    out += ", " + length + " bytes";
    std::string calendar = OctalDateText(date);
    if (!calendar.empty())
        out += ", modified " + calendar + " (" + date + ")";
    else if (!date.empty())
        out += ", date field \"" + date + "\"";
    std::string more;
    std::getline(fields, more);
    if (more.find_first_not_of(' ') != std::string::npos) {
        std::vector<uint8_t> extra(more.begin(), more.end());
        out += ", more fields " + QuotedText(extra, 1, extra.size(), 40);
    }
    return out;
}

std::string SubpacketInfo(int type, const std::vector<uint8_t>& info) {
    size_t end = 0;
    while (end < info.size() && info[end] != 0)
        ++end;
    switch (type) {
        case zm::ZFILE:
            return FileInfoText(info);
        case zm::ZSINIT:
            return "attention " + QuotedText(info, 0, end, 32);
        case zm::ZCOMMAND:
            return "command " + QuotedText(info, 0, end, 48);
        case zm::ZSTDERR:
            return "text " + QuotedText(info, 0, end, 48);
        default:
            return "";
    }
}

const char* EndName(int end) {
    constexpr const char* NAMES[4] = {"ZCRCE", "ZCRCG", "ZCRCQ", "ZCRCW"};
    return end >= zm::ZCRCE && end <= zm::ZCRCW ? NAMES[end - zm::ZCRCE] : "?";
}

// ---- Events --------------------------------------------------------------------------------

// Where a byte was in the tap: its line, its place in the line, and the line's time.
struct Pos {
    long Line = 0;
    int Index = 0;
    double Time = 0;
};

enum class EventKind { Note, Header, Subpacket };

struct Event {
    Pos At;
    int Stream = -1;  // -1: the whole line (a silence)
    EventKind Kind = EventKind::Note;
    bool Fault = false;
    std::string Text;   // notes and headers
    int Type = -1;      // headers: the frame type; subpackets: that of their header
    bool Good = false;  // headers and subpackets: the CRC checks
    // Subpackets only.
    int End = 0;
    uint64_t Offset = 0;
    long Length = 0;
    bool CutShort = false;  // bad, and its end and CRC are those of an empty subpacket
    std::string Info;
};

struct Stats {
    long Bytes = 0, Headers = 0, Subpackets = 0, CrcErrors = 0, Broken = 0, CanRuns = 0,
         GarbageBytes = 0, Xoffs = 0;
    uint64_t DataBytes = 0;
};

// Undoing ZDLE escapes, byte by byte.
struct Unescape {
    bool AfterZdle = false;
    int Cans = 0;
};

enum class EscKind { None, Byte, FrameEnd, Cancel, Bad };

struct EscResult {
    EscKind Kind;
    uint8_t Value;
};

// As the receiving end reads it: ZDLE and four CANs (five in a row) is a cancel; CANs right
// after a ZDLE are otherwise dropped.
EscResult FeedEscaped(Unescape& u, uint8_t b) {
    if (!u.AfterZdle) {
        if (b != zm::ZDLE) return {EscKind::Byte, b};
        u.AfterZdle = true;
        u.Cans = 0;
        return {EscKind::None, 0};
    }
    if (b == zm::CAN && u.Cans < 3) {
        ++u.Cans;
        return {EscKind::None, 0};
    }
    u.AfterZdle = false;
    if (b == zm::CAN) return {EscKind::Cancel, b};
    if (b >= zm::ZCRCE && b <= zm::ZCRCW) return {EscKind::FrameEnd, b};
    if (b == zm::ZRUB0) return {EscKind::Byte, 0x7F};
    if (b == zm::ZRUB1) return {EscKind::Byte, 0xFF};
    if ((b & 0x60) == 0x40) return {EscKind::Byte, uint8_t(b ^ 0x40)};
    return {EscKind::Bad, b};
}

// ---- One direction of one port -------------------------------------------------------------

enum class Phase { Hunt, AfterPad, FrameKind, HexBody, HexTrailer, BinaryBody, Data, DataCrc };

struct Stream {
    int Com = 0;
    bool Tx = false;
    Phase Now = Phase::Hunt;
    Stats Count;
    // Stray bytes and CAN runs between frames.
    std::vector<uint8_t> Garbage;
    long GarbageCount = 0;
    Pos GarbageStart;
    long CanRun = 0;
    Pos CanStart;
    // The header being read.
    Pos FrameStart;
    int Pads = 0;
    uint8_t Kind = 0;
    uint8_t Body[9] = {};
    int BodyLength = 0;
    int Nibble = -1;
    int TrailerSeen = 0;
    bool DataAfterTrailer = false;
    Unescape Esc;
    // The data subpackets after a header that carries data.
    int DataType = -1;
    bool Crc32 = false;
    uint64_t Offset = 0;
    long Length = 0;
    uint32_t Crc = 0;
    int End = 0;
    int CrcLeft = 0;
    uint8_t CrcBytes[4] = {};
    bool SubStarted = false;
    Pos SubStart;
    std::vector<uint8_t> Info;
    // Flow control.
    bool XoffPending = false;
    Pos XoffAt;
};

struct Options {
    bool Verbose = false;
    double Gap = 1.0;
    const char* Path = nullptr;
};

struct Decoder {
    Options Opt;
    std::vector<Stream> Streams;
    std::vector<Event> Events;
    long BadLines = 0, FirstBadLine = 0, DamagedLines = 0;
    bool AnyBytes = false;
    double FirstTime = 0, LastTime = 0;
};

Event& AddEvent(Decoder& d, int stream, Pos at, EventKind kind, std::string text) {
    Event e;
    e.At = at;
    e.Stream = stream;
    e.Kind = kind;
    e.Text = std::move(text);
    d.Events.push_back(std::move(e));
    return d.Events.back();
}

void AddNote(Decoder& d, int id, Pos at, std::string text) {
    AddEvent(d, id, at, EventKind::Note, std::move(text));
}

void AddFault(Decoder& d, int id, Pos at, std::string text) {
    AddEvent(d, id, at, EventKind::Note, std::move(text)).Fault = true;
}

void AddBroken(Decoder& d, int id, Pos at, std::string text) {
    d.Streams[size_t(id)].Count.Broken++;
    AddFault(d, id, at, std::move(text));
}

void AddGarbage(Stream& s, uint8_t b, Pos at) {
    if (s.GarbageCount == 0) s.GarbageStart = at;
    if (s.Garbage.size() < GARBAGE_KEPT) s.Garbage.push_back(b);
    ++s.GarbageCount;
}

void FlushGarbage(Decoder& d, int id) {
    Stream& s = d.Streams[size_t(id)];
    if (s.GarbageCount == 0) return;
    std::string text;
    if (s.Garbage == std::vector<uint8_t>{'r', 'z', zm::CR}) {
        text = "\"rz\\r\" wake-up";
    } else if (s.Garbage == std::vector<uint8_t>{'O', 'O'}) {
        text = "\"OO\" over and out";
    } else if (s.GarbageCount == long(s.Garbage.size()) &&
               s.Garbage == std::vector<uint8_t>(s.Garbage.size(), zm::BS)) {
        text = Format("BS x%ld (backspaces that end a cancel)", s.GarbageCount);
    } else {
        text = Format("garbage %ld byte%s: ", s.GarbageCount, s.GarbageCount == 1 ? "" : "s") +
               SummarizeBytes(s.Garbage, size_t(s.GarbageCount));
        s.Count.GarbageBytes += s.GarbageCount;
    }
    Pos at = s.GarbageStart;
    s.Garbage.clear();
    s.GarbageCount = 0;
    AddNote(d, id, at, text);
}

// A lone 0x18 among stray bytes is line noise more likely than a cancel: it stays with them.
void FlushCanRun(Decoder& d, int id) {
    Stream& s = d.Streams[size_t(id)];
    if (s.CanRun == 0) return;
    long run = s.CanRun;
    s.CanRun = 0;
    if (run == 1) {
        AddGarbage(s, zm::CAN, s.CanStart);
        return;
    }
    FlushGarbage(d, id);
    s.Count.CanRuns++;
    AddEvent(d, id, s.CanStart, EventKind::Note,
             Format("CAN x%ld%s", run, run >= 5 ? " (cancel)" : ""));
}

void StartCanRun(Stream& s, long count, Pos at) {
    s.CanRun = count;
    s.CanStart = at;
    s.Now = Phase::Hunt;
}

// The ZPADs of a start that came to nothing were stray bytes after all.
void GiveBackPads(Stream& s) {
    for (int i = 0; i < s.Pads; ++i)
        AddGarbage(s, zm::ZPAD, s.FrameStart);
    s.Pads = 0;
}

void NewSubpacket(Stream& s) {
    s.Length = 0;
    s.Crc = s.Crc32 ? 0xFFFFFFFFu : 0;
    s.SubStarted = false;
    s.Info.clear();
    s.Esc = {};
    s.Now = Phase::Data;
}

void StartData(Stream& s) {
    s.DataType = s.Body[0];
    s.Crc32 = s.Kind == zm::ZBIN32;
    s.Offset = s.DataType == zm::ZDATA ? HeaderValue(s.Body + 1) : 0;
    NewSubpacket(s);
}

bool HeaderCrcGood(const Stream& s) {
    if (s.Kind == zm::ZBIN32) {
        uint32_t crc = 0xFFFFFFFFu;
        for (int i = 0; i < 9; ++i)
            crc = UpdateCrc32(s.Body[i], crc);
        return crc == zm::CRC32_RESIDUE;
    }
    uint16_t crc = 0;
    for (int i = 0; i < 7; ++i)
        crc = UpdateCrc16(s.Body[i], crc);
    return crc == 0;
}

void FinishHeader(Decoder& d, int id) {
    Stream& s = d.Streams[size_t(id)];
    bool good = HeaderCrcGood(s);
    int type = s.Body[0];
    std::string text = FrameName(type) + " " + KindName(s.Kind) + HeaderDetail(type, s.Body + 1);
    if (!good) text += ", header CRC BAD";
    s.Count.Headers++;
    if (!good) s.Count.CrcErrors++;
    bool data = good && CarriesData(type);
    if (s.Kind == zm::ZHEX) {
        s.Now = Phase::HexTrailer;
        s.TrailerSeen = 0;
        s.DataAfterTrailer = data;
    } else if (data) {
        StartData(s);
    } else {
        s.Now = Phase::Hunt;
    }
    Event& e = AddEvent(d, id, s.FrameStart, EventKind::Header, text);
    e.Type = type;
    e.Good = good;
    e.Fault = !good;
}

// A sender that drops what is still queued for the line when the receiver interrupts, and then
// ends the frame with an empty subpacket, leaves a cut subpacket whose end and CRC are those of
// the empty one.
bool EndsLikeEmptySubpacket(const Stream& s) {
    if (s.Crc32) {
        uint32_t crc = ~UpdateCrc32(uint8_t(s.End), 0xFFFFFFFFu);
        for (int i = 0; i < 4; ++i, crc >>= 8) {
            if (s.CrcBytes[i] != (crc & 0xFF)) return false;
        }
        return true;
    }
    uint16_t crc = UpdateCrc16(0, UpdateCrc16(0, UpdateCrc16(uint8_t(s.End), 0)));
    return s.CrcBytes[0] == crc >> 8 && s.CrcBytes[1] == (crc & 0xFF);
}

void FinishSubpacket(Decoder& d, int id) {
    Stream& s = d.Streams[size_t(id)];
    bool good = s.Crc32 ? s.Crc == zm::CRC32_RESIDUE : s.Crc == 0;
    s.Count.Subpackets++;
    s.Count.DataBytes += uint64_t(s.Length);
    if (!good) s.Count.CrcErrors++;
    Event& e = AddEvent(d, id, s.SubStart, EventKind::Subpacket, "");
    e.Type = s.DataType;
    e.Good = good;
    e.Fault = !good;
    e.End = s.End;
    e.Offset = s.Offset;
    e.Length = s.Length;
    e.CutShort = !good && s.Length > 0 && EndsLikeEmptySubpacket(s);
    e.Info = SubpacketInfo(s.DataType, s.Info);
    s.Offset += uint64_t(s.Length);
    if (s.End == zm::ZCRCG || s.End == zm::ZCRCQ)
        NewSubpacket(s);
    else
        s.Now = Phase::Hunt;
}

// ---- The byte handlers, one per phase ------------------------------------------------------

void FeedByte(Decoder& d, int id, uint8_t b, Pos at);

void OnHunt(Decoder& d, int id, uint8_t b, Pos at) {
    Stream& s = d.Streams[size_t(id)];
    uint8_t c = b & 0x7F;
    if (s.CanRun) {
        if (c == zm::CAN) {
            ++s.CanRun;
            return;
        }
        FlushCanRun(d, id);
    }
    if (c == zm::ZPAD) {
        s.Now = Phase::AfterPad;
        s.Pads = 1;
        s.FrameStart = at;
    } else if (c == zm::CAN) {
        StartCanRun(s, 1, at);
    } else {
        AddGarbage(s, b, at);
    }
}

void OnAfterPad(Decoder& d, int id, uint8_t b, Pos at) {
    Stream& s = d.Streams[size_t(id)];
    uint8_t c = b & 0x7F;
    if (c == zm::ZPAD) {
        ++s.Pads;
    } else if (c == zm::ZDLE) {
        s.Now = Phase::FrameKind;
    } else {
        GiveBackPads(s);
        AddGarbage(s, b, at);
        s.Now = Phase::Hunt;
    }
    (void)d;
}

void OnFrameKind(Decoder& d, int id, uint8_t b, Pos at) {
    Stream& s = d.Streams[size_t(id)];
    uint8_t c = b & 0x7F;
    if (c == zm::ZHEX || c == zm::ZBIN || c == zm::ZBIN32) {
        s.Pads = 0;
        FlushGarbage(d, id);
        s.Kind = c;
        s.BodyLength = 0;
        s.Nibble = -1;
        s.Esc = {};
        s.Now = c == zm::ZHEX ? Phase::HexBody : Phase::BinaryBody;
        return;
    }
    GiveBackPads(s);
    s.Now = Phase::Hunt;
    if (c == zm::CAN) {  // ZPAD then two 0x18: the second starts a CAN run with the first
        FlushGarbage(d, id);
        StartCanRun(s, 2, at);
        return;
    }
    AddGarbage(s, zm::ZDLE, at);
    AddGarbage(s, b, at);
}

int HexDigitValue(uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;  // upper case too: the reading end takes lower case only
}

void OnHexBody(Decoder& d, int id, uint8_t b, Pos at) {
    Stream& s = d.Streams[size_t(id)];
    uint8_t c = b & 0x7F;
    if (c == zm::XON || c == zm::XOFF) return;
    int v = HexDigitValue(c);
    if (v < 0) {
        int digits = s.BodyLength * 2 + (s.Nibble >= 0);
        AddBroken(d, id, s.FrameStart,
                  Format("hex header broken: byte %02x is not a lower-case hex digit (after %d "
                         "digits)",
                         b, digits));
        s.Now = Phase::Hunt;
        FeedByte(d, id, b, at);  // it may start the next frame
        return;
    }
    if (s.Nibble < 0) {
        s.Nibble = v;
        return;
    }
    s.Body[s.BodyLength++] = uint8_t(s.Nibble * 16 + v);
    s.Nibble = -1;
    if (s.BodyLength == 7) FinishHeader(d, id);
}

// A hex header ends with CR LF (either may have bit 7 set); its XON went with the flow control.
void OnHexTrailer(Decoder& d, int id, uint8_t b, Pos at) {
    Stream& s = d.Streams[size_t(id)];
    uint8_t c = b & 0x7F;
    if (c == zm::CR && s.TrailerSeen == 0) {
        s.TrailerSeen = 1;
        return;
    }
    bool ended = c == zm::LF;
    if (s.DataAfterTrailer)
        StartData(s);
    else
        s.Now = Phase::Hunt;
    if (!ended) FeedByte(d, id, b, at);
}

// A binary header, a subpacket or its CRC ended by a CAN run, a bad escape or a misplaced
// frame end. Returns with the stream hunting; the caller passes the byte on when it may start
// something new.
void BreakFrame(Decoder& d, int id, EscResult r, Pos start, const std::string& what, Pos at) {
    Stream& s = d.Streams[size_t(id)];
    std::string why;
    if (r.Kind == EscKind::Cancel)
        why = "cut by a CAN run";
    else if (r.Kind == EscKind::FrameEnd)
        why = Format("broken by a frame end %s", EndName(r.Value));
    else
        why = Format("broken by a bad escape 18 %02x", r.Value);
    AddBroken(d, id, start, what + " " + why);
    s.Now = Phase::Hunt;
    if (r.Kind == EscKind::Cancel) StartCanRun(s, 5, at);
}

void OnBinaryBody(Decoder& d, int id, uint8_t b, Pos at) {
    Stream& s = d.Streams[size_t(id)];
    EscResult r = FeedEscaped(s.Esc, b);
    if (r.Kind == EscKind::None) return;
    if (r.Kind == EscKind::Byte) {
        s.Body[s.BodyLength++] = r.Value;
        if (s.BodyLength == (s.Kind == zm::ZBIN32 ? 9 : 7)) FinishHeader(d, id);
        return;
    }
    std::string what =
        std::string(KindName(s.Kind)) + " header after " + Counted(s.BodyLength, "byte");
    BreakFrame(d, id, r, s.FrameStart, what, at);
    if (r.Kind == EscKind::Bad) FeedByte(d, id, b, at);
}

std::string SubpacketName(const Stream& s) {
    if (s.DataType == zm::ZDATA)
        return Format("ZDATA subpacket at %llu", (unsigned long long)s.Offset);
    return FrameName(s.DataType) + " subpacket";
}

void OnData(Decoder& d, int id, uint8_t b, Pos at) {
    Stream& s = d.Streams[size_t(id)];
    if (!s.SubStarted) {
        s.SubStarted = true;
        s.SubStart = at;
    }
    EscResult r = FeedEscaped(s.Esc, b);
    if (r.Kind == EscKind::None) return;
    if (r.Kind == EscKind::Byte) {
        ++s.Length;
        s.Crc = s.Crc32 ? UpdateCrc32(r.Value, s.Crc) : UpdateCrc16(r.Value, uint16_t(s.Crc));
        if (s.DataType != zm::ZDATA && s.Info.size() < INFO_KEPT) s.Info.push_back(r.Value);
        if (s.Length > MAX_SUBPACKET) {
            AddBroken(d, id, s.SubStart,
                      SubpacketName(s) + Format(": no frame end within %ld bytes", MAX_SUBPACKET));
            s.Now = Phase::Hunt;
        }
        return;
    }
    if (r.Kind == EscKind::FrameEnd) {
        s.End = r.Value;
        s.Crc = s.Crc32 ? UpdateCrc32(r.Value, s.Crc) : UpdateCrc16(r.Value, uint16_t(s.Crc));
        s.CrcLeft = s.Crc32 ? 4 : 2;
        s.Now = Phase::DataCrc;
        return;
    }
    BreakFrame(d, id, r, s.SubStart, SubpacketName(s) + " after " + Counted(s.Length, "byte"), at);
    if (r.Kind == EscKind::Bad) FeedByte(d, id, b, at);
}

void OnDataCrc(Decoder& d, int id, uint8_t b, Pos at) {
    Stream& s = d.Streams[size_t(id)];
    EscResult r = FeedEscaped(s.Esc, b);
    if (r.Kind == EscKind::None) return;
    if (r.Kind == EscKind::Byte) {
        s.Crc = s.Crc32 ? UpdateCrc32(r.Value, s.Crc) : UpdateCrc16(r.Value, uint16_t(s.Crc));
        s.CrcBytes[(s.Crc32 ? 4 : 2) - s.CrcLeft] = r.Value;
        if (--s.CrcLeft == 0) FinishSubpacket(d, id);
        return;
    }
    BreakFrame(d, id, r, s.SubStart, SubpacketName(s) + " in its CRC", at);
    if (r.Kind == EscKind::Bad) FeedByte(d, id, b, at);
}

// XON and XOFF never reach the reading end (its link takes them); an XOFF that holds the line
// long, or is never lifted, is what a stalled transfer may come down to.
void OnFlowControl(Decoder& d, int id, uint8_t b, Pos at) {
    Stream& s = d.Streams[size_t(id)];
    if (b == zm::XOFF) {
        s.Count.Xoffs++;
        if (d.Opt.Verbose) AddNote(d, id, at, "XOFF");
        if (!s.XoffPending) s.XoffAt = at;
        s.XoffPending = true;
        return;
    }
    if (!s.XoffPending) return;  // the XON that ends hex headers and some subpackets
    s.XoffPending = false;
    double held = at.Time - s.XoffAt.Time;
    if (d.Opt.Verbose)
        AddNote(d, id, at, Format("XON (after %.3f s)", held));
    else if (held > d.Opt.Gap)
        AddNote(d, id, s.XoffAt, Format("XOFF held %.1f s", held));
}

void FeedByte(Decoder& d, int id, uint8_t b, Pos at) {
    switch (d.Streams[size_t(id)].Now) {
        case Phase::Hunt:
            OnHunt(d, id, b, at);
            break;
        case Phase::AfterPad:
            OnAfterPad(d, id, b, at);
            break;
        case Phase::FrameKind:
            OnFrameKind(d, id, b, at);
            break;
        case Phase::HexBody:
            OnHexBody(d, id, b, at);
            break;
        case Phase::HexTrailer:
            OnHexTrailer(d, id, b, at);
            break;
        case Phase::BinaryBody:
            OnBinaryBody(d, id, b, at);
            break;
        case Phase::Data:
            OnData(d, id, b, at);
            break;
        case Phase::DataCrc:
            OnDataCrc(d, id, b, at);
            break;
    }
}

void FeedLineByte(Decoder& d, int id, uint8_t b, Pos at) {
    d.Streams[size_t(id)].Count.Bytes++;
    if (b == zm::XON || b == zm::XOFF)
        OnFlowControl(d, id, b, at);
    else
        FeedByte(d, id, b, at);
}

// What was still open when the tap ended.
void FinishStream(Decoder& d, int id, Pos end) {
    Stream& s = d.Streams[size_t(id)];
    FlushCanRun(d, id);
    switch (s.Now) {
        case Phase::AfterPad:
            GiveBackPads(s);
            break;
        case Phase::FrameKind:
            GiveBackPads(s);
            AddGarbage(s, zm::ZDLE, end);
            break;
        case Phase::HexBody:
        case Phase::BinaryBody:
            AddBroken(d, id, s.FrameStart,
                      Format("%s header incomplete: the tap ends inside it", KindName(s.Kind)));
            break;
        case Phase::Data:
            if (s.SubStarted) {
                AddBroken(d, id, s.SubStart,
                          SubpacketName(s) + " incomplete: the tap ends after " +
                              Counted(s.Length, "byte"));
            } else {
                AddFault(d, id, end,
                         FrameName(s.DataType) + " frame still open: no ZCRCE or ZCRCW came");
            }
            break;
        case Phase::DataCrc:
            AddBroken(d, id, s.SubStart, SubpacketName(s) + " incomplete: the tap ends in its CRC");
            break;
        default:
            break;
    }
    s.Now = Phase::Hunt;
    FlushGarbage(d, id);
    if (s.XoffPending) AddFault(d, id, s.XoffAt, "XOFF never lifted before the tap ends");
}

// ---- Reading the tap -----------------------------------------------------------------------

struct TapLine {
    double Time = 0;
    int Com = 0;
    bool Tx = false;
    std::vector<uint8_t> Bytes;
    bool Damaged = false;  // a token that was no byte ended the line early
};

int HexNibble(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool ParseLineStart(std::istringstream& in, TapLine& out) {
    std::string time, com, dir;
    if (!(in >> time >> com >> dir)) return false;
    char* end = nullptr;
    out.Time = std::strtod(time.c_str(), &end);
    if (end == time.c_str() || *end != '\0' || !std::isfinite(out.Time)) return false;
    if (com.size() < 4 || com.size() > 6 || com.compare(0, 3, "COM") != 0) return false;
    out.Com = 0;
    for (size_t i = 3; i < com.size(); ++i) {
        if (com[i] < '0' || com[i] > '9') return false;
        out.Com = out.Com * 10 + (com[i] - '0');
    }
    if (dir != "TX" && dir != "RX") return false;
    out.Tx = dir == "TX";
    return true;
}

bool ParseTapLine(const std::string& text, TapLine& out) {
    std::istringstream in(text);
    if (!ParseLineStart(in, out)) return false;
    std::string token;
    while (in >> token) {
        int high = token.size() == 2 ? HexNibble(token[0]) : -1;
        int low = token.size() == 2 ? HexNibble(token[1]) : -1;
        if (high < 0 || low < 0) {
            out.Damaged = true;
            break;
        }
        out.Bytes.push_back(uint8_t(high * 16 + low));
    }
    return true;
}

int StreamFor(Decoder& d, int com, bool tx) {
    for (size_t i = 0; i < d.Streams.size(); ++i) {
        if (d.Streams[i].Com == com && d.Streams[i].Tx == tx) return int(i);
    }
    Stream s;
    s.Com = com;
    s.Tx = tx;
    d.Streams.push_back(std::move(s));
    return int(d.Streams.size() - 1);
}

void NoteSilence(Decoder& d, const TapLine& line, long number) {
    if (!d.AnyBytes) {
        d.AnyBytes = true;
        d.FirstTime = d.LastTime = line.Time;
        return;
    }
    double gap = line.Time - d.LastTime;
    if (gap > d.Opt.Gap) {
        Pos at{number, -1, d.LastTime};
        AddNote(d, -1, at, Format("... %.1f s silence", gap));
    }
    if (line.Time > d.LastTime) d.LastTime = line.Time;
}

void ProcessLine(Decoder& d, const std::string& text, long number) {
    size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos || text[first] == '#') return;
    TapLine line;
    if (!ParseTapLine(text, line)) {
        if (d.BadLines++ == 0) d.FirstBadLine = number;
        return;
    }
    if (line.Damaged) d.DamagedLines++;
    if (line.Bytes.empty()) return;
    NoteSilence(d, line, number);
    int id = StreamFor(d, line.Com, line.Tx);
    for (size_t i = 0; i < line.Bytes.size(); ++i) {
        FeedLineByte(d, id, line.Bytes[i], Pos{number, int(i), line.Time});
    }
}

// ---- Printing ------------------------------------------------------------------------------

struct Printer {
    const Decoder& D;
    bool ManyPorts = false;
    int LabelWidth = 2;
    std::vector<bool> Done;  // events already shown merged into an earlier line
};

std::string StreamLabel(const Printer& p, int id) {
    if (id < 0) return "";
    const Stream& s = p.D.Streams[size_t(id)];
    std::string dir = s.Tx ? "TX" : "RX";
    return p.ManyPorts ? Format("COM%d ", s.Com) + dir : dir;
}

void PrintLine(const Printer& p, const Event& e, const std::string& text) {
    std::printf("%10.3f  %-*s %c %s\n", e.At.Time, p.LabelWidth, StreamLabel(p, e.Stream).c_str(),
                e.Fault ? '!' : ' ', text.c_str());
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
    bool condense = !p.D.Opt.Verbose;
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
        size_t to = p.D.Opt.Verbose ? i : RunEnd(events, i, e.Stream);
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
    const Decoder& d = p.D;
    std::printf("-- summary\n");
    // By port, TX before RX, whichever spoke first.
    std::vector<int> order;
    for (size_t i = 0; i < d.Streams.size(); ++i)
        order.push_back(int(i));
    std::sort(order.begin(), order.end(), [&d](int a, int b) {
        const Stream &x = d.Streams[size_t(a)], &y = d.Streams[size_t(b)];
        return x.Com != y.Com ? x.Com < y.Com : x.Tx > y.Tx;
    });
    for (int i : order) {
        const Stats& c = d.Streams[size_t(i)].Count;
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

void PrintAll(Decoder& d) {
    // Events in the order in which they began on the line: the tap's own order.
    std::stable_sort(d.Events.begin(), d.Events.end(), [](const Event& a, const Event& b) {
        return a.At.Line != b.At.Line ? a.At.Line < b.At.Line : a.At.Index < b.At.Index;
    });
    Printer p{d, false, 2, std::vector<bool>(d.Events.size(), false)};
    for (const Stream& s : d.Streams)
        p.ManyPorts = p.ManyPorts || s.Com != d.Streams[0].Com;
    if (p.ManyPorts) p.LabelWidth = 9;
    std::printf(
        "# TX: sent by Dorvak, RX: received by Dorvak; times in seconds; ! marks a fault\n");
    for (size_t i = 0; i < d.Events.size();)
        i = PrintEvent(p, d.Events, i);
    PrintSummary(p);
}

// ---- Command line --------------------------------------------------------------------------

void Usage(FILE* to) {
    std::fprintf(to,
                 "usage: tapdecode [-v] [-g SECONDS] [FILE]\n"
                 "  shows a DORVAK_TAP line record as ZMODEM frames (standard input when no "
                 "FILE)\n"
                 "  -v          every subpacket and XON/XOFF on its own line\n"
                 "  -g SECONDS  report silences longer than this (default 1)\n");
}

// Returns 0 when the options are good, else the exit status to end with.
int ParseOptions(int argc, char** argv, Options& opt) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "-v") {
            opt.Verbose = true;
        } else if (a == "-g" && i + 1 < argc) {
            char* end = nullptr;
            opt.Gap = std::strtod(argv[++i], &end);
            if (*end != '\0' || !std::isfinite(opt.Gap) || opt.Gap <= 0) {
                std::fprintf(stderr, "tapdecode: -g needs a number of seconds above 0\n");
                return 2;
            }
        } else if (a == "-h" || a == "--help") {
            Usage(stdout);
            return -1;
        } else if ((a.size() > 1 && a[0] == '-') || opt.Path) {
            Usage(stderr);
            return 2;
        } else {
            opt.Path = argv[i];
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Decoder d;
    int status = ParseOptions(argc, argv, d.Opt);
    if (status != 0) return status < 0 ? 0 : status;
    std::ifstream file;
    bool useStdin = !d.Opt.Path || std::string(d.Opt.Path) == "-";
    if (!useStdin) {
        file.open(d.Opt.Path, std::ios::binary);
        if (!file) {
            std::fprintf(stderr, "tapdecode: cannot open %s\n", d.Opt.Path);
            return 2;
        }
    }
    std::istream& in = useStdin ? std::cin : file;
    std::string text;
    long number = 0;
    while (std::getline(in, text))
        ProcessLine(d, text, ++number);
    Pos end{number + 1, 0, d.LastTime};
    for (size_t i = 0; i < d.Streams.size(); ++i)
        FinishStream(d, int(i), end);
    PrintAll(d);
    return 0;
}
