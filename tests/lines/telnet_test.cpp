// The telnet state machine behind telnet: and rfc2217: lines: byte streams from the far side
// in pieces, with the serial bytes and the answers that come out; the COM-PORT commands the
// UART's settings turn into; and the coding of our own output.
#include "platform/lines/telnet.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace platform;

namespace {

// Bytes written as hex pairs ("ff fb 00"), to keep the tables readable.
std::string Hex(const std::string& text) {
    std::string bytes;
    for (size_t i = 0; i + 2 <= text.size(); i += 3)
        bytes.push_back(static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return bytes;
}

std::string Show(const std::string& bytes) {
    std::string text;
    char buffer[4];
    for (char c : bytes) {
        std::snprintf(buffer, sizeof buffer, "%02x ", static_cast<uint8_t>(c));
        text += buffer;
    }
    return text;
}

struct Decoded {
    std::string Data, Out;
};

Decoded Feed(TelnetState& t, const std::vector<std::string>& pieces) {
    Decoded d;
    for (const std::string& p : pieces)
        DecodeTelnet(t, reinterpret_cast<const uint8_t*>(p.data()), p.size(), d.Data, d.Out);
    return d;
}

struct DecodeRow {
    const char* Name;
    bool ComPort;
    std::vector<std::string> Pieces;  // hex, one string per read
    std::string Data, Out;            // hex
};

TEST(TelnetDecode, StreamsInPieces) {
    const DecodeRow rows[] = {
        {"IAC IAC is one 0xFF", false, {"41 ff ff 42"}, "41 ff 42", ""},
        {"IAC IAC split across reads", false, {"ff", "ff ff", "ff"}, "ff ff", ""},
        {"BINARY from the server: CR NUL and CR LF pass as they are",
         false,
         {"ff fb 00 61 0d 00 62 0d 0a"},
         "61 0d 00 62 0d 0a",
         ""},
        {"BINARY refused by the server: CR NUL is a lone CR, CR LF stays",
         false,
         {"ff fc 00 61 0d 00 62 0d 0a 63"},
         "61 0d 62 0d 0a 63",
         ""},
        {"CR NUL split across reads", false, {"ff fc 00 61 0d", "00 62"}, "61 0d 62", ""},
        {"NVT data before the server's WILL BINARY, binary after",
         false,
         {"0d 00 ff fb 00 0d 00"},
         "0d 0d 00",
         ""},
        {"an option we do not do is refused", false, {"ff fd 18"}, "", "ff fc 18"},
        {"a refused option asked for again is not answered again",
         false,
         {"ff fd 18 ff fe 18", "ff fd 18 ff fb 18 ff fb 18"},
         "",
         "ff fc 18 ff fe 18"},
        {"an option the server offers is refused", false, {"ff fb 01"}, "", "ff fe 01"},
        {"DONT and WONT of what is off are not answered", false, {"ff fe 01 ff fc 01"}, "", ""},
        {"a command split at every byte", false, {"78 ff", "fb", "01 79"}, "78 79", "ff fe 01"},
        {"the answers to our own offers are not answered again",
         false,
         {"ff fd 00 ff fb 00 ff fd 03 ff fb 03"},
         "",
         ""},
        {"a repeated DO for what is on is not answered", false, {"ff fd 03", "ff fd 03"}, "", ""},
        {"the server turning BINARY off after it was on is confirmed",
         false,
         {"ff fb 00 ff fc 00 0d 00"},
         "0d",
         "ff fe 00"},
        {"ser2net's opening for a telnet: line",
         false,
         {"ff fb 03 ff fd 03 ff fb 01 ff fe 01 ff fd 00 ff fb 00 ff fd 2c"},
         "",
         "ff fe 01 ff fc 2c"},
        {"a subnegotiation of another option is skipped",
         false,
         {"61 ff fa 18 01 ff f0 62"},
         "61 62",
         ""},
        {"a subnegotiation split across reads, IAC IAC inside",
         false,
         {"61 ff fa 18 ff", "ff 01 ff", "f0 62"},
         "61 62",
         ""},
        {"a subnegotiation broken by a command ends there",
         false,
         {"ff fa 18 01 ff fb 01 7a"},
         "7a",
         "ff fe 01"},
        {"other commands (NOP, GA, data mark) carry nothing",
         false,
         {"61 ff f1 62 ff f9 63 ff f2"},
         "61 62 63",
         ""},
    };
    for (const DecodeRow& row : rows) {
        TelnetState t;
        std::string opening;
        StartTelnet(t, row.ComPort, opening);
        std::vector<std::string> pieces;
        for (const std::string& p : row.Pieces)
            pieces.push_back(Hex(p));
        Decoded d = Feed(t, pieces);
        EXPECT_EQ(Show(d.Data), Show(Hex(row.Data))) << row.Name;
        EXPECT_EQ(Show(d.Out), Show(Hex(row.Out))) << row.Name;
    }
}

TEST(TelnetDecode, OverlongSubnegotiationIsDroppedAndTheStreamGoesOn) {
    TelnetState t;
    std::string opening;
    StartTelnet(t, true, opening);
    Feed(t, {Hex("ff fd 2c")});
    std::string sub = Hex("ff fa 2c 6b 80");
    sub += std::string(200, 'x');
    sub += Hex("ff f0 41");
    Decoded d = Feed(t, {sub});
    EXPECT_EQ(d.Data, "A");
    EXPECT_FALSE(t.DcdKnown);  // its head looked like NOTIFY-MODEMSTATE, but it was not one
}

TEST(TelnetOpening, OffersBinaryAndSgaBothWaysAndComPortWhenAsked) {
    TelnetState t;
    std::string out;
    StartTelnet(t, false, out);
    EXPECT_EQ(Show(out), Show(Hex("ff fb 00 ff fd 00 ff fb 03 ff fd 03")));
    out.clear();
    StartTelnet(t, true, out);
    EXPECT_EQ(Show(out), Show(Hex("ff fb 00 ff fd 00 ff fb 03 ff fd 03 ff fb 2c")));
    EXPECT_EQ(t.ComPort, ComPortStatus::Offered);
}

TEST(TelnetEncode, IacDoubledAndCrNulOnlyAfterBinaryWasRefused) {
    struct Row {
        const char* Name;
        std::string Answer;  // hex, the server's answer to our WILL BINARY ("" none yet)
        uint8_t Byte;
        std::string Out;  // hex
    };
    const Row rows[] = {
        {"no answer yet: binary", "", 0x0D, "0d"},
        {"no answer yet: IAC doubled", "", 0xFF, "ff ff"},
        {"DO BINARY: CR alone", "ff fd 00", 0x0D, "0d"},
        {"DO BINARY: IAC doubled", "ff fd 00", 0xFF, "ff ff"},
        {"DONT BINARY: CR NUL", "ff fe 00", 0x0D, "0d 00"},
        {"DONT BINARY: IAC still doubled", "ff fe 00", 0xFF, "ff ff"},
        {"DONT BINARY: other bytes as they are", "ff fe 00", 0x0A, "0a"},
    };
    for (const Row& row : rows) {
        TelnetState t;
        std::string out;
        StartTelnet(t, false, out);
        Feed(t, {Hex(row.Answer)});
        out.clear();
        EncodeTelnet(t, row.Byte, out);
        EXPECT_EQ(Show(out), Show(Hex(row.Out))) << row.Name;
    }
}

// What one side codes, the other side decodes, in pieces of every size, with BINARY agreed
// and with it refused.
TEST(TelnetEncode, EveryByteValueSurvivesTheRoundTrip) {
    std::string all;
    for (int i = 0; i < 256; ++i)
        all.push_back(static_cast<char>(i));
    all += Hex("0d 00 0d 0a ff ff 0d");
    for (const char* answer : {"ff fd 00", "ff fe 00"}) {
        TelnetState us;
        std::string ignored;
        StartTelnet(us, false, ignored);
        Feed(us, {Hex(answer)});
        std::string wire;
        for (char c : all)
            EncodeTelnet(us, static_cast<uint8_t>(c), wire);
        for (size_t piece = 1; piece <= 7; ++piece) {
            // The far side sees our offers, then the data; it reads binary only if it agreed.
            TelnetState them;
            StartTelnet(them, false, ignored);
            Feed(them, {Hex(std::string(answer) == "ff fd 00" ? "ff fb 00" : "ff fc 00")});
            std::vector<std::string> pieces;
            for (size_t i = 0; i < wire.size(); i += piece)
                pieces.push_back(wire.substr(i, piece));
            EXPECT_EQ(Show(Feed(them, pieces).Data), Show(all)) << answer << " piece " << piece;
        }
    }
}

// The COM-PORT option: nothing goes before the server agrees, then every setting once, then
// only what changes; its answers are never waited for.
TEST(TelnetComPort, SettingsFollowTheUartOnceAgreed) {
    TelnetState t;
    std::string out;
    StartTelnet(t, true, out);
    out.clear();
    SetComPortFormat(t, 19200, 8, 'N', 2, out);
    SetComPortControl(t, true, true, out);
    EXPECT_EQ(out, "") << "before the server agreed";

    Decoded d = Feed(t, {Hex("ff fd 2c")});
    EXPECT_EQ(t.ComPort, ComPortStatus::Agreed);
    EXPECT_EQ(Show(d.Out), Show(Hex("ff fa 2c 05 01 ff f0"            // no flow control out
                                    " ff fa 2c 05 0e ff f0"           // no flow control in
                                    " ff fa 2c 0b 80 ff f0"           // tell us about DCD
                                    " ff fa 2c 01 00 00 4b 00 ff f0"  // 19200
                                    " ff fa 2c 02 08 ff f0"           // 8 data bits
                                    " ff fa 2c 03 01 ff f0"           // no parity
                                    " ff fa 2c 04 02 ff f0"           // 2 stop bits
                                    " ff fa 2c 05 08 ff f0"           // DTR on
                                    " ff fa 2c 05 0b ff f0")));       // RTS on

    struct Row {
        const char* Name;
        int32_t Bps;
        int DataBits;
        char Parity;
        int StopBits;
        std::string Out;  // hex
    };
    const Row rows[] = {
        {"nothing changed", 19200, 8, 'N', 2, ""},
        {"speed", 57600, 8, 'N', 2, "ff fa 2c 01 00 00 e1 00 ff f0"},
        {"a speed with an IAC byte in it", 65280, 8, 'N', 2, "ff fa 2c 01 00 00 ff ff 00 ff f0"},
        {"even parity, 7 bits, 1 stop bit", 65280, 7, 'E', 1,
         "ff fa 2c 02 07 ff f0 ff fa 2c 03 03 ff f0 ff fa 2c 04 01 ff f0"},
        {"odd", 65280, 7, 'O', 1, "ff fa 2c 03 02 ff f0"},
        {"mark", 65280, 7, 'M', 1, "ff fa 2c 03 04 ff f0"},
        {"space", 65280, 7, 'S', 1, "ff fa 2c 03 05 ff f0"},
    };
    for (const Row& row : rows) {
        out.clear();
        SetComPortFormat(t, row.Bps, row.DataBits, row.Parity, row.StopBits, out);
        EXPECT_EQ(Show(out), Show(Hex(row.Out))) << row.Name;
    }

    out.clear();
    SetComPortControl(t, true, false, out);
    EXPECT_EQ(Show(out), Show(Hex("ff fa 2c 05 0c ff f0")));  // RTS off only
    out.clear();
    SetComPortControl(t, false, false, out);
    EXPECT_EQ(Show(out), Show(Hex("ff fa 2c 05 09 ff f0")));  // DTR off only
    out.clear();
    SetComPortBreak(t, true, out);
    SetComPortBreak(t, true, out);
    SetComPortBreak(t, false, out);
    EXPECT_EQ(Show(out), Show(Hex("ff fa 2c 05 05 ff f0 ff fa 2c 05 06 ff f0")));
}

// The server may agree before the program has set the UART up: the first format it is told
// is then complete, whatever matches the defaults.
TEST(TelnetComPort, FormatSetAfterTheAgreementGoesWhole) {
    TelnetState t;
    std::string out;
    StartTelnet(t, true, out);
    Decoded d = Feed(t, {Hex("ff fd 2c")});
    EXPECT_EQ(Show(d.Out), Show(Hex("ff fa 2c 05 01 ff f0 ff fa 2c 05 0e ff f0"
                                    " ff fa 2c 0b 80 ff f0")));
    out.clear();
    SetComPortFormat(t, 57600, 8, 'N', 1, out);
    EXPECT_EQ(Show(out), Show(Hex("ff fa 2c 01 00 00 e1 00 ff f0 ff fa 2c 02 08 ff f0"
                                  " ff fa 2c 03 01 ff f0 ff fa 2c 04 01 ff f0")));
    out.clear();
    SetComPortControl(t, true, false, out);
    EXPECT_EQ(Show(out), Show(Hex("ff fa 2c 05 08 ff f0 ff fa 2c 05 0c ff f0")));
}

TEST(TelnetComPort, CarrierComesFromNotifyModemState) {
    TelnetState t;
    std::string out;
    StartTelnet(t, true, out);
    Feed(t, {Hex("ff fa 2c 6b 80 ff f0")});
    EXPECT_FALSE(t.DcdKnown) << "a notification before the option was agreed";
    Feed(t, {Hex("ff fd 2c")});
    Feed(t, {Hex("ff fa 2c 6b 80 ff f0")});
    EXPECT_TRUE(t.DcdKnown);
    EXPECT_TRUE(t.Dcd);
    Feed(t, {Hex("ff fa 2c 6b"), Hex("30 ff"), Hex("f0")});  // CTS and DSR, no DCD
    EXPECT_FALSE(t.Dcd);
    Feed(t, {Hex("ff fa 2c 6b ff ff ff f0")});  // every line, the value's IAC doubled
    EXPECT_TRUE(t.Dcd);
    Feed(t, {Hex("ff fa 2c 65 00 00 4b 00 ff f0 ff fa 2c 6c 00 ff f0")});  // other answers
    EXPECT_TRUE(t.Dcd);
}

TEST(TelnetComPort, RefusedOptionLeavesPlainTelnet) {
    TelnetState t;
    std::string out;
    StartTelnet(t, true, out);
    Decoded d = Feed(t, {Hex("ff fe 2c 41")});
    EXPECT_EQ(t.ComPort, ComPortStatus::Refused);
    EXPECT_EQ(d.Out, "") << "a refusal of our offer is not answered";
    EXPECT_EQ(d.Data, "A");
    out.clear();
    SetComPortFormat(t, 9600, 8, 'N', 1, out);
    SetComPortControl(t, true, true, out);
    SetComPortBreak(t, true, out);
    EXPECT_EQ(out, "");
    Feed(t, {Hex("ff fa 2c 6b 00 ff f0")});
    EXPECT_FALSE(t.DcdKnown);
}

// Hostile servers: whatever a server sends, and however often, the answers stay bounded (each
// option answered at most once per change of its state, no COM-PORT setting repeated that
// did not change), and the data after the storm still comes through.
TEST(TelnetHostile, AnswersStayBoundedAndDataStillComes) {
    struct Row {
        const char* Name;
        bool ComPort;
        std::string Start;  // hex, sent once first
        std::string Piece;  // hex, then sent Times times in a row
        int Times;
        size_t MaxOut;  // bytes of answers in all, after the opening
    };
    const Row rows[] = {
        {"DO of an option we refuse", false, "", "ff fd 05", 100000, 3},
        {"WILL of an option we refuse", false, "", "ff fb 05", 100000, 3},
        {"DO and DONT of a refused option in turn", false, "", "ff fd 05 ff fe 05", 50000, 3},
        {"WILL and WONT of a refused option in turn", false, "", "ff fb 18 ff fc 18", 50000, 3},
        {"DO COM-PORT on a plain telnet line", false, "", "ff fd 2c", 100000, 3},
        {"DO BINARY over and over", false, "", "ff fd 00", 100000, 0},
        {"WILL SGA over and over", false, "", "ff fb 03", 100000, 0},
        {"NOPs", false, "", "ff f1", 100000, 0},
        {"an endless COM-PORT subnegotiation", true, "ff fd 2c ff fa 2c 6b", "80 ff ff", 100000,
         100},
        {"an endless subnegotiation of another option", false, "ff fa 18", "01 ff ff", 100000, 0},
    };
    for (const Row& row : rows) {
        TelnetState t;
        std::string opening;
        StartTelnet(t, row.ComPort, opening);
        std::string piece = Hex(row.Piece);
        std::string all = Hex(row.Start);
        for (int i = 0; i < row.Times; ++i)
            all += piece;
        Decoded d = Feed(t, {all});
        EXPECT_LE(d.Out.size(), row.MaxOut) << row.Name;
        EXPECT_LE(t.Sub.size(), 32u) << row.Name;
        Decoded after = Feed(t, {Hex("ff f0 41 42")});  // an SE ends any subnegotiation
        EXPECT_EQ(after.Data, "AB") << row.Name;
    }
}

// A server toggling COM-PORT off and on hears our confirmation of each change, but the
// settings only once: agreed again, it is told only what changed meanwhile.
TEST(TelnetHostile, ComPortTogglesDoNotRepeatTheSettings) {
    TelnetState t;
    std::string out;
    StartTelnet(t, true, out);
    SetComPortFormat(t, 19200, 8, 'N', 1, out);
    SetComPortControl(t, true, true, out);
    Decoded first = Feed(t, {Hex("ff fd 2c")});
    std::string toggles;
    for (int i = 0; i < 10000; ++i)
        toggles += Hex("ff fe 2c ff fd 2c");
    Decoded d = Feed(t, {toggles});
    EXPECT_EQ(d.Out.find(Hex("ff fa")), std::string::npos) << "a setting sent again";
    EXPECT_LE(d.Out.size(), toggles.size());  // WONT and WILL: one answer per change
    EXPECT_EQ(t.ComPort, ComPortStatus::Agreed);
    // What changed while it was off goes when it is agreed again, and only that.
    Feed(t, {Hex("ff fe 2c")});
    out.clear();
    SetComPortFormat(t, 57600, 8, 'N', 1, out);
    EXPECT_EQ(out, "");
    Decoded again = Feed(t, {Hex("ff fd 2c")});
    EXPECT_EQ(Show(again.Out), Show(Hex("ff fb 2c ff fa 2c 01 00 00 e1 00 ff f0")));
    EXPECT_NE(first.Out.find(Hex("ff fa 2c 01 00 00 4b 00 ff f0")), std::string::npos);
}

TEST(TelnetComPort, NotOfferedOnAPlainTelnetLine) {
    TelnetState t;
    std::string out;
    StartTelnet(t, false, out);
    Decoded d = Feed(t, {Hex("ff fd 2c")});
    EXPECT_EQ(Show(d.Out), Show(Hex("ff fc 2c")));
    EXPECT_EQ(t.ComPort, ComPortStatus::NotWanted);
    out.clear();
    SetComPortFormat(t, 9600, 8, 'N', 1, out);
    EXPECT_EQ(out, "");
}

}  // namespace
