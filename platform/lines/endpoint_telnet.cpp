#include "platform/lines/endpoint_telnet.h"

#include <fcntl.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/host/notice.h"
#include "platform/lines/line_kinds.h"

namespace platform {
namespace {

constexpr char TELNET_PREFIX[] = "telnet:";
constexpr char RFC2217_PREFIX[] = "rfc2217:";

bool StartsWith(const std::string& s, const char* prefix) {
    return s.rfind(prefix, 0) == 0;
}

// Answers and settings for the server wait behind the data at most this much: a server that
// stops reading is a stuck line, and whatever it sends must not make us grow. Above the
// UART's own backlog limit, so that a full backlog of data still leaves room for them.
constexpr size_t MAX_QUEUED_FOR_SERVER = 16384;

void Queue(Endpoint& e, const std::string& bytes, int64_t nowUs) {
    if (bytes.empty() || !e.Connected) return;
    if (e.Output.Bytes.size() + bytes.size() > MAX_QUEUED_FOR_SERVER) return;
    if (e.Output.Bytes.empty()) e.Output.SinceUs = nowUs;
    e.Output.Bytes.insert(e.Output.Bytes.end(), bytes.begin(), bytes.end());
}

}  // namespace

bool IsTelnetSetting(const std::string& setting) {
    return StartsWith(setting, TELNET_PREFIX) || StartsWith(setting, RFC2217_PREFIX);
}

bool ConnectTelnet(Endpoint& e, const std::string& setting, std::string& error) {
    bool comPort = StartsWith(setting, RFC2217_PREFIX);
    std::string kind = comPort ? "rfc2217" : "telnet";
    std::string address = setting.substr(kind.size() + 1);
    size_t comma = address.find(',');
    if (comma != std::string::npos) {
        std::string options = address.substr(comma + 1);
        address.resize(comma);
        if (options != "clocal") {
            error = setting + ": unknown option '" + options + "' (only clocal)";
            return false;
        }
        e.Carrier.Forced = true;
    }
    size_t colon = address.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == address.size()) {
        error = setting + ": expected " + kind + ":HOST:PORT";
        return false;
    }
    std::string host = address.substr(0, colon), port = address.substr(colon + 1);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    int fd = DialTcp(setting, host, port, error);
    if (fd < 0) return false;
    e.Kind = EndpointKind::Telnet;
    e.ReadFd = e.WriteFd = fd;
    e.Connected = true;
    std::string offers;
    StartTelnet(e.Telnet.Protocol, comPort, offers);
    // A fresh socket takes these few bytes at once; they go before any data.
    ssize_t sent = send(fd, offers.data(), offers.size(), MSG_NOSIGNAL);
    if (sent < static_cast<ssize_t>(offers.size())) Queue(e, offers.substr(sent > 0 ? sent : 0), 0);
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    return true;
}

void TelnetFromHost(Endpoint& e, const uint8_t* bytes, size_t n, int64_t nowUs) {
    std::string data, answers;
    DecodeTelnet(e.Telnet.Protocol, bytes, n, data, answers);
    for (char c : data)
        e.Input.Bytes.push_back({nowUs, static_cast<uint8_t>(c)});
    Queue(e, answers, nowUs);
    if (e.Telnet.Protocol.ComPort == ComPortStatus::Refused && !e.Telnet.NoticeGiven) {
        e.Telnet.NoticeGiven = true;
        TellOnStandardError(
            e.Name +
            ": the server refused the COM-PORT option; the line runs as plain telnet "
            "(no remote speed, format or carrier)");
    }
    const TelnetState& t = e.Telnet.Protocol;
    bool noCarrier = t.ComPort == ComPortStatus::Agreed && t.DcdKnown && !t.Dcd;
    if (noCarrier && !e.Carrier.Forced && !e.Telnet.NoCarrierNoticeGiven) {
        e.Telnet.NoCarrierNoticeGiven = true;
        TellOnStandardError(e.Name +
                            ": the remote port reports no carrier (DCD off), which ends a "
                            "transfer as a hang-up; add ,clocal to ignore it (a port with no "
                            "modem lines never raises it)");
    }
}

void TelnetToHost(Endpoint& e, uint8_t byte) {
    std::string coded;
    EncodeTelnet(e.Telnet.Protocol, byte, coded);
    e.Output.Bytes.insert(e.Output.Bytes.end(), coded.begin(), coded.end());
}

bool TelnetCarrier(const Endpoint& e) {
    if (!e.Connected) return false;
    if (e.Carrier.Forced) return true;
    if (e.Telnet.Protocol.ComPort == ComPortStatus::Agreed && e.Telnet.Protocol.DcdKnown)
        return e.Telnet.Protocol.Dcd;
    return true;
}

void TelnetLineFormat(Endpoint& e, const LineFormat& format) {
    std::string out;
    SetComPortFormat(e.Telnet.Protocol, format.BitsPerSecond, format.DataBits, format.Parity,
                     format.StopBits, out);
    Queue(e, out, 0);  // the settings go with the next write
}

void TelnetModemControl(Endpoint& e, bool dtr, bool rts) {
    std::string out;
    SetComPortControl(e.Telnet.Protocol, dtr, rts, out);
    Queue(e, out, 0);  // the settings go with the next write
}

void TelnetBreak(Endpoint& e, bool on) {
    std::string out;
    SetComPortBreak(e.Telnet.Protocol, on, out);
    Queue(e, out, 0);  // the settings go with the next write
}

}  // namespace platform
