#include "frames.h"

#include <array>
#include <sstream>

#include "show_bytes.h"

namespace tapdecode {

namespace {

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
    // Both fields come from the far end as they are: anything but what they should hold is
    // shown quoted, escapes and all, never passed to the terminal.
    if (length.find_first_not_of("0123456789") == std::string::npos)
        out += ", " + length + " bytes";
    else
        out += ", length field " + QuotedText(length, 40);
    std::string calendar = OctalDateText(date);
    if (!calendar.empty())
        out += ", modified " + calendar + " (" + date + ")";
    else if (!date.empty())
        out += ", date field " + QuotedText(date, 40);
    std::string more;
    std::getline(fields, more);
    if (more.find_first_not_of(' ') != std::string::npos) {
        std::vector<uint8_t> extra(more.begin(), more.end());
        out += ", more fields " + QuotedText(extra, 1, extra.size(), 40);
    }
    return out;
}

}  // namespace

uint16_t UpdateCrc16(uint8_t b, uint16_t crc) {
    return uint16_t(CRC16_TABLE[crc >> 8] ^ uint16_t(crc << 8) ^ b);
}

uint32_t UpdateCrc32(uint8_t b, uint32_t crc) {
    return CRC32_TABLE[(crc ^ b) & 0xFF] ^ (crc >> 8);
}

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

}  // namespace tapdecode
