#include "imaging/PngRecord.h"

#include <zlib.h>

namespace vornesk {

// zlib's crc32 is the same CRC with the preset and the final complement
// built in; undoing both gives the bare register.
std::uint32_t UpdateCrc(std::uint32_t crc, const std::uint8_t* bytes, std::size_t count) {
  // zlib answers a null block with its initial value instead of `crc`.
  if (count == 0) return crc;
  return ~static_cast<std::uint32_t>(crc32_z(~crc, bytes, count));
}

std::uint32_t RecordCrc(const std::uint8_t* typeCode, const std::uint8_t* payload,
                        std::size_t count) {
  return ~UpdateCrc(UpdateCrc(0xFFFFFFFFu, typeCode, 4), payload, count);
}

void WriteRecord(TStream& stream, const std::uint8_t* typeCode, const std::uint8_t* data,
                 std::uint32_t length) {
  std::uint8_t field[4];
  PutBigEndian32(field, length);
  stream.WriteBuffer(field, 4);
  stream.WriteBuffer(typeCode, 4);
  if (length > 0) stream.WriteBuffer(data, length);
  PutBigEndian32(field, RecordCrc(typeCode, data, length));
  stream.WriteBuffer(field, 4);
}

}  // namespace vornesk
