// Data subpackets: escaped data ended by ZDLE and a frame-end code, with a CRC over the
// data and the code.
#pragma once

#include <cstdint>

// Sends length bytes of buffer (none when length <= 0) escaped, ZDLE and frameEnd
// unescaped, and the CRC-16 escaped; after ZCRCW an XON and a pause of up to 500 ms that ends when
// the answer starts. The CRC-32 form (SendData32) when Protocol.UseCrc32.
void SendData(const uint8_t* buffer, int16_t length, uint8_t frameEnd);
// The CRC-32 form: an XON after every subpacket, the pause after ZCRCW only.
void SendData32(const uint8_t* buffer, int16_t length, uint8_t frameEnd);
// Reads one subpacket into buffer, with the CRC of the last header (CRC-32 after ZBIN32,
// which also sets Protocol.UseCrc32), and shows the block check. Returns the frame end
// (FRAME_END_CRCE..FRAME_END_CRCW) with Protocol.RxCount data bytes stored; otherwise
// ERROR (more than maxLength bytes: "Long packet", the rest stays queued; a bad escape:
// "Debris" and the input purged; a CRC mismatch: the error counted and shown, the bytes
// kept), TIMEOUT, NO_CARRIER ("Lost carrier") or ZCAN for a CAN run ("Got CANned").
// Never stores more than maxLength bytes.
int16_t ReceiveData(uint8_t* buffer, int16_t maxLength);
// The CRC-32 form; reports neither lost carrier nor a CAN run on the status line.
int16_t ReceiveData32(uint8_t* buffer, int16_t maxLength);
