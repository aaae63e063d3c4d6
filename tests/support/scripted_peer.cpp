#include "tests/support/scripted_peer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/console/console.h"
#include "platform/machine/clock.h"
#include "platform/machine/pc.h"

namespace {

constexpr uint8_t kZpad = 0x2A, kZdle = 0x18, kZbin = 0x41, kZhex = 0x42, kZbin32 = 0x43;
constexpr uint8_t kXon = 0x11;

void PutEscaped(Bytes& out, uint8_t b) {
    uint8_t m = b & 0x7F;
    if (m == 0x10 || m == 0x11 || m == 0x13 || m == 0x18) {
        out.push_back(kZdle);
        out.push_back(b ^ 0x40);
    } else {
        out.push_back(b);
    }
}

void PutHex(Bytes& out, uint8_t b) {
    static const char digits[] = "0123456789abcdef";
    out.push_back(static_cast<uint8_t>(digits[b >> 4]));
    out.push_back(static_cast<uint8_t>(digits[b & 15]));
}

void PutCrc(Bytes& out, const Bytes& covered, bool crc32) {
    if (crc32) {
        uint32_t crc = BitwiseCrc32(covered);
        for (int i = 0; i < 4; ++i)
            PutEscaped(out, static_cast<uint8_t>(crc >> (8 * i)));
    } else {
        uint16_t crc = BitwiseCrc16(covered);
        PutEscaped(out, static_cast<uint8_t>(crc >> 8));
        PutEscaped(out, static_cast<uint8_t>(crc & 0xFF));
    }
}

}  // namespace

uint16_t BitwiseCrc16(const Bytes& bytes) {
    uint16_t crc = 0;
    for (uint8_t b : bytes) {
        crc ^= static_cast<uint16_t>(b << 8);
        for (int i = 0; i < 8; ++i) {
            crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
        }
    }
    return crc;
}

uint32_t BitwiseCrc32(const Bytes& bytes) {
    uint32_t crc = 0xFFFFFFFF;
    for (uint8_t b : bytes) {
        crc ^= b;
        for (int i = 0; i < 8; ++i)
            crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320 : crc >> 1;
    }
    return ~crc;
}

Bytes ToBytes(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

std::string Hex(const Bytes& bytes) {
    std::string s;
    char buffer[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(buffer, sizeof buffer, i ? " %02x" : "%02x", bytes[i]);
        s += buffer;
    }
    return s;
}

// ---- The script ----

ScriptedPeer& ScriptedPeer::Expect(const Bytes& bytes) {
    Steps.push_back({Step::Kind::Expect, bytes, 0, false, nullptr});
    return *this;
}
ScriptedPeer& ScriptedPeer::WaitFor(const Bytes& bytes) {
    Steps.push_back({Step::Kind::WaitFor, bytes, 0, false, nullptr});
    return *this;
}
ScriptedPeer& ScriptedPeer::Send(const Bytes& bytes) {
    Steps.push_back({Step::Kind::Send, bytes, 0, false, nullptr});
    return *this;
}
ScriptedPeer& ScriptedPeer::Pause(int64_t ms) {
    Steps.push_back({Step::Kind::Pause, {}, ms, false, nullptr});
    return *this;
}
ScriptedPeer& ScriptedPeer::DropCarrier() {
    Steps.push_back({Step::Kind::Carrier, {}, 0, false, nullptr});
    return *this;
}
ScriptedPeer& ScriptedPeer::RaiseCarrier() {
    Steps.push_back({Step::Kind::Carrier, {}, 0, true, nullptr});
    return *this;
}
ScriptedPeer& ScriptedPeer::PressKey(int key) {
    Steps.push_back({Step::Kind::Key, {static_cast<uint8_t>(key)}, 0, false, nullptr});
    return *this;
}
ScriptedPeer& ScriptedPeer::Call(std::function<void()> action) {
    Steps.push_back({Step::Kind::Call, {}, 0, false, std::move(action)});
    return *this;
}

Bytes ScriptedPeer::Received() const {
    Bytes out;
    if (Wire) {
        for (const auto& b : Wire->FromUart)
            out.push_back(b.Byte);
    }
    return out;
}

std::vector<int64_t> ScriptedPeer::ReceivedTimesMs() const {
    std::vector<int64_t> out;
    if (Wire) {
        for (const auto& b : Wire->FromUart)
            out.push_back(b.TimeUs / 1000);
    }
    return out;
}

Bytes ScriptedPeer::Unread() const {
    Bytes all = Received();
    if (ReadPosition >= all.size()) return {};
    return Bytes(all.begin() + static_cast<long>(ReadPosition), all.end());
}

void ScriptedPeer::Run(platform::MemoryWire& wire, int64_t nowUs) {
    Wire = &wire;
    while (Next < Steps.size()) {
        Step& step = Steps[Next];
        switch (step.What) {
            case Step::Kind::Send:
                for (uint8_t b : step.Data)
                    wire.ToUart.push_back({nowUs, b});
                break;
            case Step::Kind::Pause:
                if (PauseUntilUs < 0) PauseUntilUs = nowUs + step.Ms * 1000;
                if (nowUs < PauseUntilUs) {
                    wire.WakeUs = PauseUntilUs;
                    return;
                }
                PauseUntilUs = -1;
                break;
            case Step::Kind::Expect: {
                if (ReadPosition + step.Data.size() > wire.FromUart.size()) return;
                Bytes got;
                for (size_t i = 0; i < step.Data.size(); ++i) {
                    got.push_back(wire.FromUart[ReadPosition + i].Byte);
                }
                if (got != step.Data) {
                    Failures.push_back("step " + std::to_string(Next) + ": expected " +
                                       Hex(step.Data) + " but the program sent " + Hex(got));
                    Next = Steps.size();
                    return;
                }
                ReadPosition += step.Data.size();
                break;
            }
            case Step::Kind::WaitFor: {
                size_t n = step.Data.size();
                // Each call looks only at what came since the last one (less a partial match).
                size_t i = std::max(ReadPosition, ScanPosition + 1 > n ? ScanPosition + 1 - n : 0);
                bool found = false;
                for (; i + n <= wire.FromUart.size(); ++i) {
                    size_t k = 0;
                    while (k < n && wire.FromUart[i + k].Byte == step.Data[k])
                        ++k;
                    if (k == n) {
                        found = true;
                        break;
                    }
                }
                if (!found) {
                    ScanPosition = wire.FromUart.size();
                    return;
                }
                ReadPosition = i + n;
                ScanPosition = ReadPosition;
                break;
            }
            case Step::Kind::Carrier:
                wire.Carrier = step.Flag;
                break;
            case Step::Kind::Key:
                platform::PushKeys(std::string(1, static_cast<char>(step.Data[0])));
                break;
            case Step::Kind::Call:
                step.Action();
                break;
        }
        ++Next;
    }
}

// ---- Frame builders ----

Bytes HexHeader(uint8_t type, uint8_t p0, uint8_t p1, uint8_t p2, uint8_t p3) {
    Bytes out = {kZpad, kZpad, kZdle, kZhex};
    Bytes covered = {type, p0, p1, p2, p3};
    for (uint8_t b : covered)
        PutHex(out, b);
    uint16_t crc = BitwiseCrc16(covered);
    PutHex(out, static_cast<uint8_t>(crc >> 8));
    PutHex(out, static_cast<uint8_t>(crc & 0xFF));
    out.push_back(0x0D);
    out.push_back(0x0A);
    if (type != 3 && type != 8) out.push_back(kXon);
    return out;
}

Bytes HexHeaderPos(uint8_t type, int32_t position) {
    auto p = static_cast<uint32_t>(position);
    return HexHeader(type, static_cast<uint8_t>(p), static_cast<uint8_t>(p >> 8),
                     static_cast<uint8_t>(p >> 16), static_cast<uint8_t>(p >> 24));
}

Bytes BinHeader(uint8_t type, const uint8_t data[4], bool crc32) {
    Bytes out = {kZpad, kZdle, crc32 ? kZbin32 : kZbin};
    Bytes covered = {type, data[0], data[1], data[2], data[3]};
    for (uint8_t b : covered)
        PutEscaped(out, b);
    PutCrc(out, covered, crc32);
    return out;
}

Bytes BinHeaderPos(uint8_t type, int32_t position, bool crc32) {
    auto p = static_cast<uint32_t>(position);
    uint8_t data[4] = {static_cast<uint8_t>(p), static_cast<uint8_t>(p >> 8),
                       static_cast<uint8_t>(p >> 16), static_cast<uint8_t>(p >> 24)};
    return BinHeader(type, data, crc32);
}

Bytes Subpacket(const Bytes& data, uint8_t frameEnd, bool crc32) {
    Bytes out;
    for (uint8_t b : data)
        PutEscaped(out, b);
    out.push_back(kZdle);
    out.push_back(frameEnd);
    Bytes covered = data;
    covered.push_back(frameEnd);
    PutCrc(out, covered, crc32);
    return out;
}

Bytes FileInfo(const std::string& name, int32_t length, const std::string& octalTime) {
    Bytes out = ToBytes(name);
    out.push_back(0);
    Bytes rest = ToBytes(std::to_string(length) + " " + octalTime);
    out.insert(out.end(), rest.begin(), rest.end());
    out.push_back(0);
    return out;
}
