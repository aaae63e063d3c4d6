#include "stream_reader.h"

#include <algorithm>

#include "frames.h"
#include "show_bytes.h"

namespace tapdecode {

namespace {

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

// Fills a kept place; a place that was never kept gets one now.
Event& Fill(Decoder& d, Slot& slot, int id, Pos at) {
    if (slot == NO_SLOT) slot = KeepSlot(d, id, at);
    Event& e = SlotEvent(d, slot);
    slot = NO_SLOT;
    return e;
}

Event& FillNote(Decoder& d, Slot& slot, int id, Pos at, NoteKind note) {
    Event& e = Fill(d, slot, id, at);
    e.Kind = EventKind::Note;
    e.Note = note;
    return e;
}

Event& AddNote(Decoder& d, int id, Pos at, NoteKind note) {
    Slot slot = NO_SLOT;
    return FillNote(d, slot, id, at, note);
}

// Bytes an event keeps, after a count of them (two bytes, low first); NO_REF once Kept would
// outgrow what a Ref can reach (a tap of many gigabytes): the bytes are then only counted.
uint32_t Keep(Decoder& d, const std::vector<uint8_t>& bytes, size_t count) {
    std::string& kept = d.Rec.Kept;
    count = std::min({count, bytes.size(), size_t(UINT16_MAX)});
    if (count == 0 || kept.size() + count + 2 >= NO_REF) return NO_REF;
    auto ref = uint32_t(kept.size());
    kept += char(count & 0xFF);
    kept += char(count >> 8);
    kept.append(bytes.begin(), bytes.begin() + long(count));
    return ref;
}

void Fault(Event& e, Damage hit) {
    e.Fault = true;
    e.Hit = hit;
}

// A broken frame keeps its frame type and, for a subpacket, its place in the file. One its
// sender cut short on purpose is no broken frame, but is told the same way.
Event& AddBroken(Decoder& d, int id, Slot& slot, Pos at, Damage hit, NoteKind note) {
    if (hit != Damage::CutShort) Tally(d, id).Broken++;
    Event& e = FillNote(d, slot, id, at, note);
    Fault(e, hit);
    const Stream& s = d.Streams[size_t(id)];
    e.EndTime = s.LastByte;
    if (hit == Damage::Subpacket || hit == Damage::CutShort) {
        e.Type = uint8_t(s.DataType);
        e.Value = s.Offset;
        e.Length = uint16_t(std::min<long>(s.Length, UINT16_MAX));
    } else {
        e.Type = s.Kind;
    }
    return e;
}

void AddGarbage(Decoder& d, int id, uint8_t b, Pos at, Slot slot = NO_SLOT) {
    Stream& s = d.Streams[size_t(id)];
    if (s.GarbageCount == 0) {
        s.GarbageStart = at;
        s.GarbageSlot = slot != NO_SLOT ? slot : KeepSlot(d, id, at);
    } else if (slot != NO_SLOT) {
        DropSlot(d, slot);  // the run began before it, in a place of its own
    }
    if (s.Garbage.size() < GARBAGE_KEPT) s.Garbage.push_back(b);
    ++s.GarbageCount;
    s.GarbageEnd = at.Time;
}

void FlushGarbage(Decoder& d, int id) {
    Stream& s = d.Streams[size_t(id)];
    if (s.GarbageCount == 0) return;
    NoteKind note = NoteKind::Stray;
    if (s.Garbage == std::vector<uint8_t>{'r', 'z', zm::CR}) {
        note = NoteKind::WakeUp;
    } else if (s.Garbage == std::vector<uint8_t>{'O', 'O'}) {
        note = NoteKind::OverAndOut;
    } else if (s.GarbageCount == long(s.Garbage.size()) &&
               s.Garbage == std::vector<uint8_t>(s.Garbage.size(), zm::BS)) {
        note = NoteKind::Backspaces;
    } else {
        Tally(d, id).GarbageBytes += s.GarbageCount;
    }
    Event& e = FillNote(d, s.GarbageSlot, id, s.GarbageStart, note);
    e.Value = uint64_t(s.GarbageCount);
    e.EndTime = s.GarbageEnd;
    if (note == NoteKind::Stray) e.Ref = Keep(d, s.Garbage, s.Garbage.size());
    s.Garbage.clear();
    s.GarbageCount = 0;
}

// A lone 0x18 among stray bytes is line noise more likely than a cancel: it stays with them.
void FlushCanRun(Decoder& d, int id) {
    Stream& s = d.Streams[size_t(id)];
    if (s.CanRun == 0) return;
    long run = s.CanRun;
    s.CanRun = 0;
    if (run == 1) {
        AddGarbage(d, id, zm::CAN, s.CanStart, s.CanSlot);
        s.CanSlot = NO_SLOT;
        return;
    }
    FlushGarbage(d, id);
    Tally(d, id).CanRuns++;
    Event& e = FillNote(d, s.CanSlot, id, s.CanStart, NoteKind::CanRun);
    e.Value = uint64_t(run);
    e.EndTime = s.CanEnd;
}

void StartCanRun(Decoder& d, int id, long count, Pos at) {
    Stream& s = d.Streams[size_t(id)];
    s.CanRun = count;
    s.CanStart = at;
    s.CanEnd = at.Time;
    s.CanSlot = KeepSlot(d, id, at);
    s.Now = Phase::Hunt;
}

// The ZPADs of a start that came to nothing were stray bytes after all: the frame's place
// becomes theirs, unless stray bytes came before them.
void GiveBackPads(Decoder& d, int id) {
    Stream& s = d.Streams[size_t(id)];
    for (int i = 0; i < s.Pads; ++i) {
        AddGarbage(d, id, zm::ZPAD, s.FrameStart, s.FrameSlot);
        s.FrameSlot = NO_SLOT;
    }
    if (s.FrameSlot != NO_SLOT) DropSlot(d, s.FrameSlot);
    s.FrameSlot = NO_SLOT;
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
    Event& e = Fill(d, s.FrameSlot, id, s.FrameStart);
    e.Kind = EventKind::Header;
    e.Type = uint8_t(type);
    e.End = s.Kind;
    e.Good = good;
    if (!good) Fault(e, Damage::Header);
    e.Value = HeaderValue(s.Body + 1);
    e.EndTime = endTime;
}

// A sender that drops what is still queued for the line when the receiver interrupts, and then
// ends the frame with an empty subpacket, leaves a cut subpacket whose end and CRC are those of
// the empty one: true when `crc` is the CRC of an empty subpacket ended by `end`.
bool EmptySubpacketCrc(bool crc32, uint8_t end, const uint8_t* crc) {
    if (crc32) {
        uint32_t want = ~UpdateCrc32(end, 0xFFFFFFFFu);
        for (int i = 0; i < 4; ++i, want >>= 8) {
            if (crc[i] != (want & 0xFF)) return false;
        }
        return true;
    }
    uint16_t want = UpdateCrc16(0, UpdateCrc16(0, UpdateCrc16(end, 0)));
    return crc[0] == want >> 8 && crc[1] == (want & 0xFF);
}

bool EndsLikeEmptySubpacket(const Stream& s) {
    return EmptySubpacketCrc(s.Crc32, uint8_t(s.End), s.CrcBytes);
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
    if (!d.Offered.insert(std::to_string(id) + '/' + f.Name).second) return;
    d.Rec.Files.push_back(std::move(f));
}

void FinishSubpacket(Decoder& d, int id, double endTime) {
    Stream& s = d.Streams[size_t(id)];
    bool good = s.Crc32 ? s.Crc == zm::CRC32_RESIDUE : s.Crc == 0;
    Stats& count = Tally(d, id);
    count.Subpackets++;
    count.DataBytes += uint64_t(s.Length);
    // A subpacket its sender cut short is not what the line did to it.
    bool cut = !good && s.Length > 0 && EndsLikeEmptySubpacket(s);
    if (cut)
        count.CutShort++;
    else if (!good)
        count.CrcErrors++;
    Event& e = Fill(d, s.SubSlot, id, s.SubStart);
    e.Kind = EventKind::Subpacket;
    e.Type = uint8_t(s.DataType);
    e.Good = good;
    if (!good) Fault(e, cut ? Damage::CutShort : Damage::Subpacket);
    e.EndTime = endTime;
    e.End = uint8_t(s.End);
    e.Value = s.Offset;
    e.Length = uint16_t(s.Length);
    e.CutShort = cut;
    if (s.DataType != zm::ZDATA) e.Ref = Keep(d, s.Info, s.Info.size());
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
            s.CanEnd = at.Time;
            return;
        }
        FlushCanRun(d, id);
    }
    if (c == zm::ZPAD) {
        s.Now = Phase::AfterPad;
        s.Pads = 1;
        s.FrameStart = at;
        s.FrameSlot = KeepSlot(d, id, at);
    } else if (c == zm::CAN) {
        StartCanRun(d, id, 1, at);
    } else {
        AddGarbage(d, id, b, at);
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
        GiveBackPads(d, id);
        AddGarbage(d, id, b, at);
        s.Now = Phase::Hunt;
    }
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
    GiveBackPads(d, id);
    s.Now = Phase::Hunt;
    if (c == zm::CAN) {  // ZPAD then two 0x18: the second starts a CAN run with the first
        FlushGarbage(d, id);
        StartCanRun(d, id, 2, at);
        return;
    }
    AddGarbage(d, id, zm::ZDLE, at);
    AddGarbage(d, id, b, at);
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
        Event& e = AddBroken(d, id, s.FrameSlot, s.FrameStart, Damage::Header, NoteKind::HexBroken);
        e.Length = uint16_t(s.BodyLength * 2 + (s.Nibble >= 0));
        e.End = b;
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

BreakCause CauseOf(EscKind kind) {
    if (kind == EscKind::Cancel) return BreakCause::CanRun;
    return kind == EscKind::FrameEnd ? BreakCause::FrameEnd : BreakCause::BadEscape;
}

// A binary header, a subpacket or its CRC ended by a CAN run, a bad escape or a misplaced
// frame end. Returns with the stream hunting; the caller passes the byte on when it may start
// something new.
void BreakFrame(Decoder& d, int id, EscResult r, Slot& slot, Pos start, Damage hit, NoteKind note,
                Pos at) {
    Stream& s = d.Streams[size_t(id)];
    Event& e = AddBroken(d, id, slot, start, hit, note);
    if (hit == Damage::Header) e.Length = uint16_t(s.BodyLength);
    e.Ref = uint32_t(CauseOf(r.Kind));
    e.End = r.Value;
    s.Now = Phase::Hunt;
    if (r.Kind == EscKind::Cancel) StartCanRun(d, id, 5, at);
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
    BreakFrame(d, id, r, s.FrameSlot, s.FrameStart, Damage::Header, NoteKind::HeaderBroken, at);
    if (r.Kind == EscKind::Bad) FeedByte(d, id, b, at);
}

void OnData(Decoder& d, int id, uint8_t b, Pos at) {
    Stream& s = d.Streams[size_t(id)];
    if (!s.SubStarted) {
        s.SubStarted = true;
        s.SubStart = at;
        s.SubSlot = KeepSlot(d, id, at);
    }
    EscResult r = FeedEscaped(s.Esc, b);
    if (r.Kind == EscKind::None) return;
    if (r.Kind == EscKind::Byte) {
        ++s.Length;
        s.Crc = s.Crc32 ? UpdateCrc32(r.Value, s.Crc) : UpdateCrc16(r.Value, uint16_t(s.Crc));
        if (s.DataType != zm::ZDATA && s.Info.size() < INFO_KEPT) s.Info.push_back(r.Value);
        if (s.Length > MAX_SUBPACKET) {
            AddBroken(d, id, s.SubSlot, s.SubStart, Damage::Subpacket, NoteKind::DataTooLong);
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
    BreakFrame(d, id, r, s.SubSlot, s.SubStart, Damage::Subpacket, NoteKind::DataBroken, at);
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
    if (r.Kind == EscKind::FrameEnd) {
        s.CutEnd = r.Value;
        s.CutTime = at.Time;
        s.CrcLeft = s.Crc32 ? 4 : 2;
        s.CutBytes.clear();
        s.Now = Phase::CutCrc;
        return;
    }
    BreakFrame(d, id, r, s.SubSlot, s.SubStart, Damage::Subpacket, NoteKind::DataCrcBroken, at);
    if (r.Kind == EscKind::Bad) FeedByte(d, id, b, at);
}

// After a frame end inside a subpacket's CRC: `cut` when the empty subpacket's CRC followed it,
// the sender cutting the subpacket short. Otherwise the frame end broke the subpacket, and the
// bytes after it are read again as they came.
void EndCut(Decoder& d, int id, bool cut) {
    Stream& s = d.Streams[size_t(id)];
    if (cut) {
        for (const Stream::Held& h : s.CutBytes)
            DropSlot(d, h.Place);
        s.CutBytes.clear();
        Tally(d, id).CutShort++;
        Event& e =
            AddBroken(d, id, s.SubSlot, s.SubStart, Damage::CutShort, NoteKind::DataCrcCutShort);
        e.End = s.CutEnd;
        e.EndTime = s.CutTime;
        if (s.CutEnd == zm::ZCRCG || s.CutEnd == zm::ZCRCQ)
            NewSubpacket(s);
        else
            s.Now = Phase::Hunt;
        return;
    }
    EscResult end{EscKind::FrameEnd, s.CutEnd};
    BreakFrame(d, id, end, s.SubSlot, s.SubStart, Damage::Subpacket, NoteKind::DataCrcBroken,
               s.SubStart);
    std::vector<Stream::Held> again;
    again.swap(s.CutBytes);
    // What a byte begins takes the place kept when it came, before what other directions began
    // after it.
    for (const Stream::Held& h : again) {
        d.Reuse = h.Place;
        FeedByte(d, id, h.Byte, Pos{h.Time});
        if (d.Reuse != NO_SLOT) DropSlot(d, h.Place);
        d.Reuse = NO_SLOT;
    }
}

void OnCutCrc(Decoder& d, int id, uint8_t b, Pos at) {
    Stream& s = d.Streams[size_t(id)];
    s.CutBytes.push_back({b, at.Time, KeepSlot(d, id, at)});
    EscResult r = FeedEscaped(s.Esc, b);
    if (r.Kind == EscKind::None) return;
    if (r.Kind != EscKind::Byte) {
        EndCut(d, id, false);
        return;
    }
    s.CrcBytes[(s.Crc32 ? 4 : 2) - s.CrcLeft] = r.Value;
    if (--s.CrcLeft == 0) EndCut(d, id, EmptySubpacketCrc(s.Crc32, s.CutEnd, s.CrcBytes));
}

// XON and XOFF never reach the reading end (its link takes them); an XOFF that holds the line
// long, or is never lifted, is what a stalled transfer may come down to. The first XOFF of a
// hold keeps a place for its note, which only its end decides on.
void OnFlowControl(Decoder& d, int id, uint8_t b, Pos at) {
    Stream& s = d.Streams[size_t(id)];
    std::vector<Hold>& holds = d.Rec.Directions[size_t(id)].Holds;
    if (b == zm::XOFF) {
        Tally(d, id).Xoffs++;
        if (d.Opt.Verbose) AddNote(d, id, at, NoteKind::Xoff);
        if (s.XoffPending) return;
        s.XoffAt = at;
        s.XoffPending = true;
        s.HoldSlot = KeepSlot(d, id, at);
        return;
    }
    if (!s.XoffPending) return;  // the XON that ends hex headers and some subpackets
    s.XoffPending = false;
    double held = at.Time - s.XoffAt.Time;
    holds.push_back({s.XoffAt.Time, at.Time, false});
    auto hold = uint32_t(std::min<size_t>(holds.size() - 1, NO_REF));
    if (!d.Opt.Verbose && held > d.Opt.Gap) {
        FillNote(d, s.HoldSlot, id, s.XoffAt, NoteKind::XoffHeld).Ref = hold;
        return;
    }
    DropSlot(d, s.HoldSlot);
    s.HoldSlot = NO_SLOT;
    if (d.Opt.Verbose) AddNote(d, id, at, NoteKind::Xon).Ref = hold;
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
        case Phase::CutCrc:
            OnCutCrc(d, id, b, at);
            break;
    }
}

}  // namespace

Slot KeepSlot(Decoder& d, int id, Pos at) {
    Event e;
    e.Time = e.EndTime = at.Time;
    e.Stream = int16_t(id);
    if (d.Reuse != NO_SLOT) {
        Slot slot = d.Reuse;
        d.Reuse = NO_SLOT;
        d.Rec.Events[slot] = e;
        return slot;
    }
    d.Rec.Events.push_back(e);
    return d.Rec.Events.size() - 1;
}

Event& SlotEvent(Decoder& d, Slot slot) {
    return d.Rec.Events[slot];
}

void DropSlot(Decoder& d, Slot slot) {
    if (slot == NO_SLOT) return;
    d.Rec.Events[slot].Note = NoteKind::None;
    d.Rec.Events[slot].Kind = EventKind::Note;
    // The last place is simply given back; one before others stays empty until the end.
    if (slot + 1 == d.Rec.Events.size()) d.Rec.Events.pop_back();
}

void DropEmptySlots(Decoder& d) {
    std::deque<Event>& all = d.Rec.Events;
    auto empty = [](const Event& e) {
        return e.Kind == EventKind::Note && e.Note == NoteKind::None;
    };
    all.erase(std::remove_if(all.begin(), all.end(), empty), all.end());
}

void FeedLineByte(Decoder& d, int id, uint8_t b, Pos at) {
    Tally(d, id).Bytes++;
    d.Streams[size_t(id)].LastByte = at.Time;
    if (b == zm::XON || b == zm::XOFF)
        OnFlowControl(d, id, b, at);
    else
        FeedByte(d, id, b, at);
}

// What was still open when the tap ended.
void FinishStream(Decoder& d, int id, Pos end) {
    Stream& s = d.Streams[size_t(id)];
    if (s.Now == Phase::CutCrc) EndCut(d, id, false);
    FlushCanRun(d, id);
    switch (s.Now) {
        case Phase::AfterPad:
            GiveBackPads(d, id);
            break;
        case Phase::FrameKind:
            GiveBackPads(d, id);
            AddGarbage(d, id, zm::ZDLE, end);
            break;
        case Phase::HexBody:
        case Phase::BinaryBody:
            AddBroken(d, id, s.FrameSlot, s.FrameStart, Damage::Header, NoteKind::HeaderUnfinished);
            break;
        case Phase::Data:
            if (s.SubStarted) {
                AddBroken(d, id, s.SubSlot, s.SubStart, Damage::Subpacket,
                          NoteKind::DataUnfinished);
            } else {
                Event& e = AddNote(d, id, end, NoteKind::FrameOpen);
                e.Type = uint8_t(s.DataType);
                Fault(e, Damage::Other);
            }
            break;
        case Phase::DataCrc:
            AddBroken(d, id, s.SubSlot, s.SubStart, Damage::Subpacket, NoteKind::DataCrcUnfinished);
            break;
        default:
            break;
    }
    s.Now = Phase::Hunt;
    FlushGarbage(d, id);
    if (!s.XoffPending) return;
    std::vector<Hold>& holds = d.Rec.Directions[size_t(id)].Holds;
    holds.push_back({s.XoffAt.Time, end.Time, true});
    Event& e = FillNote(d, s.HoldSlot, id, s.XoffAt, NoteKind::NeverLifted);
    Fault(e, Damage::Other);
    e.Ref = uint32_t(std::min<size_t>(holds.size() - 1, NO_REF));
}

}  // namespace tapdecode
