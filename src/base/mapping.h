// A memory mapping that unmaps itself.
#ifndef JTUVRA_BASE_MAPPING_H
#define JTUVRA_BASE_MAPPING_H

#include <sys/mman.h>

#include <cstddef>
#include <utility>

namespace jtuvra {

// Owns at most one mmap region. Declaring the moves rules out copies, so two objects never unmap
// the same region. MAP_FAILED, which mmap returns on failure, also marks an empty object.
class Mapping {
public:
    Mapping() = default;
    Mapping(size_t length, int protection, int flags, int fd)
        : length_(length), address_(::mmap(nullptr, length, protection, flags, fd, 0)) {}
    ~Mapping() { reset(); }
    Mapping(Mapping&& other) noexcept
        : length_(other.length_), address_(std::exchange(other.address_, MAP_FAILED)) {}
    Mapping& operator=(Mapping&& other) noexcept {
        if (this != &other) {
            // Unmaps the region held so far, which would otherwise leak when address_ is
            // overwritten.
            reset();
            length_ = other.length_;
            address_ = std::exchange(other.address_, MAP_FAILED);
        }
        return *this;
    }
    bool ok() const { return address_ != MAP_FAILED; }
    unsigned char* bytes() const { return static_cast<unsigned char*>(address_); }
    size_t length() const { return length_; }
    void reset() {
        if (address_ != MAP_FAILED) ::munmap(address_, length_);
        // Makes a second reset harmless; length_ keeps its old value, so ok() alone tells whether
        // a region is held.
        address_ = MAP_FAILED;
    }

private:
    size_t length_ = 0;
    void* address_ = MAP_FAILED;
};

}  // namespace jtuvra

#endif
