// The transfer status window: a double-framed box with a shadow and a title, nine labelled
// fields, a hint line and a status line. Opened once per session and closed once; the
// field operations may be called only while it is open.
#pragma once

#include <cstdint>
#include <string>

constexpr int FIELD_COLUMN = 18;
constexpr int STATUS_ROW = 11;
constexpr int MAX_NAME_LENGTH = 14;
constexpr int MAX_STATUS_LENGTH = 31;

void OpenStatusWindow(const std::string& title);
void CloseStatusWindow();
void ShowFileName(const std::string& name);
void ShowFileSize(int32_t size);
void ShowBlockCheck(bool crc32);
void ShowTransferTime(int32_t size, int32_t speed);
void ShowCurrentByte(int32_t position);
void ShowErrorCount(uint16_t count);
void ShowLastFrame(int16_t code);
void ShowStatus(const std::string& text);

std::string FormatInt(int32_t value, int16_t width);
std::string FormatReal(double value, int16_t width, int16_t decimals);
