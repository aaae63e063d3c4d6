#include "stream_reader.h"

#include "frames.h"
#include "show_bytes.h"

namespace tapdecode {

namespace {

// Longer than any subpacket a ZMODEM sender makes: past it the stream is taken as lost.
constexpr long MAX_SUBPACKET = 8192;
// Stray bytes kept for the summary of one garbage run; the rest are only counted.
constexpr size_t GARBAGE_KEPT = 48;
// Data of a non-file-data subpacket kept for showing (file information, attention, command).
constexpr size_t INFO_KEPT = 1024;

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

Stats& Tally(Decoder& d, int id) {
    return d.Rec.Directions[size_t(id)].Count;
}

Event& AddEvent(Decoder& d, int stream, Pos at, EventKind kind, std::string text) {
    Event e;
    e.At = at;
    e.Stream = stream;
    e.Kind = kind;
    e.Text = std::move(text);
    d.Rec.Events.push_back(std::move(e));
    return d.Rec.Events.back();
}

}  // namespace

void AddNote(Decoder& d, int id, Pos at, std::string text) {
    AddEvent(d, id, at, EventKind::Note, std::move(text));
}

namespace {

void AddFault(Decoder& d, int id, Pos at, Damage hit, std::string text) {
    Event& e = AddEvent(d, id, at, EventKind::Note, std::move(text));
    e.Fault = true;
    e.Hit = hit;
}

// A broken subpacket keeps its frame type and its place in the file.
void AddBroken(Decoder& d, int id, Pos at, Damage hit, std::string text) {
    Tally(d, id).Broken++;
    AddFault(d, id, at, hit, std::move(text));
    if (hit != Damage::Subpacket) return;
    d.Rec.Events.back().Type = d.Streams[size_t(id)].DataType;
    d.Rec.Events.back().Offset = d.Streams[size_t(id)].Offset;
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
        Tally(d, id).GarbageBytes += s.GarbageCount;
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
    Tally(d, id).CanRuns++;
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

void FinishHeader(Decoder& d, int id, double endTime) {
    Stream& s = d.Streams[size_t(id)];
    bool good = HeaderCrcGood(s);
    int type = s.Body[0];
    std::string text = FrameName(type) + " " + KindName(s.Kind) + HeaderDetail(type, s.Body + 1);
    if (!good) text += ", header CRC BAD";
    Tally(d, id).Headers++;
    if (!good) Tally(d, id).CrcErrors++;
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
    e.Hit = good ? Damage::None : Damage::Header;
    e.Offset = HeaderValue(s.Body + 1);
    e.EndTime = endTime;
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

// "name" NUL "length ..." as the sender writes it after ZFILE.
void NoteFileOffer(Decoder& d, int id, const std::vector<uint8_t>& info) {
    size_t nul = 0;
    while (nul < info.size() && info[nul] != 0)
        ++nul;
    if (nul == 0 || nul == info.size()) return;  // the batch's end, or no name at all
    FileOffer f;
    for (size_t i = 0; i < nul && i < 64; ++i)
        f.Name += IsTexty(info[i]) ? std::string(1, char(info[i])) : Format("\\x%02x", info[i]);
    for (size_t i = nul + 1; i < info.size() && info[i] >= '0' && info[i] <= '9'; ++i)
        f.Length = f.Length * 10 + uint64_t(info[i] - '0');
    f.Stream = id;
    for (const FileOffer& known : d.Rec.Files) {
        if (known.Name == f.Name && known.Stream == id) return;
    }
    d.Rec.Files.push_back(std::move(f));
}

void FinishSubpacket(Decoder& d, int id, double endTime) {
    Stream& s = d.Streams[size_t(id)];
    bool good = s.Crc32 ? s.Crc == zm::CRC32_RESIDUE : s.Crc == 0;
    Stats& count = Tally(d, id);
    count.Subpackets++;
    count.DataBytes += uint64_t(s.Length);
    if (!good) count.CrcErrors++;
    Event& e = AddEvent(d, id, s.SubStart, EventKind::Subpacket, "");
    e.Type = s.DataType;
    e.Good = good;
    e.Fault = !good;
    e.Hit = good ? Damage::None : Damage::Subpacket;
    e.EndTime = endTime;
    e.End = s.End;
    e.Offset = s.Offset;
    e.Length = s.Length;
    e.CutShort = !good && s.Length > 0 && EndsLikeEmptySubpacket(s);
    e.Info = SubpacketInfo(s.DataType, s.Info);
    if (good && s.DataType == zm::ZFILE) NoteFileOffer(d, id, s.Info);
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
        AddBroken(d, id, s.FrameStart, Damage::Header,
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
    if (s.BodyLength == 7) FinishHeader(d, id, at.Time);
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
void BreakFrame(Decoder& d, int id, EscResult r, Pos start, Damage hit, const std::string& what,
                Pos at) {
    Stream& s = d.Streams[size_t(id)];
    std::string why;
    if (r.Kind == EscKind::Cancel)
        why = "cut by a CAN run";
    else if (r.Kind == EscKind::FrameEnd)
        why = Format("broken by a frame end %s", EndName(r.Value));
    else
        why = Format("broken by a bad escape 18 %02x", r.Value);
    AddBroken(d, id, start, hit, what + " " + why);
    s.Now = Phase::Hunt;
    if (r.Kind == EscKind::Cancel) StartCanRun(s, 5, at);
}

void OnBinaryBody(Decoder& d, int id, uint8_t b, Pos at) {
    Stream& s = d.Streams[size_t(id)];
    EscResult r = FeedEscaped(s.Esc, b);
    if (r.Kind == EscKind::None) return;
    if (r.Kind == EscKind::Byte) {
        s.Body[s.BodyLength++] = r.Value;
        if (s.BodyLength == (s.Kind == zm::ZBIN32 ? 9 : 7)) FinishHeader(d, id, at.Time);
        return;
    }
    std::string what =
        std::string(KindName(s.Kind)) + " header after " + Counted(s.BodyLength, "byte");
    BreakFrame(d, id, r, s.FrameStart, Damage::Header, what, at);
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
            AddBroken(d, id, s.SubStart, Damage::Subpacket,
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
    BreakFrame(d, id, r, s.SubStart, Damage::Subpacket,
               SubpacketName(s) + " after " + Counted(s.Length, "byte"), at);
    if (r.Kind == EscKind::Bad) FeedByte(d, id, b, at);
}

void OnDataCrc(Decoder& d, int id, uint8_t b, Pos at) {
    Stream& s = d.Streams[size_t(id)];
    EscResult r = FeedEscaped(s.Esc, b);
    if (r.Kind == EscKind::None) return;
    if (r.Kind == EscKind::Byte) {
        s.Crc = s.Crc32 ? UpdateCrc32(r.Value, s.Crc) : UpdateCrc16(r.Value, uint16_t(s.Crc));
        s.CrcBytes[(s.Crc32 ? 4 : 2) - s.CrcLeft] = r.Value;
        if (--s.CrcLeft == 0) FinishSubpacket(d, id, at.Time);
        return;
    }
    BreakFrame(d, id, r, s.SubStart, Damage::Subpacket, SubpacketName(s) + " in its CRC", at);
    if (r.Kind == EscKind::Bad) FeedByte(d, id, b, at);
}

// XON and XOFF never reach the reading end (its link takes them); an XOFF that holds the line
// long, or is never lifted, is what a stalled transfer may come down to.
void OnFlowControl(Decoder& d, int id, uint8_t b, Pos at) {
    Stream& s = d.Streams[size_t(id)];
    if (b == zm::XOFF) {
        Tally(d, id).Xoffs++;
        if (d.Opt.Verbose) AddNote(d, id, at, "XOFF");
        if (!s.XoffPending) s.XoffAt = at;
        s.XoffPending = true;
        return;
    }
    if (!s.XoffPending) return;  // the XON that ends hex headers and some subpackets
    s.XoffPending = false;
    double held = at.Time - s.XoffAt.Time;
    d.Rec.Directions[size_t(id)].Holds.push_back({s.XoffAt.Time, at.Time, false});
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

}  // namespace

void FeedLineByte(Decoder& d, int id, uint8_t b, Pos at) {
    Tally(d, id).Bytes++;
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
            AddBroken(d, id, s.FrameStart, Damage::Header,
                      Format("%s header incomplete: the tap ends inside it", KindName(s.Kind)));
            break;
        case Phase::Data:
            if (s.SubStarted) {
                AddBroken(d, id, s.SubStart, Damage::Subpacket,
                          SubpacketName(s) + " incomplete: the tap ends after " +
                              Counted(s.Length, "byte"));
            } else {
                AddFault(d, id, end, Damage::Other,
                         FrameName(s.DataType) + " frame still open: no ZCRCE or ZCRCW came");
            }
            break;
        case Phase::DataCrc:
            AddBroken(d, id, s.SubStart, Damage::Subpacket,
                      SubpacketName(s) + " incomplete: the tap ends in its CRC");
            break;
        default:
            break;
    }
    s.Now = Phase::Hunt;
    FlushGarbage(d, id);
    if (!s.XoffPending) return;
    AddFault(d, id, s.XoffAt, Damage::Other, "XOFF never lifted before the tap ends");
    d.Rec.Directions[size_t(id)].Holds.push_back({s.XoffAt.Time, end.Time, true});
}

}  // namespace tapdecode
