// Reads a recording (an MCAP file that libjtuvra wrote) as far as it holds:
// a file cut short or damaged gives every record before the damage, every
// whole chunk after it, and where the damage lies.
#ifndef JTUVRA_TOOLS_RECORD_READER_H
#define JTUVRA_TOOLS_RECORD_READER_H

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace jtuvra::recording {

struct Message {
    uint16_t channel;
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
};

struct Problem {
    uint64_t offset;
    std::string what;  // a sentence beginning "cut at offset N" or "corrupt at offset N"
};

// What cannot be read at all: not an MCAP file, a newer major version, an
// unreadable file.
class Unreadable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Recording {
public:
    // Reads the file's first upTo bytes at most, as a reader that follows a
    // file still being written sees it.
    explicit Recording(const std::string& path, uint64_t upTo = UINT64_MAX);
    ~Recording();
    Recording(const Recording&) = delete;
    Recording& operator=(const Recording&) = delete;

    // Reads on from the last whole record into what was appended since,
    // as far as upTo bytes: a file still being written. The messages read
    // before stay (their data now views the larger mapping); the cut at the
    // old end goes, and the end found now is named instead. False when
    // nothing was appended.
    bool follow(uint64_t upTo = UINT64_MAX);

    uint64_t size() const { return size_; }
    const std::string& library() const { return library_; }
    // Metadata records by name: "jtuvra" (library, machine, start, ...), "board".
    const std::map<std::string, std::map<std::string, std::string>>& metadata() const {
        return metadata_;
    }
    std::string meta(const std::string& name, const std::string& key) const;
    const std::map<uint16_t, Channel>& channels() const { return channels_; }
    const std::vector<Message>& messages() const { return messages_; }
    const std::vector<Problem>& problems() const { return problems_; }
    // Ends with its data end, footer and closing magic.
    bool complete() const { return complete_; }

private:
    void unmap();
    bool map(uint64_t upTo);
    void read();
    bool record(uint64_t at, uint8_t op, uint64_t length, bool inChunk, std::string& why);
    bool chunk(uint64_t at, uint64_t length, std::string& why);
    uint64_t resync(uint64_t from) const;
    bool validChunk(uint64_t at) const;

    std::string path_;
    const unsigned char* bytes_ = nullptr;
    uint64_t size_ = 0;
    std::string library_;
    std::map<std::string, std::map<std::string, std::string>> metadata_;
    std::map<uint16_t, Channel> channels_;
    std::vector<Message> messages_;
    std::vector<Problem> problems_;
    bool complete_ = false;
    bool footer_ = false;
    uint64_t resume_;          // where the first record not yet read begins
    bool endProblem_ = false;  // the last problem is the end of the file
};

// A JSON string's characters as the bytes they stand for (each below 256):
// the recording writes every byte of a line as one character.
std::string bytesOf(const std::string& utf8);

}  // namespace jtuvra::recording

#endif
