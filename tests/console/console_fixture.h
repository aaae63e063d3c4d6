// Helpers for the console tests: a fresh machine with a headless console, screen cells by
// 1-based column and row, and pseudo-terminals and pipes to run the real views on.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "platform/console/console.h"
#include "platform/machine/memory.h"
#include "platform/machine/pc.h"

inline uint8_t* Cell(int column, int row, uint16_t segment = platform::COLOUR_TEXT_SEGMENT) {
    return platform::Far(segment, static_cast<uint16_t>(((row - 1) * 80 + (column - 1)) * 2));
}

inline std::string Text(int column, int row, int length) {
    std::string text;
    for (int i = 0; i < length; ++i)
        text.push_back(static_cast<char>(Cell(column + i, row)[0]));
    return text;
}

inline void FillPattern() {
    for (int row = 1; row <= 25; ++row) {
        for (int column = 1; column <= 80; ++column) {
            Cell(column, row)[0] = static_cast<uint8_t>('a' + (row + column) % 26);
            Cell(column, row)[1] = 0x52;
        }
    }
}

// Everything readable on fd now, waiting up to quietMs for more after each piece.
inline std::string Drain(int fd, int quietMs = 50) {
    std::string out;
    for (;;) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, quietMs) <= 0 || (p.revents & POLLIN) == 0) return out;
        char buffer[4096];
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) return out;
        out.append(buffer, static_cast<size_t>(n));
    }
}

inline void Pause(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// A pseudo-terminal of 80x25; the program's side is Slave, the test plays the user on Master.
struct PseudoTerminal {
    int Master = -1;
    int Slave = -1;
    PseudoTerminal() {
        Master = posix_openpt(O_RDWR | O_NOCTTY);
        if (Master < 0 || grantpt(Master) != 0 || unlockpt(Master) != 0) return;
        Slave = open(ptsname(Master), O_RDWR | O_NOCTTY);
        winsize size = {};
        size.ws_row = 25;
        size.ws_col = 80;
        ioctl(Master, TIOCSWINSZ, &size);
    }
    ~PseudoTerminal() {
        if (Slave >= 0) close(Slave);
        if (Master >= 0) close(Master);
    }
    void Type(const std::string& bytes) const {
        ssize_t n = write(Master, bytes.data(), bytes.size());
        (void)n;
    }
};

// The number ReadTypedNumber reads next, or NO_NUMBER when it says none was typed.
constexpr int64_t NO_NUMBER = INT64_MIN;
inline int64_t TypedNumber() {
    int32_t value = 0;
    return platform::ReadTypedNumber(value) ? value : NO_NUMBER;
}

class ConsoleTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::ResetMachine();
        platform::StartHeadlessConsole();
    }
    void TearDown() override { platform::StartHeadlessConsole(); }
};
