// CRC tables and update operations against known answers and a bitwise reference; the
// header position packing.
#include <gtest/gtest.h>

#include "tests/framing/framing_test.h"
#include "zmodem/headers.h"
#include "zmodem/link_coding.h"
#include "zmodem/protocol.h"

namespace {

// The program's way: feed the message, then two zero bytes; the register is the CRC.
uint16_t Crc16Of(const Bytes& data) {
    // The register starts at 0, so leading zero bytes leave it at 0 and the CRC-16 cannot tell how
    // many there were.
    uint16_t crc = 0;
    for (uint8_t b : data)
        crc = UpdateCrc16(b, crc);
    // The inner call runs first. The two zeros push the last 16 message bits through the register;
    // without them the result would differ from ReferenceCrc16, which xors each byte in at the top
    // and needs no padding.
    return UpdateCrc16(0, UpdateCrc16(0, crc));
}

uint32_t Crc32Of(const Bytes& data) {
    // Starting from all ones makes leading zero bytes count. With no data, the complement on
    // return turns 0xFFFFFFFF into 0, the answer the empty case expects.
    uint32_t crc = 0xFFFFFFFF;
    for (uint8_t b : data)
        crc = UpdateCrc32(b, crc);
    return ~crc;
}

TEST(CrcTables, KnownEntries) {
    EXPECT_EQ(Crc16Table[0], 0x0000);
    EXPECT_EQ(Crc16Table[1], 0x1021);
    EXPECT_EQ(Crc16Table[255], 0x1EF0);
    EXPECT_EQ(Crc32Table[0], 0x00000000u);
    EXPECT_EQ(Crc32Table[1], 0x77073096u);
    EXPECT_EQ(Crc32Table[255], 0x2D02EF8Du);
}

TEST(CrcTables, EveryEntryMatchesTheBitwiseCrcOfItsIndex) {
    for (int i = 0; i < 256; ++i) {
        // Table entry i is the register after shifting i through eight zero bits.
        uint16_t c16 = static_cast<uint16_t>(i << 8);
        // For i = 1 the register starts at 0x0100, seven shifts bring it to 0x8000, and the eighth
        // drops the top bit and xors in 0x1021, which is entry 1.
        for (int bit = 0; bit < 8; ++bit) {
            c16 = (c16 & 0x8000) ? static_cast<uint16_t>((c16 << 1) ^ 0x1021)
                                 : static_cast<uint16_t>(c16 << 1);
        }
        uint32_t c32 = static_cast<uint32_t>(i);
        // CRC-32 runs bit-reversed, so the index sits in the low byte and shifts right. Index 128
        // reaches 1 after seven shifts and becomes 0xEDB88320 on the eighth.
        for (int bit = 0; bit < 8; ++bit)
            c32 = (c32 & 1) ? (c32 >> 1) ^ 0xEDB88320 : c32 >> 1;
        EXPECT_EQ(Crc16Table[i], c16) << "entry " << i;
        EXPECT_EQ(Crc32Table[i], c32) << "entry " << i;
    }
}

struct CrcCase {
    const char* Name;
    Bytes Data;
    uint16_t Crc16;
    uint32_t Crc32;
};

TEST(Crc, KnownAnswers) {
    // The reference functions are held to the same literals as the tables, so the comparisons
    // elsewhere rest on a checked reference. Five zero bytes give CRC-16 0 but a nonzero CRC-32,
    // because of the different starting values.
    const CrcCase cases[] = {
        {"check string", ToBytes("123456789"), 0x31C3, 0xCBF43926},
        {"ZRINIT header", {ZRINIT, 0x00, 0x00, 0x00, 0x27}, 0xFED4, 0x5E486BC6},
        {"ZRQINIT header", {ZRQINIT, 0, 0, 0, 0}, 0x0000, 0xC622F71D},
        {"empty", {}, 0x0000, 0x00000000},
    };
    for (const CrcCase& c : cases) {
        EXPECT_EQ(Crc16Of(c.Data), c.Crc16) << c.Name;
        EXPECT_EQ(Crc32Of(c.Data), c.Crc32) << c.Name;
        EXPECT_EQ(ReferenceCrc16(c.Data), c.Crc16) << c.Name << " (reference)";
        EXPECT_EQ(ReferenceCrc32(c.Data), c.Crc32) << c.Name << " (reference)";
    }
}

TEST(Crc, AgreesWithTheReferenceOnEveryByteValue) {
    Bytes all;
    for (int i = 0; i < 256; ++i)
        all.push_back(static_cast<uint8_t>(i));
    // Each length takes a prefix of 0, 1, 2 and so on, so just the last one, 256, covers every
    // byte value.
    for (size_t length : {1u, 2u, 17u, 256u}) {
        Bytes data(all.begin(), all.begin() + length);
        EXPECT_EQ(Crc16Of(data), ReferenceCrc16(data)) << length;
        EXPECT_EQ(Crc32Of(data), ReferenceCrc32(data)) << length;
    }
}

TEST(Crc, CheckFormsAcceptTheMessageFollowedByItsCrc) {
    const Bytes message = ToBytes("123456789");
    uint16_t c16 = 0;
    for (uint8_t b : message)
        c16 = UpdateCrc16(b, c16);
    // Here the CRC takes the place of the two zero bytes, so c16 must be the register before any
    // padding. Feeding 0x31 and then 0xC3 cancels it to 0.
    EXPECT_EQ(UpdateCrc16(0xC3, UpdateCrc16(0x31, c16)), 0) << "high byte first";
    EXPECT_NE(UpdateCrc16(0x31, UpdateCrc16(0xC3, c16)), 0) << "low byte first is wrong";

    uint32_t c32 = 0xFFFFFFFF;
    for (uint8_t b : message)
        c32 = UpdateCrc32(b, c32);
    // c32 is left uncomplemented, since a receiver runs straight on from the message into the CRC
    // bytes. Those bytes are the complemented value 0xCBF43926, lowest byte first.
    uint32_t good = c32;
    for (uint8_t b : {0x26, 0x39, 0xF4, 0xCB})
        good = UpdateCrc32(b, good);
    EXPECT_EQ(good, CRC32_RESIDUE) << "least significant byte first";
    uint32_t bad = c32;
    for (uint8_t b : {0xCB, 0xF4, 0x39, 0x26})
        bad = UpdateCrc32(b, bad);
    EXPECT_NE(bad, CRC32_RESIDUE);
}

TEST(HexDigits, AreLowerCase) {
    EXPECT_STREQ(HexDigits, "0123456789abcdef");
}

struct PositionCase {
    int32_t Position;
    uint8_t Bytes[4];
};

TEST(HeaderPosition, StoredLeastSignificantByteFirst) {
    const PositionCase cases[] = {
        {0, {0x00, 0x00, 0x00, 0x00}},          {300, {0x2C, 0x01, 0x00, 0x00}},
        {0x27000000, {0x00, 0x00, 0x00, 0x27}}, {0x12345678, {0x78, 0x56, 0x34, 0x12}},
        {-1, {0xFF, 0xFF, 0xFF, 0xFF}},         {INT32_MIN, {0x00, 0x00, 0x00, 0x80}},
    };
    for (const PositionCase& c : cases) {
        FrameCodec Codec;
        // A stale value is planted so that a store which skipped this byte would fail the
        // comparison below.
        Codec.TxHeader[ZF0] = 0x99;
        StoreHeaderPosition(Codec, c.Position);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(Codec.TxHeader[i], c.Bytes[i]) << c.Position;
        EXPECT_EQ(HeaderPosition(c.Bytes), c.Position);
    }
}

}  // namespace
