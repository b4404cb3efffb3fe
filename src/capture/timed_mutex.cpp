/*
 * Builds a lock from the flag held_, which mutex_ guards and released_ announces. Since mutex_ is
 * held only around the flag's checks and changes, a thread that finds the lock taken sleeps on the
 * condition and can give up at a deadline.
 */
#include "timed_mutex.h"

#include <ctime>

namespace jtuvra::capture {

// libstdc++'s steady clock is CLOCK_MONOTONIC, so its deadlines are the
// condition variable's.
TimedMutex::TimedMutex() {
    pthread_condattr_t attributes;
    pthread_condattr_init(&attributes);
    pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
    pthread_cond_init(&released_, &attributes);
    pthread_condattr_destroy(&attributes);
}

void TimedMutex::lock() {
    pthread_mutex_lock(&mutex_);
    while (held_) pthread_cond_wait(&released_, &mutex_);
    held_ = true;
    pthread_mutex_unlock(&mutex_);
}

bool TimedMutex::try_lock_until(std::chrono::steady_clock::time_point deadline) {
    const auto sinceEpoch = deadline.time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(sinceEpoch);
    // Whole seconds and the nanoseconds left over: 12.5 s becomes {12, 500000000}.
    const timespec until{
        static_cast<time_t>(seconds.count()),
        static_cast<long>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(sinceEpoch - seconds).count())};
    pthread_mutex_lock(&mutex_);
    // Past the deadline (ETIMEDOUT), or before the clock began (EINVAL).
    int result = 0;
    while (held_ && result == 0) result = pthread_cond_timedwait(&released_, &mutex_, &until);
    // The flag decides, not result: a lock that is free is taken even when the deadline has
    // passed.
    const bool taken = !held_;
    if (taken) held_ = true;
    pthread_mutex_unlock(&mutex_);
    return taken;
}

void TimedMutex::unlock() {
    pthread_mutex_lock(&mutex_);
    held_ = false;
    // Wakes one waiter, which checks held_ again because another thread may take the lock first.
    pthread_cond_signal(&released_);
    pthread_mutex_unlock(&mutex_);
}

}  // namespace jtuvra::capture
