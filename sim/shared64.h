// A 64-bit number that processes share through memory, without a lock. On
// processors with 64-bit atomics it is std::atomic. ARMv5 has none: there
// GCC's __sync builtins call libgcc, which uses the kernel's
// __kuser_cmpxchg64 helper (Linux 3.1; qemu-arm has it, and the simulation
// never runs on an old board): no lock, and it works across processes.
#ifndef JTUVRA_SIM_SHARED64_H
#define JTUVRA_SIM_SHARED64_H

#include <atomic>
#include <cstdint>
#include <cstring>

namespace vushared {

#if __GCC_ATOMIC_LLONG_LOCK_FREE == 2
template <typename T>
using Shared64 = std::atomic<T>;
static_assert(std::atomic<double>::is_always_lock_free &&
                  std::atomic<uint64_t>::is_always_lock_free,
              "shared between processes, the atomics must not need a lock");
#else
// Every access is a full barrier, whatever order is asked.
template <typename T>
class Shared64 {
    static_assert(sizeof(T) == sizeof(uint64_t));

public:
    T load(std::memory_order = std::memory_order_seq_cst) const {
        return from(__sync_fetch_and_add(&bits_, 0));
    }
    void store(T value, std::memory_order = std::memory_order_seq_cst) {
        const uint64_t bits = to(value);
        uint64_t seen = __sync_fetch_and_add(&bits_, 0);
        for (;;) {
            const uint64_t was = __sync_val_compare_and_swap(&bits_, seen, bits);
            if (was == seen) return;
            seen = was;
        }
    }
    T fetch_add(T step) {
        return static_cast<T>(__sync_fetch_and_add(&bits_, static_cast<uint64_t>(step)));
    }
    operator T() const { return load(); }
    Shared64& operator=(T value) {
        store(value);
        return *this;
    }

private:
    static T from(uint64_t bits) {
        T value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
    static uint64_t to(T value) {
        uint64_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        return bits;
    }
    mutable uint64_t bits_ = 0;
};
#endif

}  // namespace vushared

#endif
