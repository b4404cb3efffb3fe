// Reads a recording (an MCAP file that libjtuvra wrote) as far as it holds:
// a file cut short or damaged gives every record before the damage, every
// whole chunk after it, and where the damage lies. The file is read into
// memory the reader owns, never mapped: another process may cut it at any
// time, and a mapping read past the new end would kill the reader.
#ifndef JTUVRA_TOOLS_RECORD_READER_H
#define JTUVRA_TOOLS_RECORD_READER_H

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace jtuvra::recording {

// Which of the recorder's channels a message came on, known by its channel's
// topic and schema (another writer numbers its channels as it likes).
enum class Kind : uint8_t { kOther, kExchange, kHead, kFrame, kClock };

struct Message {
    uint16_t channel;  // the file's number for it
    Kind kind;
    uint32_t sequence;
    uint64_t logTime;  // CLOCK_MONOTONIC nanoseconds of the recording machine
    // The same, or the simulated world's nanoseconds in a deterministic run
    // (see recording_time.h).
    uint64_t publishTime;
    std::string_view data;
    uint64_t offset;  // of the record that holds it
};

struct Channel {
    std::string topic;
    std::string encoding;
    uint16_t schema = 0;
    Kind kind = Kind::kOther;
};

struct Schema {
    std::string name;
    std::string encoding;
};

struct Problem {
    uint64_t offset;
    std::string what;  // a sentence beginning "cut at offset N" or "corrupt at offset N"
};

// What cannot be read at all: not an MCAP file, a newer major version, an
// unreadable file, a channel of the recorder's topics whose encoding or
// schema is not the recorder's.
class Unreadable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// In a program that owns its signals (not a JVM's), lets recordings map
// their files rather than copy them into memory of their own: a page of a
// file cut while mapped then reads as zeros instead of raising SIGBUS, and
// the next follow() reads the file again. Call it once, before any
// Recording; without it, a Recording copies its file.
void guardMappedReads();

class Recording {
public:
    // Reads the file's first upTo bytes at most, as a reader that follows a
    // file still being written sees it.
    explicit Recording(const std::string& path, uint64_t upTo = UINT64_MAX);
    ~Recording();
    Recording(const Recording&) = delete;
    Recording& operator=(const Recording&) = delete;

    enum class Change { kNone, kGrew, kReplaced };
    // Reads on from the last whole record into what was appended since,
    // as far as upTo bytes: a file still being written. The messages read
    // before stay (their data now views the larger buffer); the cut at the
    // old end goes, and the end found now is named instead: kGrew. A file
    // replaced (another file at the path, one that shrank, or bytes read
    // before that changed: a recording written anew in place) is read again
    // from its start, also when it had ended normally: kReplaced, and every
    // message before is gone. A new file still shorter than the magic reads
    // as empty until it is not. A file cut at its end is "still being
    // written" while its program holds it locked, and says so no more once
    // the program has gone without closing it.
    Change follow(uint64_t upTo = UINT64_MAX);

    uint64_t size() const { return size_; }
    const std::string& library() const { return library_; }
    // Metadata records by name: "jtuvra" (library, machine, start, ...), "board".
    const std::map<std::string, std::map<std::string, std::string>>& metadata() const {
        return metadata_;
    }
    std::string meta(const std::string& name, const std::string& key) const;
    const std::map<uint16_t, Channel>& channels() const { return channels_; }
    const std::map<uint16_t, Schema>& schemas() const { return schemas_; }
    const std::vector<Message>& messages() const { return messages_; }
    const std::vector<Problem>& problems() const { return problems_; }
    // Ends with its data end, footer and closing magic.
    bool complete() const { return complete_; }

private:
    // Memory of its own for the file's bytes, grown in place where it can be.
    class Buffer {
    public:
        Buffer() = default;
        ~Buffer();
        Buffer(const Buffer&) = delete;
        Buffer& operator=(const Buffer&) = delete;
        unsigned char* data() const { return data_; }
        // Room for bytes in all; false when there is no memory for it.
        bool reserve(uint64_t bytes);
        void clear();

    private:
        unsigned char* data_ = nullptr;
        uint64_t capacity_ = 0;
    };
    struct Identity {
        uint64_t device = 0, inode = 0;
    };

    // The file mapped where guardMappedReads() allows it, its range known to
    // the guard while mapped.
    class Mapping {
    public:
        Mapping() = default;
        ~Mapping();
        Mapping(const Mapping&) = delete;
        Mapping& operator=(const Mapping&) = delete;
        const unsigned char* data() const { return data_; }
        // The file's first bytes; false when it cannot be mapped so.
        bool map(int fd, uint64_t bytes);
        void clear();
        void swap(Mapping& other) {
            std::swap(data_, other.data_);
            std::swap(size_, other.size_);
            std::swap(slot_, other.slot_);
        }

    private:
        unsigned char* data_ = nullptr;
        uint64_t size_ = 0;
        int slot_ = -1;
    };

    Identity identify(int fd, uint64_t& size) const;
    void load(int fd, Identity id, uint64_t fileSize, uint64_t upTo, bool waitForMagic);
    void reset();
    uint64_t fill(int fd, uint64_t from, uint64_t to);
    bool sameFile(int fd, uint64_t fileSize) const;
    void addChannel(uint16_t id, Channel c);
    void read();
    bool record(uint64_t at, uint8_t op, uint64_t length, bool inChunk, std::string& why);
    bool chunk(uint64_t at, uint64_t length, std::string& why);
    uint64_t resync(uint64_t from) const;
    bool validChunk(uint64_t at) const;

    std::string path_;
    Buffer buffer_;
    Mapping mapping_, spare_;  // spare_: the larger mapping, before it replaces mapping_
    const unsigned char* bytes_ = nullptr;  // buffer_'s or mapping_'s
    // What sameFile compares: the first and last bytes read, kept apart from
    // a mapping, which shows the file as it is now.
    std::string head_, tail_;
    uint64_t size_ = 0;
    Identity identity_;
    bool begun_ = false;    // the magic was read
    bool writing_ = false;  // its program still records to it (holds it locked)
    std::string library_;
    std::map<std::string, std::map<std::string, std::string>> metadata_;
    std::map<uint16_t, Channel> channels_;
    std::map<uint16_t, Schema> schemas_;
    std::vector<Message> messages_;
    std::vector<Problem> problems_;
    bool complete_ = false;
    bool footer_ = false;
    uint64_t resume_ = 0;      // where the first record not yet read begins
    bool endProblem_ = false;  // the last problem is the end of the file
};

// A JSON string's characters as the bytes they stand for (each below 256):
// the recording writes every byte of a line as one character.
std::string bytesOf(const std::string& utf8);

}  // namespace jtuvra::recording

#endif
