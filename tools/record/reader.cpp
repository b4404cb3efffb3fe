/*
 * Reads an MCAP recording through a memory mapping, collects its channels, messages and metadata,
 * and reads on past damage where it finds a sound place to do so. The constructor checks the magic
 * and walks the records; follow maps a file that has grown and continues from resume_, the offset
 * up to which reading is settled. Message data points into the mapping, so a view copied out
 * earlier goes stale when follow maps more or the Recording is destroyed. Damage is listed in
 * problems_, and endProblem_ marks a last entry that more bytes may still resolve.
 */
#include "reader.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "record/mcap.h"

namespace jtuvra::recording {
namespace {

using namespace jtuvra::record::mcap;

// Little-endian, built from the highest byte down: the bytes 2c 01 give 0x01, then 0x01 << 8 |
// 0x2c = 300. The caller makes sure that the bytes are there.
uint64_t le(const unsigned char* p, int bytes) {
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

// Fields of one record's content, each checked against its end.
class Fields {
public:
    // Failure sticks: after one read past the end, each later read gives 0 or an empty view. A
    // caller can therefore read a whole run of fields and check ok() once, before it uses them.
    Fields(const unsigned char* p, uint64_t n) : p_(p), n_(n) {}
    bool ok() const { return ok_; }
    uint64_t at() const { return at_; }
    uint64_t left() const { return ok_ ? n_ - at_ : 0; }
    uint64_t u(int bytes) {
        if (!take(bytes)) return 0;
        return le(p_ + at_ - bytes, bytes);
    }
    std::string_view bytes(uint64_t n) {
        if (!take(n)) return {};
        return {reinterpret_cast<const char*>(p_ + at_ - n), n};
    }
    // A string is a four-byte length and then its bytes. If the length itself cannot be read, u
    // gives 0 and the failed state makes the result empty.
    std::string str() { return std::string(bytes(u(4))); }

private:
    bool take(uint64_t n) {
        // Compares with what is left instead of adding n to at_, because a huge length from the
        // file could overflow the sum and pass.
        if (!ok_ || n > n_ - at_) return ok_ = false;
        at_ += n;
        return true;
    }
    const unsigned char* p_;
    uint64_t n_;
    uint64_t at_ = 0;
    bool ok_ = true;
};

const char* kindOf(uint8_t op) {
    switch (op) {
        case kHeader: return "header";
        case kFooter: return "footer";
        case kSchema: return "schema";
        case kChannel: return "channel";
        case kMessage: return "message";
        case kChunk: return "chunk";
        case kMessageIndex: return "message index";
        case kMetadata: return "metadata";
        case kDataEnd: return "data end";
        default: return "unknown";
    }
}

}  // namespace

// A constructor that throws does not run the destructor, so each refusal here unmaps first. The
// magic is compared around its version byte, so that a recording of another major version gets its
// own message instead of being called no recording at all.
Recording::Recording(const std::string& path, uint64_t upTo) : path_(path), resume_(kMagicBytes) {
    map(upTo);
    if (size_ < kMagicBytes || std::memcmp(bytes_, kMagic, kVersionByte) != 0 ||
        std::memcmp(bytes_ + kVersionByte + 1, kMagic + kVersionByte + 1, 2) != 0) {
        unmap();
        throw Unreadable(path + ": not an MCAP recording");
    }
    const unsigned char version = bytes_[kVersionByte];
    if (version != kMagic[kVersionByte]) {
        unmap();
        throw Unreadable(path + ": MCAP major version " +
                         std::string(1, static_cast<char>(version)) +
                         (version > kMagic[kVersionByte] ? " is newer than" : " is not") +
                         " the version this reader reads (0)");
    }
    read();
}

// Maps the file's first upTo bytes at most, when they are more than the
// mapping there holds, in its place; returns whether it did.
bool Recording::map(uint64_t upTo) {
    const int fd = ::open(path_.c_str(), O_RDONLY);
    if (fd < 0) throw Unreadable("cannot open " + path_ + ": " + std::strerror(errno));
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw Unreadable(path_ + ": not a file");
    }
    // upTo can hold the reader back to a prefix of the file. An empty file gives size 0, which
    // returns false below and so never reaches mmap, which refuses a length of 0.
    const uint64_t size = std::min(static_cast<uint64_t>(st.st_size), upTo);
    if (size <= size_) {
        ::close(fd);
        return false;
    }
    void* m = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    // Kept before close, which may change errno. The mapping itself outlives the descriptor.
    const int error = errno;
    ::close(fd);
    if (m == MAP_FAILED) throw Unreadable("cannot read " + path_ + ": " + std::strerror(error));
    // The old mapping goes only after the new one stands, so a failed mmap leaves the bytes and
    // the messages pointing into them as they were.
    unmap();
    bytes_ = static_cast<const unsigned char*>(m);
    size_ = size;
    return true;
}

// Returns true when there are new messages or the recording has become complete; new metadata or a
// new problem alone does not count.
bool Recording::follow(uint64_t upTo) {
    if (complete_) return false;
    // The old address is kept as a number, because map unmaps those bytes. Each message's data
    // then moves to the same offset in the new mapping: data at before + 500 becomes bytes_ + 500.
    const auto before = reinterpret_cast<uintptr_t>(bytes_);
    if (!map(upTo)) return false;
    for (Message& m : messages_) {
        m.data = {reinterpret_cast<const char*>(bytes_) +
                      (reinterpret_cast<uintptr_t>(m.data.data()) - before),
                  m.data.size()};
    }
    // A problem at the end was only true of the shorter file. It is the last entry, since read
    // returns without adding more after it, and read adds it again if it still holds.
    if (endProblem_) problems_.pop_back();
    endProblem_ = false;
    const size_t had = messages_.size();
    read();
    return messages_.size() > had || complete_;
}

Recording::~Recording() { unmap(); }

void Recording::unmap() {
    if (bytes_ != nullptr) munmap(const_cast<unsigned char*>(bytes_), size_);
    bytes_ = nullptr;
}

std::string Recording::meta(const std::string& name, const std::string& key) const {
    const auto found = metadata_.find(name);
    if (found == metadata_.end()) return "";
    const auto value = found->second.find(key);
    return value == found->second.end() ? "" : value->second;
}

// Walks the top-level records from resume_ until the footer or the end of the mapping. A bad
// record with a sound place after it is reported as corrupt and skipped; one with nothing sound
// after it is reported as cut.
void Recording::read() {
    uint64_t at = resume_;
    while (!footer_ && at < size_) {
        std::string why;
        const uint64_t left = size_ - at;
        bool good = false;
        uint64_t length = 0;
        uint8_t op = bytes_[at];
        if (left < kRecordPrefix) {
            why =
                "a record's opcode and length need 9 bytes, " + std::to_string(left) + " are left";
        } else {
            length = le(bytes_ + at + 1, 8);
            // Checked before any field is read, and without adding to length, which comes from the
            // file and could overflow.
            if (length > left - kRecordPrefix) {
                why = std::string("the ") + kindOf(op) + " record there needs " +
                      std::to_string(length) + " bytes, " + std::to_string(left - kRecordPrefix) +
                      " are left";
            } else if (at == kMagicBytes && op != kHeader) {
                why = "the first record is not the header";
            } else {
                good = record(at, op, length, false, why);
            }
        }
        if (good) {
            at += kRecordPrefix + length;
            resume_ = at;
            continue;
        }
        // The search starts one byte on, so it cannot return the record that has just failed and
        // the loop always advances.
        const uint64_t next = resync(at + 1);
        if (next == size_) {
            problems_.push_back({at, "cut at offset " + std::to_string(at) + ": " + why});
            // resume_ stays at the start of this record, so a later follow tries it again with
            // more bytes: a record still being written looks like a cut one.
            endProblem_ = true;
            return;
        }
        problems_.push_back({at, "corrupt at offset " + std::to_string(at) + ": " + why +
                                     "; read on at offset " + std::to_string(next)});
        at = resume_ = next;
    }
    const uint64_t rest = size_ - at;
    if (footer_ && rest == kMagicBytes && std::memcmp(bytes_ + at, kMagic, kMagicBytes) == 0) {
        // The closing magic must be the very last thing in the file. From here on follow returns
        // at once.
        complete_ = true;
    } else if (footer_ && rest < kMagicBytes && std::memcmp(bytes_ + at, kMagic, rest) == 0) {
        // With nothing at all after the footer, rest is 0 and the comparison of no bytes succeeds,
        // so that case is also reported as cut short.
        problems_.push_back(
            {at, "cut at offset " + std::to_string(at) + ": the closing magic is cut short"});
        endProblem_ = true;
    } else if (footer_) {
        problems_.push_back({at, "corrupt at offset " + std::to_string(at) +
                                     ": the footer is not followed by the closing magic alone"});
    } else {
        problems_.push_back({size_, "cut at offset " + std::to_string(size_) +
                                        ": the recording ends without its footer (its program "
                                        "did not end normally)"});
        endProblem_ = true;
    }
}

// Takes in one record, at top level or within a chunk. The caller has checked that its length
// fits; the fields inside are checked here. On false, why holds the reason.
bool Recording::record(uint64_t at, uint8_t op, uint64_t length, bool inChunk, std::string& why) {
    Fields f(bytes_ + at + kRecordPrefix, length);
    const auto malformed = [&] {
        why = std::string("the ") + kindOf(op) + " record is malformed";
        return false;
    };
    // This also bounds the recursion: chunk calls record, but a chunk within a chunk is refused,
    // so it goes one level deep.
    if (inChunk && op != kSchema && op != kChannel && op != kMessage) {
        why = std::string("a chunk holds a ") + kindOf(op) + " record";
        return false;
    }
    switch (op) {
        case kHeader: {
            f.str();  // the profile
            library_ = f.str();
            return f.ok() || malformed();
        }
        case kChannel: {
            const auto id = static_cast<uint16_t>(f.u(2));
            f.u(2);
            Channel c;
            c.topic = f.str();
            c.encoding = f.str();
            if (!f.ok()) return malformed();
            // A later channel record with the same id replaces the earlier one.
            channels_[id] = c;
            return true;
        }
        case kMessage: {
            Message m{};
            m.channel = static_cast<uint16_t>(f.u(2));
            m.sequence = static_cast<uint32_t>(f.u(4));
            m.logTime = f.u(8);
            m.publishTime = f.u(8);
            // What is left after the fixed fields is the payload, kept as a view and not copied.
            // The offset is the record's place in the file, also for a message inside a chunk.
            m.data = f.bytes(f.left());
            m.offset = at;
            if (!f.ok()) return malformed();
            messages_.push_back(m);
            return true;
        }
        case kMetadata: {
            const std::string name = f.str();
            const uint64_t mapLength = f.u(4);
            const uint64_t mapAt = f.at();
            f.bytes(mapLength);
            if (!f.ok()) return malformed();
            // The map gets its own bounds, so a bad string length inside it cannot run into what
            // follows the map.
            Fields map(bytes_ + at + kRecordPrefix + mapAt, mapLength);
            std::map<std::string, std::string> values;
            while (map.ok() && map.left() > 0) {
                std::string key = map.str();
                values[key] = map.str();
            }
            if (!map.ok() || !f.ok()) return malformed();
            metadata_[name] = values;
            return true;
        }
        case kChunk: return chunk(at, length, why);
        case kFooter: footer_ = true; return true;
        default: return true;  // schemas, indexes, data end: nothing a reader here needs
    }
}

bool Recording::chunk(uint64_t at, uint64_t length, std::string& why) {
    Fields f(bytes_ + at + kRecordPrefix, length);
    // The chunk's start and end times, skipped.
    f.u(8);
    f.u(8);
    const uint64_t uncompressed = f.u(8);
    const auto crc = static_cast<uint32_t>(f.u(4));
    const std::string compression = f.str();
    const uint64_t recordsLength = f.u(8);
    if (!f.ok() || recordsLength != f.left()) {
        why = "the chunk's length fields disagree";
        return false;
    }
    if (!compression.empty()) {
        why = "the chunk is compressed (" + compression + "), which this reader does not read";
        return false;
    }
    const uint64_t records = at + kRecordPrefix + f.at();
    // Without compression the records take the same space either way, so the two sizes must agree.
    if (uncompressed != recordsLength) {
        why = "the chunk's length fields disagree";
        return false;
    }
    // In MCAP a CRC of 0 means that none was computed, so such a chunk is read unchecked.
    if (crc != 0 && crc32(bytes_ + records, recordsLength) != crc) {
        why = "the chunk's CRC does not match its records";
        return false;
    }
    for (uint64_t r = records; r < records + recordsLength;) {
        const uint64_t left = records + recordsLength - r;
        // The first test has to come first: with fewer bytes left than a prefix, the length cannot
        // be read.
        if (left < kRecordPrefix || le(bytes_ + r + 1, 8) > left - kRecordPrefix) {
            why = "a record in the chunk runs past its end";
            return false;
        }
        const uint64_t n = le(bytes_ + r + 1, 8);
        if (!record(r, bytes_[r], n, true, why)) return false;
        r += kRecordPrefix + n;
    }
    return true;
}

// Whether a chunk that can be relied on starts here, tested without taking anything in. It is
// stricter than chunk: a chunk without a CRC is refused, because in a search through damaged bytes
// the CRC is what tells a real chunk from a chance match.
bool Recording::validChunk(uint64_t at) const {
    const uint64_t left = size_ - at;
    if (left < kRecordPrefix + kChunkFields || bytes_[at] != kChunk) return false;
    const uint64_t length = le(bytes_ + at + 1, 8);
    if (length < kChunkFields || length > left - kRecordPrefix) return false;
    const unsigned char* p = bytes_ + at + kRecordPrefix;
    const uint64_t recordsLength = length - kChunkFields;
    // Offsets into the content: two times and the uncompressed size take 24 bytes, then come the
    // CRC at 24, the length of the compression name at 28 (0 for none) and the length of the
    // records at 32.
    const auto crc = static_cast<uint32_t>(le(p + 24, 4));
    return le(p + 16, 8) == recordsLength && le(p + 28, 4) == 0 && le(p + 32, 8) == recordsLength &&
           crc != 0 && crc32(p + kChunkFields, recordsLength) == crc;
}

// The next whole chunk, or the data end followed by the file's closing
// records; the file's size when there is none.
uint64_t Recording::resync(uint64_t from) const {
    // The fixed end of a file: a data end with 4 bytes of content, a footer with 20 and the
    // closing magic, so 13 + 29 + 8 = 50 bytes. The data end is looked for only at that distance
    // from the end.
    constexpr uint64_t kClosing = kRecordPrefix + 4 + kRecordPrefix + 20 + kMagicBytes;
    const uint64_t closing = size_ >= kClosing ? size_ - kClosing : size_;
    for (uint64_t at = from; at < size_;) {
        const void* next = std::memchr(bytes_ + at, kChunk, size_ - at);
        const uint64_t chunk =
            next != nullptr ? static_cast<const unsigned char*>(next) - bytes_ : size_;
        // Taken only when it lies before the next candidate chunk, so that no chunk is passed
        // over, and only when the magic ends the file.
        if (closing >= at && closing < chunk && bytes_[closing] == kDataEnd &&
            le(bytes_ + closing + 1, 8) == 4 &&
            std::memcmp(bytes_ + size_ - kMagicBytes, kMagic, kMagicBytes) == 0) {
            return closing;
        }
        if (chunk == size_ || validChunk(chunk)) return chunk;
        // The opcode's value also turns up inside other data, so a failed candidate moves the
        // search on by a single byte.
        at = chunk + 1;
    }
    return size_;
}

// Turns the characters U+0080 to U+00FF, which take two bytes in UTF-8, back into single bytes: c3
// a9 gives 3 << 6 | 0x29 = 0xe9. Other bytes are copied unchanged, as is a lead byte at the very
// end of the string.
std::string bytesOf(const std::string& utf8) {
    std::string out;
    for (size_t i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c >= 0xc0 && c < 0xc4 && i + 1 < utf8.size()) {
            out.push_back(static_cast<char>(((c & 0x1f) << 6) | (utf8[++i] & 0x3f)));
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

}  // namespace jtuvra::recording
