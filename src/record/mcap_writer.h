// MCAP's records written into a buffer: little-endian fields, each record's
// length patched in once its content is written, a chunk's sizes and CRC
// once its records are. The buffer is kept from record to record, so that
// a writer that clears it each time (the recorder, a record a call) costs
// no allocation once it has grown. What the records hold is the writer's:
// jtuvra's own content is in format.h.
#ifndef JTUVRA_RECORD_MCAP_WRITER_H
#define JTUVRA_RECORD_MCAP_WRITER_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "mcap.h"

namespace jtuvra::record::mcap {

class RecordBuffer {
public:
    const char* data() const { return data_.data(); }
    size_t size() const { return size_; }
    void clear() { size_ = 0; }

    void u8(uint8_t v) { le(v, 1); }
    void u16(uint16_t v) { le(v, 2); }
    void u32(uint32_t v) { le(v, 4); }
    void u64(uint64_t v) { le(v, 8); }
    // MCAP's string (and byte array of 32-bit length): its length, its bytes.
    void str(std::string_view s) {
        u32(static_cast<uint32_t>(s.size()));
        append(s.data(), s.size());
    }
    void append(const void* p, size_t n) {
        if (n == 0) return;
        std::memcpy(room(n), p, n);
        size_ += n;
    }
    // Room for n more bytes at the end, which the caller fills and then
    // counts with grown(n).
    char* room(size_t n) {
        if (n > data_.size() - size_) data_.resize(std::max(2 * data_.size(), size_ + n));
        return &data_[size_];
    }
    void grown(size_t n) { size_ += n; }
    void patch32(size_t at, uint32_t v) { store(&data_[at], v, 4); }
    void patch64(size_t at, uint64_t v) { store(&data_[at], v, 8); }

    // A record: its opcode, its content's length, then what fill writes.
    // begin returns where the length goes, for end once the content is
    // written; record does both around fill.
    size_t begin(uint8_t op) {
        u8(op);
        const size_t length = size_;
        u64(0);
        return length;
    }
    void end(size_t length) { patch64(length, size_ - length - 8); }
    template <typename Fill>
    void record(uint8_t op, Fill&& fill) {
        const size_t length = begin(op);
        fill();
        end(length);
    }

    void magic() { append(kMagic, kMagicBytes); }
    void header(std::string_view profile, std::string_view library) {
        record(kHeader, [&] {
            str(profile);
            str(library);
        });
    }
    void schema(uint16_t id, std::string_view name, std::string_view encoding,
                std::string_view text) {
        record(kSchema, [&] {
            u16(id);
            str(name);
            str(encoding);
            str(text);
        });
    }
    void channel(uint16_t id, uint16_t schema, std::string_view topic, std::string_view encoding) {
        record(kChannel, [&] {
            u16(id);
            u16(schema);
            str(topic);
            str(encoding);
            u32(0);  // no metadata
        });
    }
    // pairs: (key, value) of anything str takes, in the order written.
    template <typename Pairs>
    void metadata(std::string_view name, const Pairs& pairs) {
        record(kMetadata, [&] {
            str(name);
            const size_t map = size_;
            u32(0);
            for (const auto& [key, value] : pairs) {
                str(key);
                str(value);
            }
            patch32(map, static_cast<uint32_t>(size_ - map - 4));
        });
    }
    // A message: fill writes its data.
    template <typename Fill>
    void message(uint16_t channel, uint32_t sequence, uint64_t logTime, uint64_t publishTime,
                 Fill&& fill) {
        record(kMessage, [&] {
            u16(channel);
            u32(sequence);
            u64(logTime);
            u64(publishTime);
            fill();
        });
    }
    // An uncompressed chunk: beginChunk, its records, endChunk, which
    // counts them and takes their CRC.
    size_t beginChunk(uint64_t start, uint64_t end) {
        const size_t length = begin(kChunk);
        u64(start);
        u64(end);
        u64(0);  // uncompressed size
        u32(0);  // its CRC
        str("");
        u64(0);  // the records' length
        return length;
    }
    void endChunk(size_t length) {
        const size_t sizes = length + 8 + 16;
        const size_t records = length + 8 + kChunkFields;
        const size_t n = size_ - records;
        patch64(sizes, n);
        patch32(sizes + 8, crc32(data_.data() + records, n));
        patch64(records - 8, n);
        end(length);
    }
    // The closing records of a file without a summary, which streaming
    // readers need: the data end (no CRC of the data section: the chunks
    // carry theirs), the footer and the magic.
    void closeWithoutSummary() {
        record(kDataEnd, [&] { u32(0); });
        footer(0, 0, 0);
        magic();
    }
    // The footer: the summary's start, its offsets' start and its CRC (of
    // the summary up to the CRC's own field), 0 without a summary.
    void footer(uint64_t summaryStart, uint64_t offsetsStart, uint32_t crc) {
        record(kFooter, [&] {
            u64(summaryStart);
            u64(offsetsStart);
            u32(crc);
        });
    }

private:
    void le(uint64_t v, int bytes) {
        store(room(static_cast<size_t>(bytes)), v, bytes);
        size_ += static_cast<size_t>(bytes);
    }
    static void store(char* p, uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) p[i] = static_cast<char>((v >> (8 * i)) & 0xff);
    }
    std::string data_ = std::string(256, '\0');
    size_t size_ = 0;
};

}  // namespace jtuvra::record::mcap

#endif
