// The bottom layer of the PNG writer: the signature, big-endian fields, the
// CRC-32 and the record every chunk is written as (length, type code, data,
// checksum). The chunks and the image data both build on it; it builds on
// nothing of theirs.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/Stream.h"

namespace vornesk {

inline constexpr std::array<std::uint8_t, 8> kPngSignature = {0x89, 0x50, 0x4E, 0x47,
                                                              0x0D, 0x0A, 0x1A, 0x0A};

inline void PutBigEndian32(std::uint8_t* at, std::uint32_t value) {
  at[0] = static_cast<std::uint8_t>(value >> 24);
  at[1] = static_cast<std::uint8_t>(value >> 16);
  at[2] = static_cast<std::uint8_t>(value >> 8);
  at[3] = static_cast<std::uint8_t>(value);
}

inline std::uint32_t GetBigEndian32(const std::uint8_t* at) {
  return (std::uint32_t{at[0]} << 24) | (std::uint32_t{at[1]} << 16) | (std::uint32_t{at[2]} << 8) |
         at[3];
}

// The CRC-32 register after `count` more bytes: no preset, no final
// complement. A record's checksum is
// ~UpdateCrc(UpdateCrc(0xFFFFFFFF, type, 4), payload, n).
std::uint32_t UpdateCrc(std::uint32_t crc, const std::uint8_t* bytes, std::size_t count);

// The checksum field of one record, type code and payload given apart.
std::uint32_t RecordCrc(const std::uint8_t* typeCode, const std::uint8_t* payload,
                        std::size_t count);

// One record, in four writes: the length, the type code, the data (left out
// when there is none) and the checksum.
void WriteRecord(TStream& stream, const std::uint8_t* typeCode, const std::uint8_t* data,
                 std::uint32_t length);

}  // namespace vornesk
