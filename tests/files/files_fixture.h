// A temporary directory of host files for the file tests, and small helpers around it.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "files/file_access.h"
#include "platform/dos/dos.h"

using Bytes = std::vector<uint8_t>;

inline Bytes Pattern(size_t length) {
    Bytes bytes(length);
    for (size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<uint8_t>(i * 7 + i / 256);
    return bytes;
}

inline time_t LocalTime(int year, int month, int day, int hour, int minute, int second) {
    struct tm t = {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    t.tm_isdst = -1;
    return mktime(&t);
}

inline uint32_t Packed(int year, int month, int day, int hour, int minute, int second) {
    return platform::PackDosDateTime(platform::DosDateTime{
        static_cast<int16_t>(year), static_cast<int16_t>(month), static_cast<int16_t>(day),
        static_cast<int16_t>(hour), static_cast<int16_t>(minute), static_cast<int16_t>(second)});
}

class FilesFixture : public testing::Test {
protected:
    void SetUp() override {
        platform::ResetDos();
        std::string templ =
            (std::filesystem::temp_directory_path() / "dorvak-files-XXXXXX").string();
        ASSERT_NE(mkdtemp(templ.data()), nullptr);
        Dir = templ;
    }
    void TearDown() override {
        platform::ResetDos();
        std::error_code ignored;
        std::filesystem::remove_all(Dir, ignored);
    }

    std::string PathOf(const std::string& name) const { return Dir + "/" + name; }
    void Write(const std::string& name, const Bytes& content) const {
        std::ofstream out(PathOf(name), std::ios::binary);
        out.write(reinterpret_cast<const char*>(content.data()),
                  static_cast<std::streamsize>(content.size()));
    }
    Bytes Read(const std::string& name) const {
        std::ifstream in(PathOf(name), std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }
    // Reads the whole open file in blocks of blockSize.
    static Bytes ReadAll(DosFileHandle& file, uint16_t blockSize) {
        Bytes all;
        Bytes block(blockSize);
        uint16_t n = 0;
        do {
            if (!ReadBlock(file, block.data(), blockSize, n)) return {};
            all.insert(all.end(), block.begin(), block.begin() + n);
        } while (n == blockSize);
        return all;
    }

    std::string Dir;
};
