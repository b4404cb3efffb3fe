// A mutex whose lock can wait until a deadline of the steady clock.
// std::timed_mutex waits with pthread_mutex_clocklock, which a board's C
// library of before 2021 lacks; a condition variable on CLOCK_MONOTONIC is
// as old as the boards, and a wall clock set meanwhile changes no wait.
#ifndef JTUVRA_CAPTURE_TIMED_MUTEX_H
#define JTUVRA_CAPTURE_TIMED_MUTEX_H

#include <pthread.h>

#include <chrono>

namespace jtuvra::capture {

class TimedMutex {
public:
    TimedMutex();
    // Nothing is destroyed: a condition variable's destruction waits for its
    // waiters, and a global one must not hold up the end of the process.
    ~TimedMutex() = default;
    TimedMutex(const TimedMutex&) = delete;
    TimedMutex& operator=(const TimedMutex&) = delete;

    void lock();
    bool try_lock_until(std::chrono::steady_clock::time_point deadline);
    void unlock();

private:
    pthread_mutex_t mutex_ = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t released_;
    bool held_ = false;
};

}  // namespace jtuvra::capture

#endif
