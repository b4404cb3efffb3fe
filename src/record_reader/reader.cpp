/*
 * Turns an MCAP recording into messages, channels, schemas and metadata, and keeps up with a file
 * that grows or is replaced. load() starts afresh and follow() looks again; both bring bytes in
 * through fill(), mapped or copied, and read() walks the records from resume_, handing them to
 * record(), which goes on to chunk() and addChannel(). Message data are views into those bytes, so
 * fill() shifts them when the bytes move. Damage is noted in problems_ and passed over by
 * resync(), while a file that contradicts itself or the recorder's format throws Unreadable. Files
 * are mapped only after guardMappedReads() has succeeded, and are copied into memory otherwise.
 */
#include "reader.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "base/unique_fd.h"
#include "record/format.h"
#include "record/mcap.h"

namespace jtuvra::recording {
namespace {

using namespace jtuvra::record::mcap;
using namespace jtuvra::record::format;

// Fields of one record's content, each checked against its end.
class Fields {
public:
    Fields(const unsigned char* p, uint64_t n) : p_(p), n_(n) {}
    bool ok() const { return ok_; }
    uint64_t at() const { return at_; }
    // Gives 0 after a failed read, so a loop on left() ends and a read of the rest comes back
    // empty.
    uint64_t left() const { return ok_ ? n_ - at_ : 0; }
    // take() has already moved at_ past the value, so it is read from behind at_. A failed read
    // gives 0, which looks like a real 0 until ok() is asked.
    uint64_t u(int bytes) {
        if (!take(bytes)) return 0;
        return le(p_ + at_ - bytes, bytes);
    }
    // A view into the record's own bytes, not a copy: it is good as long as they stay where they
    // are.
    std::string_view bytes(uint64_t n) {
        if (!take(n)) return {};
        return {reinterpret_cast<const char*>(p_ + at_ - n), n};
    }
    // A 4-byte length, then that many bytes: a length of 3 moves at_ by 7. If the length itself is
    // cut, ok_ is already false and the string is empty.
    std::string str() { return std::string(bytes(u(4))); }

private:
    // Compares with what is left rather than adding to at_, since a huge length from the file
    // could wrap the sum. at_ thus stays within n_, and one failure makes all later reads fail, so
    // callers may read several fields and ask ok() once.
    bool take(uint64_t n) {
        if (!ok_ || n > n_ - at_) return ok_ = false;
        at_ += n;
        return true;
    }
    const unsigned char* p_;
    uint64_t n_;
    uint64_t at_ = 0;
    bool ok_ = true;
};

// What the recorder writes on each of its channels: a channel of one of its
// topics that says otherwise is not its, and the file is refused.
struct Expected {
    Kind kind;
    const char* topic;
    const char* encoding;
    const char* schema;  // none: the channel has no schema
    const char* schemaEncoding;
};
constexpr std::array<Expected, 4> kExpected = {{
    {Kind::kExchange, kExchangeTopic, kCallEncoding, kExchangeSchemaName, kCallSchemaEncoding},
    {Kind::kHead, kHeadTopic, kCallEncoding, kHeadSchemaName, kCallSchemaEncoding},
    {Kind::kFrame, kFrameTopic, kFrameEncoding, nullptr, nullptr},
    {Kind::kClock, kClockTopic, kCallEncoding, kClockSchemaName, kCallSchemaEncoding},
}};

std::string quoted(const std::string& s) { return '"' + s + '"'; }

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

// The mapped ranges that the guard turns a SIGBUS in into a page of zeros.
struct Guarded {
    // start is 0 in a free slot and all ones in one being filled; end is 0 unless a range is set,
    // so neither state matches an address.
    std::atomic<uintptr_t> start{0}, end{0};
};
std::array<Guarded, 64> guarded;
std::atomic<bool> guarding{false};
uintptr_t pageBytes = 4096;

// Runs when a mapped page can no longer be read, as when the file was cut short after it was
// mapped. The address is rounded down to its page (with 4096-byte pages, 0x12345 gives 0x12000)
// and MAP_FIXED puts a page of zeros over that one page. The parser then sees zeros and treats
// them as bad data.
void onBusError(int signal, siginfo_t* info, void*) {
    const auto at = reinterpret_cast<uintptr_t>(info->si_addr);
    for (const Guarded& g : guarded) {
        if (at >= g.start.load(std::memory_order_acquire) && at < g.end.load()) {
            const uintptr_t page = at & ~(pageBytes - 1);
            if (mmap(reinterpret_cast<void*>(page), pageBytes, PROT_READ,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED) {
                return;  // the read is made again, of zeros
            }
        }
    }
    // Not a recording's: the fault it is, once returned.
    struct sigaction plain {};
    // With the default action back, the same instruction faults again on return and ends the
    // process as it would have without this handler.
    plain.sa_handler = SIG_DFL;
    sigaction(signal, &plain, nullptr);
}

}  // namespace

void guardMappedReads() {
    // Only the first call installs the handler. If that fails the flag is put back, so map()
    // refuses and a later call may try again.
    if (guarding.exchange(true)) return;
    // Set before the handler is installed, because the handler computes with it.
    pageBytes = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    struct sigaction action {};
    action.sa_sigaction = onBusError;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    if (sigaction(SIGBUS, &action, nullptr) != 0) guarding = false;
}

Recording::Mapping::~Mapping() { clear(); }

// False means the caller must do without a mapping, and whatever this object held before is left
// as it was.
bool Recording::Mapping::map(int fd, uint64_t bytes) {
    if (!guarding.load() || bytes == 0 || bytes > SIZE_MAX) return false;
    void* m = mmap(nullptr, static_cast<size_t>(bytes), PROT_READ, MAP_SHARED, fd, 0);
    if (m == MAP_FAILED) return false;
    for (size_t i = 0; i < guarded.size(); ++i) {
        uintptr_t free = 0;
        // Claims a free slot in one step, so two threads mapping at once cannot take the same one.
        // The all-ones mark keeps it claimed while the range is filled in.
        if (guarded[i].start.compare_exchange_strong(free, ~uintptr_t{0})) {
            clear();
            // end goes in before start: the handler reads start first, and the release and acquire
            // pair ensures that it then sees this end.
            guarded[i].end.store(reinterpret_cast<uintptr_t>(m) + bytes);
            guarded[i].start.store(reinterpret_cast<uintptr_t>(m), std::memory_order_release);
            data_ = static_cast<unsigned char*>(m);
            size_ = bytes;
            slot_ = static_cast<int>(i);
            return true;
        }
    }
    munmap(m, static_cast<size_t>(bytes));
    return false;  // more recordings mapped than the guard holds: copied instead
}

void Recording::Mapping::clear() {
    if (data_ == nullptr) return;
    munmap(data_, static_cast<size_t>(size_));
    // end is cleared before start, since start at 0 frees the slot. The other way round, another
    // thread could claim it and have its new end wiped out here.
    guarded[static_cast<size_t>(slot_)].end.store(0);
    guarded[static_cast<size_t>(slot_)].start.store(0, std::memory_order_release);
    data_ = nullptr;
    size_ = 0;
    slot_ = -1;
}

// The open file's identity and size; only a regular file is read.
Recording::Identity Recording::identify(int fd, uint64_t& size) const {
    // Asked of the open descriptor, not the path, so identity and size belong to the file that is
    // read even if the path is given to another one meanwhile.
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) throw Unreadable(path_ + ": not a file");
    size = static_cast<uint64_t>(st.st_size);
    return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

// Reads at most upTo bytes. A file too short for the magic is refused here, whereas follow() waits
// for one.
Recording::Recording(const std::string& path, uint64_t upTo) : path_(path) {
    const UniqueFd fd(::open(path_.c_str(), O_RDONLY));
    if (fd.get() < 0) throw Unreadable("cannot open " + path_ + ": " + std::strerror(errno));
    uint64_t fileSize = 0;
    const Identity id = identify(fd.get(), fileSize);
    load(fd.get(), id, fileSize, upTo, false);
}

Recording::~Recording() = default;

Recording::Buffer::~Buffer() { clear(); }

// Makes room for bytes in all, keeping what is there. With 4096-byte pages, a capacity of 1048576
// asked for 1050000 first tries 1310720 (a quarter more), then 1052672 (the bare need) if that is
// refused. On false the old block is still whole.
bool Recording::Buffer::reserve(uint64_t bytes) {
    if (bytes <= capacity_) return true;
    static const uint64_t kPage = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    const auto pages = [](uint64_t n) { return (n + kPage - 1) / kPage * kPage; };
    // A quarter more each time: a file that grows a little at a time is not
    // moved at every step, and little is taken that is never read into.
    for (const uint64_t capacity :
         {pages(std::max(bytes, capacity_ + capacity_ / 4)), pages(bytes)}) {
        if (capacity > SIZE_MAX) return false;
        // mremap may move the block, so pointers into it are stale after a true return until
        // fill() has rebased them.
        void* m = data_ == nullptr ? mmap(nullptr, capacity, PROT_READ | PROT_WRITE,
                                          MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                                   : mremap(data_, capacity_, capacity, MREMAP_MAYMOVE);
        if (m != MAP_FAILED) {
            data_ = static_cast<unsigned char*>(m);
            capacity_ = capacity;
            return true;
        }
    }
    return false;
}

void Recording::Buffer::clear() {
    if (data_ != nullptr) munmap(data_, capacity_);
    data_ = nullptr;
    capacity_ = 0;
}

// Back to the state before any file was read. Message data taken earlier point into the memory
// released here and must not be used afterwards. path_, identity_ and writing_ stay, and load()
// sets the latter two next.
void Recording::reset() {
    buffer_.clear();
    mapping_.clear();
    head_.clear();
    tail_.clear();
    bytes_ = nullptr;
    size_ = 0;
    begun_ = false;
    library_.clear();
    metadata_.clear();
    channels_.clear();
    schemas_.clear();
    messages_.clear();
    problems_.clear();
    complete_ = footer_ = endProblem_ = false;
    resume_ = kMagicBytes;
}

// Reads the file from its start, as far as upTo bytes. A file shorter than
// the magic is refused, or, with waitForMagic, left as empty: one being begun.
// What the end of a recording that its program still writes is.
const char* const kStillWritten = "the recording is still being written (its program runs)";

// Whether a program still records to the file: the recorder holds it
// locked while it writes.
bool beingWritten(int fd) {
    // A shared lock is refused while another holds an exclusive one. When granted it is given back
    // at once, so that it does not stand in a recorder's way.
    if (::flock(fd, LOCK_SH | LOCK_NB) == 0) {
        ::flock(fd, LOCK_UN);
        return false;
    }
    // Any other failure, such as a file system without locks, counts as not being written.
    return errno == EWOULDBLOCK;
}

// What was read before is dropped first, so after a throw for a bad magic or version the object is
// empty with begun_ false, and follow() tries again once the file has grown or been replaced.
void Recording::load(int fd, Identity id, uint64_t fileSize, uint64_t upTo, bool waitForMagic) {
    reset();
    identity_ = id;
    // Asked before the bytes are read: a program that stops in between still counts as writing,
    // and follow() notices its end later.
    writing_ = beingWritten(fd);
    fill(fd, 0, std::min(fileSize, upTo));
    if (size_ < kMagicBytes && waitForMagic) return;
    // The version byte is left out of both comparisons, so a recording of another major version
    // gets its own message below.
    if (size_ < kMagicBytes || std::memcmp(bytes_, kMagic, kVersionByte) != 0 ||
        std::memcmp(bytes_ + kVersionByte + 1, kMagic + kVersionByte + 1, 2) != 0) {
        throw Unreadable(path_ + ": not an MCAP recording");
    }
    const unsigned char version = bytes_[kVersionByte];
    if (version != kMagic[kVersionByte]) {
        throw Unreadable(path_ + ": MCAP major version " +
                         std::string(1, static_cast<char>(version)) +
                         (version > kMagic[kVersionByte] ? " is newer than" : " is not") +
                         " the version this reader reads (0)");
    }
    // From here on follow() compares the file with what was read instead of waiting for a
    // beginning.
    begun_ = true;
    read();
}

// Reads the file's bytes from..to into the buffer after what it holds (from
// is its size), as far as the file has them now; the messages' data follow
// the buffer where it moves. Returns the bytes read.
uint64_t Recording::fill(int fd, uint64_t from, uint64_t to) {
    // Two ways in: a fresh mapping of the whole 0..to, or a buffer to which just from..to is
    // added. Once the buffer is in use it stays in use until reset().
    if (to <= from) return 0;
    const unsigned char* before = bytes_;
    // Keeps each message's distance from the start: data at 0x1200 with the old base 0x1000 goes
    // to 0x9200 with the new base 0x9000. The old address serves only for arithmetic, so the old
    // memory may already be gone.
    const auto rebase = [&] {
        if (before == nullptr || before == bytes_) return;
        for (Message& m : messages_) {
            m.data = {reinterpret_cast<const char*>(bytes_) +
                          (reinterpret_cast<const unsigned char*>(m.data.data()) - before),
                      m.data.size()};
        }
    };
    // Copies for sameFile() to compare with later. They cannot be views, because a shared mapping
    // would show the file's new contents. Of 10000 bytes, head_ holds 0 to 4095 and tail_ 5904 to
    // 9999; up to 4096 bytes, both hold everything. The window must equal the one in sameFile().
    const auto keepEnds = [&] {
        constexpr uint64_t kWindow = 4096;
        const uint64_t window = std::min(size_, kWindow);
        head_.assign(reinterpret_cast<const char*>(bytes_), window);
        tail_.assign(reinterpret_cast<const char*>(bytes_) + size_ - window, window);
    };
    // Mapped (the file's pages, which the system takes back when it needs
    // them) where the guard allows it, and then the mapping of all it holds.
    if (buffer_.data() == nullptr) {
        // A larger mapping is made beside the current one, so if it fails the current one and the
        // messages' views still stand.
        Mapping& next = mapping_.data() != nullptr ? spare_ : mapping_;
        if (next.map(fd, to)) {
            if (&next == &spare_) mapping_.swap(spare_);
            spare_.clear();
            bytes_ = mapping_.data();
            rebase();
            size_ = to;
            keepEnds();
            return to - from;
        }
        // Falling back to the buffer would not do here: only from..to would be read into it,
        // leaving the bytes before from empty.
        if (mapping_.data() != nullptr) {
            throw Unreadable("cannot read " + path_ + ": it cannot be mapped again");
        }
    }
    if (!buffer_.reserve(to)) {
        throw Unreadable("cannot read " + path_ + ": no memory for its " + std::to_string(to) +
                         " bytes");
    }
    bytes_ = buffer_.data();
    rebase();
    uint64_t at = from;
    while (at < to) {
        // At most 16 MiB (1 << 24 bytes) a call; short reads are carried on by the loop.
        const size_t want = static_cast<size_t>(std::min<uint64_t>(to - at, 1 << 24));
        const ssize_t n = ::pread(fd, buffer_.data() + at, want, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw Unreadable("cannot read " + path_ + ": " + std::strerror(errno));
        if (n == 0) break;  // cut since its size was taken
        at += static_cast<uint64_t>(n);
    }
    // The size is what really arrived, which may be less than to, so the parser does not run into
    // unread buffer.
    size_ = at;
    keepEnds();
    return at - from;
}

// Whether the file still holds the bytes read before at its start and at
// their end: a recording written anew in place differs there (its start's
// metadata, its times) before it need be any shorter.
bool Recording::sameFile(int fd, uint64_t fileSize) const {
    constexpr uint64_t kWindow = 4096;
    // A recording is only appended to, so a shorter file must be another one.
    if (fileSize < size_) return false;
    const uint64_t window = std::min(size_, kWindow);
    std::vector<unsigned char> now(window);
    for (const uint64_t at : {uint64_t{0}, size_ - window}) {
        uint64_t got = 0;
        while (got < window) {
            const ssize_t n =
                ::pread(fd, now.data() + got, window - got, static_cast<off_t>(at + got));
            if (n < 0 && errno == EINTR) continue;
            // An end of file or an error inside the window also counts as a different file, and
            // follow() then loads it anew.
            if (n <= 0) return false;
            got += static_cast<uint64_t>(n);
        }
        if (std::memcmp(now.data(), (at == 0 ? head_ : tail_).data(), window) != 0) return false;
    }
    return true;
}

// Looks at the path again. kReplaced means that all read before was dropped and the file read from
// its start, even if it has no full magic yet; kGrew means that messages may have been added after
// the old ones. Either may move or release the bytes, so views of message data held from before
// must be fetched again.
Recording::Change Recording::follow(uint64_t upTo) {
    const UniqueFd fd(::open(path_.c_str(), O_RDONLY));
    // Gone for a moment (removed, to be written again): what was read stays.
    if (fd.get() < 0 && errno == ENOENT) return Change::kNone;
    if (fd.get() < 0) throw Unreadable("cannot open " + path_ + ": " + std::strerror(errno));
    uint64_t fileSize = 0;
    const Identity id = identify(fd.get(), fileSize);
    const bool same = id.device == identity_.device && id.inode == identity_.inode;
    if (!begun_) {
        // Still the same short beginning, with nothing new to look at.
        if (same && std::min(fileSize, upTo) <= size_) return Change::kNone;
        load(fd.get(), id, fileSize, upTo, true);
        return begun_ ? Change::kGrew : Change::kNone;
    }
    // Checked before complete_, so that a finished recording that is overwritten is still noticed.
    if (!same || !sameFile(fd.get(), fileSize)) {
        load(fd.get(), id, fileSize, upTo, true);
        return Change::kReplaced;
    }
    const bool writing = beingWritten(fd.get());
    // Even without new bytes the end must then be judged again: "still being written" gives way to
    // the real reason.
    const bool ended = writing_ && !writing;  // its program stopped writing it
    writing_ = writing;
    if (complete_) return Change::kNone;
    const bool grew =
        std::min(fileSize, upTo) > size_ && fill(fd.get(), size_, std::min(fileSize, upTo)) > 0;
    // The end's problem is the last in the list, since read() adds nothing after setting
    // endProblem_; popping one entry therefore removes just that, and problems in the middle of
    // the file stay.
    if (!grew && !ended) return Change::kNone;
    // The end is named again: where it is now, and whether it is still written.
    if (endProblem_) problems_.pop_back();
    endProblem_ = false;
    read();
    return grew ? Change::kGrew : Change::kNone;
}

// A missing name or key gives the same empty string as an empty value.
std::string Recording::meta(const std::string& name, const std::string& key) const {
    const auto found = metadata_.find(name);
    if (found == metadata_.end()) return "";
    const auto value = found->second.find(key);
    return value == found->second.end() ? "" : value->second;
}

// Walks whole records from resume_, which moves on past good records and passed-over damage but
// stays at a cut one, so a later call reads that one again when its rest has come. A record at
// offset 8 with length 20 puts the next at 8 + 9 + 20 = 37.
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
            // Subtracts on the side known to be at least 9; adding to a length taken from the file
            // could overflow.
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
        // Looks for a place to go on. When none follows, the trouble is taken as the end of the
        // file, perhaps a record still being written, and resume_ stays in front of it.
        const uint64_t next = resync(at + 1);
        if (next == size_) {
            problems_.push_back({at, "cut at offset " + std::to_string(at) + ": " +
                                         (writing_ ? kStillWritten : why)});
            endProblem_ = true;
            return;
        }
        // Lasting damage: endProblem_ is not set, so follow() keeps this entry.
        problems_.push_back({at, "corrupt at offset " + std::to_string(at) + ": " + why +
                                     "; read on at offset " + std::to_string(next)});
        at = resume_ = next;
    }
    // After the footer exactly the 8 magic bytes may follow. The first 3 of them, or none at all,
    // count as cut and may yet be completed; other bytes count as corrupt.
    const uint64_t rest = size_ - at;
    if (footer_ && rest == kMagicBytes && std::memcmp(bytes_ + at, kMagic, kMagicBytes) == 0) {
        complete_ = true;
    } else if (footer_ && rest < kMagicBytes && std::memcmp(bytes_ + at, kMagic, rest) == 0) {
        problems_.push_back(
            {at, "cut at offset " + std::to_string(at) + ": the closing magic is cut short"});
        endProblem_ = true;
    } else if (footer_) {
        problems_.push_back({at, "corrupt at offset " + std::to_string(at) +
                                     ": the footer is not followed by the closing magic alone"});
    } else {
        problems_.push_back({size_, "cut at offset " + std::to_string(size_) + ": " +
                                        (writing_ ? kStillWritten
                                                  : "the recording ends without its footer (its "
                                                    "program did not end normally)")});
        endProblem_ = true;
    }
}

// Takes in one record whose length the caller has checked against its surroundings. False with why
// set means that this record is bad and reading may go on elsewhere; a throw means that the whole
// file is refused.
bool Recording::record(uint64_t at, uint8_t op, uint64_t length, bool inChunk, std::string& why) {
    Fields f(bytes_ + at + kRecordPrefix, length);
    const auto malformed = [&] {
        why = std::string("the ") + kindOf(op) + " record is malformed";
        return false;
    };
    // This also bars a chunk within a chunk, so record() and chunk() call each other one level
    // deep at most, whatever the file says.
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
        case kSchema: {
            const auto id = static_cast<uint16_t>(f.u(2));
            Schema schema;
            schema.name = f.str();
            schema.encoding = f.str();
            // Id 0 is refused because a channel uses schema 0 to say that it has none.
            if (!f.ok() || id == 0) return malformed();
            // emplace keeps the first definition. The same schema may come again, as in a summary,
            // but another name or encoding under its id would make the channels ambiguous.
            const auto [it, added] = schemas_.emplace(id, schema);
            if (!added &&
                (it->second.name != schema.name || it->second.encoding != schema.encoding)) {
                throw Unreadable(path_ + ": schema " + std::to_string(id) +
                                 " is defined twice, as " + quoted(it->second.name) + " and as " +
                                 quoted(schema.name));
            }
            return true;
        }
        case kChannel: {
            const auto id = static_cast<uint16_t>(f.u(2));
            Channel c;
            c.schema = static_cast<uint16_t>(f.u(2));
            c.topic = f.str();
            c.encoding = f.str();
            if (!f.ok()) return malformed();
            addChannel(id, std::move(c));
            return true;
        }
        case kMessage: {
            Message m{};
            m.channel = static_cast<uint16_t>(f.u(2));
            // The kind is settled now, so a channel must come before its messages; a message of an
            // undefined channel is kept as kOther.
            const auto channel = channels_.find(m.channel);
            m.kind = channel != channels_.end() ? channel->second.kind : Kind::kOther;
            m.sequence = static_cast<uint32_t>(f.u(4));
            m.logTime = f.u(8);
            m.publishTime = f.u(8);
            // All after the 22 fixed bytes (2 + 4 + 8 + 8): a record of length 30 has 8 bytes of
            // data. It is a view into bytes_, which fill() must rebase.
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
            // A second reader bounded by the map's own length, so that a string in it cannot run
            // on into what follows the map.
            Fields map(bytes_ + at + kRecordPrefix + mapAt, mapLength);
            std::map<std::string, std::string> values;
            while (map.ok() && map.left() > 0) {
                // Key and value are read in separate statements, because their order in the file
                // matters. Of a repeated key the last value stays.
                std::string key = map.str();
                values[key] = map.str();
            }
            if (!map.ok() || !f.ok()) return malformed();
            metadata_[name] = values;
            return true;
        }
        case kChunk: return chunk(at, length, why);
        case kFooter: footer_ = true; return true;
        // Unknown kinds are accepted too, and read() steps over them by their length.
        default: return true;  // indexes, data end, summaries: nothing a reader here needs
    }
}

// Takes a channel by its topic: one of the recorder's must say what the
// recorder writes on it, or the file is not what it claims to be.
void Recording::addChannel(uint16_t id, Channel c) {
    const std::string named = path_ + ": channel " + std::to_string(id) + " (" + c.topic + ")";
    for (const Expected& e : kExpected) {
        if (c.topic != e.topic) continue;
        if (c.encoding != e.encoding) {
            throw Unreadable(named + " has the message encoding " + quoted(c.encoding) + ", not " +
                             quoted(e.encoding) + " as libjtuvra records it");
        }
        // The schema must have been read before the channel that names it, or the channel is
        // refused as naming an undefined one.
        const auto schema = schemas_.find(c.schema);
        const std::string has =
            c.schema == 0 ? "no schema"
            : schema == schemas_.end()
                ? "schema " + std::to_string(c.schema) + ", which the file does not define"
                : "the schema " + quoted(schema->second.name) + " (" + schema->second.encoding +
                      ")";
        // A topic without a schema in the table must have id 0; the others are compared by the
        // schema's name and encoding, as ids may differ between files.
        const bool matches = e.schema == nullptr
                                 ? c.schema == 0
                                 : schema != schemas_.end() && schema->second.name == e.schema &&
                                       schema->second.encoding == e.schemaEncoding;
        if (!matches) {
            throw Unreadable(named + " has " + has + ", not " +
                             (e.schema == nullptr
                                  ? std::string("none")
                                  : quoted(e.schema) + " (" + e.schemaEncoding + ")") +
                             " as libjtuvra records it");
        }
        c.kind = e.kind;
    }
    // The same channel may be defined again, but one id with two meanings would leave its messages
    // unclear.
    const auto [it, added] = channels_.emplace(id, c);
    if (!added && (it->second.topic != c.topic || it->second.encoding != c.encoding ||
                   it->second.schema != c.schema)) {
        throw Unreadable(path_ + ": channel " + std::to_string(id) + " is defined twice, as " +
                         it->second.topic + " and as " + c.topic);
    }
}

bool Recording::chunk(uint64_t at, uint64_t length, std::string& why) {
    Fields f(bytes_ + at + kRecordPrefix, length);
    // The first two 8-byte fields are read just to get past them.
    f.u(8);
    f.u(8);
    const uint64_t uncompressed = f.u(8);
    const auto crc = static_cast<uint32_t>(f.u(4));
    const std::string compression = f.str();
    const uint64_t recordsLength = f.u(8);
    // The records must fill the chunk to its last byte.
    if (!f.ok() || recordsLength != f.left()) {
        why = "the chunk's length fields disagree";
        return false;
    }
    if (!compression.empty()) {
        why = "the chunk is compressed (" + compression + "), which this reader does not read";
        return false;
    }
    const uint64_t records = at + kRecordPrefix + f.at();
    if (uncompressed != recordsLength) {
        why = "the chunk's length fields disagree";
        return false;
    }
    // A CRC of 0 means that none was given. The check comes before the records are read, so a
    // chunk that fails it adds no messages.
    if (crc != 0 && crc32(bytes_ + records, recordsLength) != crc) {
        why = "the chunk's CRC does not match its records";
        return false;
    }
    for (uint64_t r = records; r < records + recordsLength;) {
        const uint64_t left = records + recordsLength - r;
        // The 9 bytes must be there before the length among them is read; that order matters. As
        // each step moves at least 9 bytes, the loop ends.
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

// Decides whether a byte equal to kChunk really begins a chunk. It is stricter than chunk(): the
// CRC must be there and match, since in damaged data such a byte is often chance. The cheap length
// checks come first and the CRC over all the records last.
bool Recording::validChunk(uint64_t at) const {
    const uint64_t left = size_ - at;
    if (left < kRecordPrefix + kChunkFields || bytes_[at] != kChunk) return false;
    const uint64_t length = le(bytes_ + at + 1, 8);
    if (length < kChunkFields || length > left - kRecordPrefix) return false;
    const unsigned char* p = bytes_ + at + kRecordPrefix;
    const uint64_t recordsLength = length - kChunkFields;
    const auto crc = static_cast<uint32_t>(le(p + 24, 4));
    // With no compression name the fields before the records take 40 bytes: the uncompressed size
    // at 16, the CRC at 24, the name's length at 28, the records' length at 32. For 1000 bytes of
    // records, length is 1040 and both sizes must be 1000.
    return le(p + 16, 8) == recordsLength && le(p + 28, 4) == 0 && le(p + 32, 8) == recordsLength &&
           crc != 0 && crc32(p + kChunkFields, recordsLength) == crc;
}

// The next whole chunk, or the data end followed by the file's closing
// records; the file's size when there is none.
uint64_t Recording::resync(uint64_t from) const {
    // Data end (9 + 4), footer (9 + 20) and magic (8) make 50 bytes, so in a file of 1000 the data
    // end would be at 950. This fits an ending with no summary between data end and footer.
    constexpr uint64_t kClosing = kRecordPrefix + 4 + kRecordPrefix + 20 + kMagicBytes;
    const uint64_t closing = size_ >= kClosing ? size_ - kClosing : size_;
    for (uint64_t at = from; at < size_;) {
        const void* next = std::memchr(bytes_ + at, kChunk, size_ - at);
        const uint64_t chunk =
            next != nullptr ? static_cast<const unsigned char*>(next) - bytes_ : size_;
        // The closing records are tried when they come before the next possible chunk, so the
        // nearer of the two is found first.
        if (closing >= at && closing < chunk && bytes_[closing] == kDataEnd &&
            le(bytes_ + closing + 1, 8) == 4 &&
            std::memcmp(bytes_ + size_ - kMagicBytes, kMagic, kMagicBytes) == 0) {
            return closing;
        }
        // Either no such byte is left, which gives size_, or it begins a real chunk; otherwise the
        // search goes on one byte later.
        if (chunk == size_ || validChunk(chunk)) return chunk;
        at = chunk + 1;
    }
    return size_;
}

// Turns two-byte UTF-8 for characters up to U+00FF back into single bytes: c3 a9 becomes (3 << 6)
// | 0x29 = e9. Lead bytes from c4 up, and a lead byte at the very end, are copied as they are.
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
