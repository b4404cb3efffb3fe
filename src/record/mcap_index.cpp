/*
 * Finds where an MCAP file's data section ends, and writes the index and summary that follow it.
 * findDataEnd walks the records from the opening magic, checks each chunk, and reports the end,
 * whether a record was cut short and whether a summary is already there. appendIndex goes over the
 * records up to the end it is given and writes from that offset on: message indexes, the data end,
 * the summary and the footer. Reads go through Reader, whose size limit keeps appendIndex from
 * reading its own output; writes go through Appender, which knows the file offset of each byte it
 * buffers.
 */
#include "mcap_index.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "mcap.h"
#include "mcap_writer.h"

namespace jtuvra::record::mcap {
namespace {

// Reads the file through a window, so that the records' headers cost a
// system call a few hundred records and a frame's pixels are never read.
class Reader {
public:
    Reader(int fd, uint64_t size) : fd_(fd), size_(size), window_(kWindow) {}

    // The n bytes at offset (n at most the window), or null where the file
    // has fewer.
    const unsigned char* at(uint64_t offset, size_t n) {
        // Compared by subtraction, so that a huge offset or length from a damaged file cannot wrap
        // around and pass.
        if (n > kWindow || offset > size_ || n > size_ - offset) return nullptr;
        // A refill starts at the offset asked for, which suits a walk forwards. It overwrites the
        // window, so a pointer returned earlier is good only until the next call of at.
        if (offset < start_ || offset + n > start_ + have_) {
            const size_t want = static_cast<size_t>(std::min<uint64_t>(kWindow, size_ - offset));
            have_ = 0;
            start_ = offset;
            while (have_ < want) {
                const ssize_t got = ::pread(fd_, window_.data() + have_, want - have_,
                                            static_cast<off_t>(offset + have_));
                // An interrupted read is tried again; an error or an early end stops the loop, and
                // the bytes that did arrive still serve a request they cover.
                if (got < 0 && errno == EINTR) continue;
                if (got <= 0) break;
                have_ += static_cast<size_t>(got);
            }
            if (have_ < n) return nullptr;
        }
        return window_.data() + (offset - start_);
    }

    // n bytes at offset into out, however many.
    bool copy(uint64_t offset, uint64_t n, std::string& out) {
        // Reads straight into out and leaves the window alone, so pointers from at stay valid
        // across a copy. The cap keeps a damaged length from asking for a huge allocation.
        if (offset > size_ || n > size_ - offset || n > kLargestCopied) return false;
        out.resize(static_cast<size_t>(n));
        for (uint64_t done = 0; done < n;) {
            const ssize_t got =
                ::pread(fd_, &out[static_cast<size_t>(done)], static_cast<size_t>(n - done),
                        static_cast<off_t>(offset + done));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return false;
            done += static_cast<uint64_t>(got);
        }
        return true;
    }

    // The CRC-32 of n bytes at offset, read a window at a time.
    bool crc(uint64_t offset, uint64_t n, uint32_t& crc) {
        crc = 0;
        while (n > 0) {
            const size_t piece = static_cast<size_t>(std::min<uint64_t>(n, kWindow));
            const unsigned char* p = at(offset, piece);
            if (p == nullptr) return false;
            // Each piece continues from the CRC of the pieces before it, which gives the same
            // value as one pass over all n bytes.
            crc = mcap::crc32(p, piece, crc);
            offset += piece;
            n -= piece;
        }
        return true;
    }

private:
    static constexpr size_t kWindow = 64 * 1024;
    // A schema or channel record larger than this is not one of ours.
    static constexpr uint64_t kLargestCopied = 1 << 20;
    // The window holds the file's bytes from start_ up to start_ + have_.
    int fd_;
    uint64_t size_;
    std::vector<unsigned char> window_;
    uint64_t start_ = 0;
    size_t have_ = 0;
};

// Records appended to the file in pieces, with the CRC of what was appended
// since crcFrom().
class Appender : public RecordBuffer {
public:
    // The buffer's first byte belongs at file offset at_. Writes name their offset, so the
    // descriptor's own position plays no part.
    Appender(int fd, uint64_t at) : fd_(fd), at_(at) {}

    // Counts buffered bytes as well, so the offset is right whether or not a flush has happened.
    uint64_t offset() const { return at_ + size(); }
    // Flushes first, so that bytes appended earlier stay out of the CRC; crc() flushes for the
    // opposite reason, to take in everything appended so far.
    void crcFrom() {
        flush();
        crcOn_ = true;
        crc_ = 0;
    }
    uint32_t crc() {
        flush();
        return crc_;
    }

    void bytes(const void* p, size_t n) {
        append(p, n);
        // No flush while a record is open: its length field must still be in the buffer when it is
        // filled in.
        if (open_ == 0 && size() >= kPiece) flush();
    }
    // A record, which stays in the buffer until its length is patched in.
    template <typename Fill>
    void record(uint8_t op, Fill&& fill) {
        ++open_;
        RecordBuffer::record(op, fill);
        --open_;
        if (open_ == 0 && size() >= kPiece) flush();
    }
    // A failure is sticky. Later flushes write nothing, yet at_ still advances and the buffer is
    // emptied, so callers may go on appending and check the result at the end.
    bool flush() {
        for (size_t done = 0; ok_ && done < size();) {
            const ssize_t n =
                ::pwrite(fd_, data() + done, size() - done, static_cast<off_t>(at_ + done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                ok_ = false;
                error_ = n < 0 ? std::strerror(errno) : "nothing was written";
                break;
            }
            done += static_cast<size_t>(n);
        }
        if (crcOn_) crc_ = mcap::crc32(data(), size(), crc_);
        at_ += size();
        clear();
        return ok_;
    }
    bool ok() const { return ok_; }
    const std::string& error() const { return error_; }

private:
    static constexpr size_t kPiece = 64 * 1024;
    int fd_;
    uint64_t at_;
    int open_ = 0;
    bool crcOn_ = false;
    uint32_t crc_ = 0;
    bool ok_ = true;
    std::string error_;
};

// A chunk's messages, channel by channel: (log time, offset in its records).
using ChunkMessages = std::map<uint16_t, std::vector<std::pair<uint64_t, uint64_t>>>;

// Offsets are from the start of the file, and recordsAt is where the chunk's first inner record
// begins.
struct Chunk {
    uint64_t offset = 0;
    uint64_t length = 0;  // the whole record's
    uint64_t recordsAt = 0;
    uint64_t recordsLength = 0;
    uint64_t uncompressed = 0;
    uint32_t crc = 0;
    std::string compression;
};

// The chunk record at offset, of content length bytes: its fields, checked
// to agree with each other.
bool chunkFields(Reader& in, uint64_t offset, uint64_t length, Chunk& c, std::string& why) {
    // The fixed fields take 32 bytes: start and end time, uncompressed size at 16, CRC at 24, the
    // name's length at 28. The two times are not used; appendIndex works them out from the
    // messages.
    const unsigned char* p = in.at(offset + kRecordPrefix, 8 + 8 + 8 + 4 + 4);
    if (length < kChunkFields || p == nullptr) {
        why = "a chunk too short for its fields";
        return false;
    }
    c.offset = offset;
    c.length = kRecordPrefix + length;
    c.uncompressed = le(p + 16, 8);
    c.crc = static_cast<uint32_t>(le(p + 24, 4));
    const uint64_t nameLength = le(p + 28, 4);
    // The length check above keeps this subtraction from wrapping.
    if (nameLength > length - kChunkFields) {
        why = "a chunk whose compression's name runs past it";
        return false;
    }
    if (nameLength > 0 && !in.copy(offset + kRecordPrefix + 32, nameLength, c.compression)) {
        why = "a chunk whose compression's name cannot be read";
        return false;
    }
    const unsigned char* r = in.at(offset + kRecordPrefix + 32 + nameLength, 8);
    // An unreadable length becomes UINT64_MAX, which cannot equal the expected value and so fails
    // the check below. With no name, a content length of 1040 must leave 1040 - 40 = 1000 bytes of
    // records.
    c.recordsLength = r != nullptr ? le(r, 8) : UINT64_MAX;
    c.recordsAt = offset + kRecordPrefix + 32 + nameLength + 8;
    if (c.recordsLength != length - kChunkFields - nameLength) {
        why = "a chunk whose length fields disagree";
        return false;
    }
    if (c.compression.empty() && c.uncompressed != c.recordsLength) {
        why = "a chunk whose length fields disagree";
        return false;
    }
    return true;
}

// Walks the records in an uncompressed chunk: its messages by channel, and
// the schema and channel records it holds by offset.
bool chunkRecords(Reader& in, const Chunk& c, ChunkMessages* messages,
                  std::vector<uint64_t>* definitions, std::string& why) {
    const uint64_t end = c.recordsAt + c.recordsLength;
    for (uint64_t r = c.recordsAt; r < end;) {
        const unsigned char* p = in.at(r, kRecordPrefix);
        const uint64_t length = p != nullptr ? le(p + 1, 8) : 0;
        if (p == nullptr || end - r < kRecordPrefix || length > end - r - kRecordPrefix) {
            why = "a record in a chunk runs past the chunk's end";
            return false;
        }
        // Taken out of the window now, because reading the message's fields may refill it.
        const uint8_t op = p[0];
        if (op == kMessage) {
            const unsigned char* m = in.at(r + kRecordPrefix, 2 + 4 + 8);
            if (length < kMessageFields || m == nullptr) {
                why = "a message too short for its fields";
                return false;
            }
            if (messages != nullptr) {
                (*messages)[static_cast<uint16_t>(le(m, 2))].emplace_back(le(m + 6, 8),
                                                                          r - c.recordsAt);
            }
        } else if (op == kSchema || op == kChannel) {
            // These are offsets in the file, unlike a message's, which count from the chunk's
            // first record.
            if (definitions != nullptr) definitions->push_back(r);
        } else {
            why = "a chunk holds a record of opcode " + std::to_string(op);
            return false;
        }
        r += kRecordPrefix + length;
    }
    return true;
}

// The message index records of one chunk, as they are written: their bytes.
uint64_t messageIndexBytes(const ChunkMessages& messages) {
    uint64_t n = 0;
    for (const auto& [channel, entries] : messages)
        n += kRecordPrefix + 2 + 4 + 16 * entries.size();
    return n;
}

// Schema and channel records to repeat in the summary, the last of each id.
struct Definitions {
    std::map<uint16_t, std::string> schemas, channels;
    // The record at this offset must be a schema or a channel: whatever is not a schema is filed
    // as a channel. The bytes are kept with their opcode and length, ready to be written out
    // unchanged, and a later record with the same id replaces the earlier one.
    bool keep(Reader& in, uint64_t at, std::string& why) {
        const unsigned char* p = in.at(at, kRecordPrefix + 2);
        std::string record;
        if (p == nullptr || !in.copy(at, kRecordPrefix + le(p + 1, 8), record)) {
            why = "a schema or channel record that cannot be read";
            return false;
        }
        (p[0] == kSchema ? schemas : channels)[static_cast<uint16_t>(le(p + kRecordPrefix, 2))] =
            std::move(record);
        return true;
    }
};

// The length is the whole record's, opcode and length field included.
struct MetadataEntry {
    uint64_t offset, length;
    std::string name;
};

}  // namespace

// Stops at the first data end or footer, or where the next record does not fit in the file. In the
// last case the end is that record's start, so a chunk cut in the middle is left out whole.
DataSection findDataEnd(int fd, uint64_t size, bool checkCrcs) {
    DataSection d;
    Reader in(fd, size);
    const unsigned char* magic = in.at(0, kMagicBytes);
    if (magic == nullptr || std::memcmp(magic, kMagic, kMagicBytes) != 0) {
        d.why = "not an MCAP file of major version 0";
        return d;
    }
    const auto corrupt = [&](uint64_t at, const std::string& what) {
        d.why = "corrupt at offset " + std::to_string(at) + ": " + what;
        return d;
    };
    for (uint64_t at = kMagicBytes;;) {
        const unsigned char* p = in.at(at, kRecordPrefix);
        const uint64_t length = p != nullptr ? le(p + 1, 8) : 0;
        if (p == nullptr || length > size - at - kRecordPrefix) {
            d.ok = at > kMagicBytes;  // the header at least
            d.end = at;
            // A file that stops exactly between two records has no data end either, but it was not
            // cut.
            d.cut = at < size;
            if (!d.ok) d.why = "the header is cut short";
            return d;
        }
        const uint8_t op = p[0];
        if (at == kMagicBytes && op != kHeader)
            return corrupt(at, "the first record is not the header");
        if (op == kDataEnd || op == kFooter) {
            d.ok = true;
            d.end = at;
            // The footer sits at the file's end, after the summary it names.
            constexpr uint64_t kFooterAndMagic = kRecordPrefix + 20 + kMagicBytes;
            const unsigned char* f =
                size >= kFooterAndMagic ? in.at(size - kFooterAndMagic, kFooterAndMagic) : nullptr;
            // Counts as indexed only when a data end was found, the last 37 bytes are a footer and
            // the closing magic, and the footer's summary starts beyond this point.
            d.indexed = op == kDataEnd && f != nullptr && f[0] == kFooter && le(f + 1, 8) == 20 &&
                        le(f + kRecordPrefix, 8) > at &&
                        std::memcmp(f + kRecordPrefix + 20, kMagic, kMagicBytes) == 0;
            return d;
        }
        if (op == kChunk) {
            Chunk c;
            std::string why;
            if (!chunkFields(in, at, length, c, why)) return corrupt(at, why);
            if (!c.compression.empty()) {
                return corrupt(at, "a chunk compressed with " + c.compression +
                                       ", which this tool does not read");
            }
            uint32_t crc = 0;
            // A stored CRC of 0 means in MCAP that none was computed, so there is nothing to
            // compare.
            if (checkCrcs && c.crc != 0 &&
                (!in.crc(c.recordsAt, c.recordsLength, crc) || crc != c.crc)) {
                return corrupt(at, "a chunk whose CRC does not match its records");
            }
            if (!chunkRecords(in, c, nullptr, nullptr, why)) return corrupt(at, why);
        } else if (op == 0 || op > kDataEnd) {
            return corrupt(at, "a record of unknown opcode " + std::to_string(op));
        }
        at += kRecordPrefix + length;
    }
}

// Goes over the data three times: to check it and collect definitions and metadata, to write the
// message indexes, and to write the chunk indexes. Reading again means that only one chunk's
// message list is in memory at a time. dataEnd must lie between two records; bytes from there on
// are overwritten.
Indexed appendIndex(int fd, uint64_t dataEnd) {
    Indexed result;
    Reader in(fd, dataEnd);
    Appender out(fd, dataEnd);
    Definitions definitions;
    std::vector<MetadataEntry> metadata;
    std::map<uint16_t, uint64_t> perChannel;
    uint64_t first = UINT64_MAX, last = 0;
    std::string why;
    // Filling in why is also how the code further down tells a bad record from a failed write.
    const auto fail = [&](uint64_t at, const std::string& what) {
        result.why = "corrupt at offset " + std::to_string(at) + ": " + what;
        return result;
    };

    // The chunks, the definitions to repeat and the metadata to name, in one
    // walk; each chunk's message indexes written at once, in the data section.
    const auto walk = [&](auto&& onChunk) -> bool {
        for (uint64_t at = kMagicBytes; at < dataEnd;) {
            const unsigned char* p = in.at(at, kRecordPrefix);
            const uint64_t length = p != nullptr ? le(p + 1, 8) : 0;
            if (p == nullptr || length > dataEnd - at - kRecordPrefix) {
                fail(at, "a record runs past the data section's end");
                return false;
            }
            if (p[0] == kChunk) {
                Chunk c;
                ChunkMessages messages;
                if (!chunkFields(in, at, length, c, why) || !c.compression.empty() ||
                    !chunkRecords(in, c, &messages, nullptr, why)) {
                    // An empty why means the fields were in order, so the compression is what
                    // stopped it.
                    fail(at, why.empty() ? "a compressed chunk" : why);
                    return false;
                }
                for (auto& [channel, entries] : messages) {
                    // Entries are put in log time order, and equal times keep their order in the
                    // file: times 5, 3, 5 at offsets 0, 40, 90 become 3 at 40, 5 at 0, 5 at 90.
                    std::stable_sort(
                        entries.begin(), entries.end(),
                        [](const auto& a, const auto& b) { return a.first < b.first; });
                }
                if (!onChunk(c, messages)) return false;
            }
            at += kRecordPrefix + length;
        }
        return true;
    };

    // First: the definitions and metadata, and the message indexes.
    for (uint64_t at = kMagicBytes; at < dataEnd;) {
        const unsigned char* p = in.at(at, kRecordPrefix);
        const uint64_t length = p != nullptr ? le(p + 1, 8) : 0;
        if (p == nullptr || length > dataEnd - at - kRecordPrefix) {
            return fail(at, "a record runs past the data section's end");
        }
        if (p[0] == kSchema || p[0] == kChannel) {
            if (!definitions.keep(in, at, why)) return fail(at, why);
        } else if (p[0] == kMetadata) {
            const unsigned char* n = in.at(at + kRecordPrefix, 4);
            MetadataEntry e{at, kRecordPrefix + length, ""};
            if (n == nullptr || le(n, 4) > length - 4 ||
                !in.copy(at + kRecordPrefix + 4, le(n, 4), e.name)) {
                return fail(at, "a metadata record whose name runs past it");
            }
            metadata.push_back(std::move(e));
        } else if (p[0] == kChunk) {
            Chunk c;
            std::vector<uint64_t> inside;
            if (!chunkFields(in, at, length, c, why) || !c.compression.empty() ||
                !chunkRecords(in, c, nullptr, &inside, why)) {
                return fail(at, why.empty() ? "a compressed chunk" : why);
            }
            // Definitions inside chunks count too, and taking them in file order lets the last of
            // each id win.
            for (const uint64_t r : inside) {
                if (!definitions.keep(in, r, why)) return fail(r, why);
            }
        }
        at += kRecordPrefix + length;
    }
    const bool written = walk([&](const Chunk&, const ChunkMessages& messages) {
        for (const auto& [channel, entries] : messages) {
            // The two names are captured by initialisers because C++17 does not let a lambda
            // capture structured bindings directly.
            out.record(kMessageIndex, [&, channel = channel, &entries = entries] {
                out.u16(channel);
                // The array's size in bytes, not its count: 3 entries give 48.
                out.u32(static_cast<uint32_t>(16 * entries.size()));
                for (const auto& [time, offset] : entries) {
                    out.u64(time);
                    out.u64(offset);
                    first = std::min(first, time);
                    last = std::max(last, time);
                }
            });
            perChannel[channel] += entries.size();
            result.messages += entries.size();
        }
        ++result.chunks;
        return out.ok();
    });
    // The walk gives its own reason for a bad record; with none, the appender stopped it and its
    // error is used.
    if (!written) return result.why.empty() ? (result.why = out.error(), result) : result;

    out.record(kDataEnd, [&] { out.u32(0); });  // the chunks carry their own CRCs
    // Started after the data end record, which lies outside the summary and its CRC.
    out.crcFrom();
    const uint64_t summaryStart = out.offset();
    struct Group {
        uint8_t op;
        uint64_t start, length;
    };
    std::vector<Group> groups;
    // Notes the range that fill wrote, for the summary offsets below. A group that wrote nothing
    // gets no entry.
    const auto group = [&](uint8_t op, auto&& fill) {
        const uint64_t start = out.offset();
        fill();
        if (out.offset() > start) groups.push_back({op, start, out.offset() - start});
    };
    group(kSchema, [&] {
        for (const auto& [id, record] : definitions.schemas)
            out.bytes(record.data(), record.size());
    });
    group(kChannel, [&] {
        for (const auto& [id, record] : definitions.channels)
            out.bytes(record.data(), record.size());
    });
    // Second: the chunk indexes, each chunk's message indexes found where
    // the first walk wrote them.
    uint64_t messageIndexAt = dataEnd;
    group(kChunkIndex, [&] {
        walk([&](const Chunk& c, const ChunkMessages& messages) {
            uint64_t start = UINT64_MAX, end = 0;
            for (const auto& [channel, entries] : messages) {
                for (const auto& [time, offset] : entries) {
                    start = std::min(start, time);
                    end = std::max(end, time);
                }
            }
            if (messages.empty()) start = end = 0;
            const uint64_t indexBytes = messageIndexBytes(messages);
            out.record(kChunkIndex, [&] {
                out.u64(start);
                out.u64(end);
                out.u64(c.offset);
                out.u64(c.length);
                // The map's size in bytes: 2 for the channel and 8 for the offset, for each
                // channel in the chunk.
                out.u32(static_cast<uint32_t>(messages.size() * (2 + 8)));
                uint64_t at = messageIndexAt;
                for (const auto& [channel, entries] : messages) {
                    out.u16(channel);
                    out.u64(at);
                    // With 3 messages on the chunk's first channel, the second channel's index
                    // starts 15 + 48 = 63 bytes later.
                    at += kRecordPrefix + 2 + 4 + 16 * entries.size();
                }
                out.u64(indexBytes);
                out.str(c.compression);
                out.u64(c.recordsLength);
                out.u64(c.uncompressed);
            });
            messageIndexAt += indexBytes;
            return out.ok();
        });
    });
    // Catches only a record that could not be read this time; a failed write shows at the last
    // flush.
    if (!result.why.empty()) return result;
    group(kMetadataIndex, [&] {
        for (const MetadataEntry& e : metadata) {
            out.record(kMetadataIndex, [&] {
                out.u64(e.offset);
                out.u64(e.length);
                out.str(e.name);
            });
        }
    });
    group(kStatistics, [&] {
        out.record(kStatistics, [&] {
            out.u64(result.messages);
            out.u16(static_cast<uint16_t>(definitions.schemas.size()));
            out.u32(static_cast<uint32_t>(definitions.channels.size()));
            out.u32(0);  // attachments
            out.u32(static_cast<uint32_t>(metadata.size()));
            out.u32(static_cast<uint32_t>(result.chunks));
            // Without messages, first still holds its starting value of UINT64_MAX, so both times
            // are written as 0.
            out.u64(result.messages > 0 ? first : 0);
            out.u64(result.messages > 0 ? last : 0);
            out.u32(static_cast<uint32_t>(perChannel.size() * (2 + 8)));
            for (const auto& [channel, count] : perChannel) {
                out.u16(channel);
                out.u64(count);
            }
        });
    });
    // The groups are complete here, so the summary offset records do not list themselves.
    const uint64_t offsetsStart = out.offset();
    for (const Group& g : groups) {
        out.record(kSummaryOffset, [&] {
            out.u8(g.op);
            out.u64(g.start);
            out.u64(g.length);
        });
    }
    // The summary's CRC covers it up to the footer's last offset field.
    out.u8(kFooter);
    out.u64(8 + 8 + 4);
    out.u64(summaryStart);
    out.u64(offsetsStart);
    const uint32_t crc = out.crc();
    out.u32(crc);
    out.bytes(kMagic, kMagicBytes);
    // Also reports a write that failed earlier, so ok is set only when everything reached the
    // file.
    if (!out.flush()) {
        result.why = out.error();
        return result;
    }
    result.ok = true;
    return result;
}

}  // namespace jtuvra::record::mcap
