// A raw TCP connection: every byte as it is, carrier while connected.
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/lines/line_kinds.h"

namespace platform {

int DialTcp(const std::string& setting, const std::string& host, const std::string& port,
            std::string& error) {
    addrinfo hints{}, *found = nullptr;
    hints.ai_socktype = SOCK_STREAM;
    int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    if (rc != 0) {
        error = setting + ": " + gai_strerror(rc);
        return -1;
    }
    int fd = -1;
    for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
        fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd >= 0 && connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            error = setting + ": " + std::strerror(errno);
            close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(found);
    return fd;
}

bool ConnectTcp(Endpoint& e, const std::string& setting, std::string& error) {
    std::string address = setting.substr(4);
    size_t colon = address.rfind(':');
    if (colon == std::string::npos) {
        error = setting + ": expected tcp:HOST:PORT";
        return false;
    }
    int fd = DialTcp(setting, address.substr(0, colon), address.substr(colon + 1), error);
    if (fd < 0) return false;
    SetNonBlocking(fd);
    e.Kind = EndpointKind::Tcp;
    e.ReadFd = e.WriteFd = fd;
    e.Connected = true;
    return true;
}

}  // namespace platform
