/*
 * Writes DeviceControlBlock as its 28-byte record at fixed offsets. put16 and put32 write the low
 * byte first.
 */
#include "serial/posix/CommModel.h"

namespace {

void put16(QByteArray &bytes, int offset, uint16_t value)
{
    bytes[offset] = char(value & 0xFF);
    bytes[offset + 1] = char(value >> 8);
}

void put32(QByteArray &bytes, int offset, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[offset + i] = char((value >> (8 * i)) & 0xFF);
}

} // namespace

QByteArray DeviceControlBlock::toBytes() const
{
    QByteArray bytes(Size, '\0');
    // The record begins with its own length, 28.
    put32(bytes, 0, Size);
    put32(bytes, 4, BaudRate);
    put32(bytes, 8, Flags);
    // Offsets 12 and 13 stay zero between Flags and XonLim.
    put16(bytes, 14, XonLim);
    put16(bytes, 16, XoffLim);
    bytes[18] = char(ByteSize);
    bytes[19] = char(Parity);
    bytes[20] = char(StopBits);
    bytes[21] = XonChar;
    bytes[22] = XoffChar;
    bytes[23] = ErrorChar;
    bytes[24] = EofChar;
    bytes[25] = EvtChar;
    return bytes;
}
