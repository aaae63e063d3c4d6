// Frame headers in their three forms (hex, binary CRC-16, binary CRC-32), and the header
// hunt that copes with line noise, cancel runs and the Escape key.
#pragma once

#include <cstdint>

void SendHexHeader(uint8_t type, const uint8_t* header);
void SendBinaryHeader(uint8_t type, const uint8_t* header);
void SendBinaryHeader32(uint8_t type, const uint8_t* header);
void StoreHeaderPosition(int32_t position);
int32_t HeaderPosition(const uint8_t* header);
int16_t ReceiveHeader(uint8_t* header);
int16_t ReceiveHexHeader(uint8_t* header);
int16_t ReceiveBinaryHeader(uint8_t* header);
int16_t ReceiveBinaryHeader32(uint8_t* header);
