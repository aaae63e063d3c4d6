// Data subpackets: escaped data ended by ZDLE and a frame-end code, with a CRC over the
// data and the code.
#pragma once

#include <cstdint>

void SendData(const uint8_t* buffer, int16_t length, uint8_t frameEnd);
void SendData32(const uint8_t* buffer, int16_t length, uint8_t frameEnd);
int16_t ReceiveData(uint8_t* buffer, int16_t maxLength);
int16_t ReceiveData32(uint8_t* buffer, int16_t maxLength);
