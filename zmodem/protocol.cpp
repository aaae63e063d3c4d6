#include "zmodem/protocol.h"

ProtocolState Protocol;

void ResetProtocolState() {
    Protocol = ProtocolState{};
}

std::string Padded(const std::string& text, size_t length) {
    if (text.size() >= length) return text;
    return text + std::string(length - text.size(), ' ');
}
