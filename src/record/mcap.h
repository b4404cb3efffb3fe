// What the recording's writer and its readers share of the MCAP container:
// the magic, the record opcodes, the fields' sizes, and the CRC-32 that the
// chunks carry. Little-endian throughout. What jtuvra puts in it is
// format.h's; mcap_writer.h writes the records.
#ifndef JTUVRA_RECORD_MCAP_H
#define JTUVRA_RECORD_MCAP_H

#include <array>
#include <cstddef>
#include <cstdint>

namespace jtuvra::record::mcap {

// 0x89 "MCAP", the major version as an ASCII digit, "\r\n".
inline constexpr unsigned char kMagic[8] = {0x89, 'M', 'C', 'A', 'P', '0', '\r', '\n'};
inline constexpr size_t kMagicBytes = sizeof kMagic;
inline constexpr size_t kVersionByte = 5;

enum Opcode : uint8_t {
    kHeader = 0x01,
    kFooter = 0x02,
    kSchema = 0x03,
    kChannel = 0x04,
    kMessage = 0x05,
    kChunk = 0x06,
    kMessageIndex = 0x07,
    kChunkIndex = 0x08,
    kStatistics = 0x0B,
    kMetadata = 0x0C,
    kMetadataIndex = 0x0D,
    kSummaryOffset = 0x0E,
    kDataEnd = 0x0F,
};

// A little-endian field of bytes bytes.
inline uint64_t le(const unsigned char* p, int bytes) {
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

// An opcode and a 64-bit content length precede every record.
inline constexpr size_t kRecordPrefix = 9;
// A chunk's fields before its records: start, end, uncompressed size, CRC,
// the compression's (empty) name, the records' length.
inline constexpr size_t kChunkFields = 8 + 8 + 8 + 4 + 4 + 8;
// A message's fields before its data: channel, sequence, log and publish time.
inline constexpr size_t kMessageFields = 2 + 4 + 8 + 8;

// Slicing by eight: eight bytes a step through eight tables.
using Crc32Table = std::array<std::array<uint32_t, 256>, 8>;

constexpr Crc32Table makeCrc32Table() {
    Crc32Table t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[0][i] = c;
    }
    for (uint32_t i = 0; i < 256; ++i) {
        for (int s = 1; s < 8; ++s) t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xff];
    }
    return t;
}
inline constexpr Crc32Table kCrc32Table = makeCrc32Table();

// CRC-32 (ISO-HDLC, as zlib's), going on from the CRC of what came before.
inline uint32_t crc32(const void* data, size_t size, uint32_t before = 0) {
    const auto& t = kCrc32Table;
    const auto* p = static_cast<const unsigned char*>(data);
    const auto word = [](const unsigned char* q) {
        return uint32_t{q[0]} | uint32_t{q[1]} << 8 | uint32_t{q[2]} << 16 | uint32_t{q[3]} << 24;
    };
    uint32_t crc = ~before;
    for (; size >= 8; size -= 8, p += 8) {
        const uint32_t lo = crc ^ word(p);
        const uint32_t hi = word(p + 4);
        crc = t[7][lo & 0xff] ^ t[6][(lo >> 8) & 0xff] ^ t[5][(lo >> 16) & 0xff] ^ t[4][lo >> 24] ^
              t[3][hi & 0xff] ^ t[2][(hi >> 8) & 0xff] ^ t[1][(hi >> 16) & 0xff] ^ t[0][hi >> 24];
    }
    for (; size > 0; --size, ++p) crc = t[0][(crc ^ *p) & 0xff] ^ (crc >> 8);
    return ~crc;
}

}  // namespace jtuvra::record::mcap

#endif
