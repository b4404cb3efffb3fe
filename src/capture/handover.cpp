// The frame hand-over: the grab runs in a child process, which passes the
// frame back through a System V shared-memory segment.
#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diagnostics/diagnostics.h"
#include "frame.h"
#include "jtuvra/jtuvra.h"

unsigned char* lastImage = nullptr;

int redPart(int pixel) { return (pixel & 0xff0000) >> 16; }
int greenPart(int pixel) { return (pixel & 0xff00) >> 8; }
int bluePart(int pixel) { return pixel & 0xff; }

namespace jtuvra::capture {
namespace {

class Attachment {
public:
    Attachment(int id, int flags) : address_(::shmat(id, nullptr, flags)) {}
    ~Attachment() {
        if (ok()) ::shmdt(address_);
    }
    Attachment(const Attachment&) = delete;
    Attachment& operator=(const Attachment&) = delete;
    bool ok() const { return address_ != reinterpret_cast<void*>(-1); }
    unsigned char* bytes() const { return static_cast<unsigned char*>(address_); }

private:
    void* address_;
};

// The segment, made if absent. One that another user made, or that others
// may read or write, could feed us false frames or watch the camera: refuse it.
int ownSegment() {
    const int id = ::shmget(kSegmentKey, kFrameBytes, IPC_CREAT | 0600);
    if (id < 0) return -1;
    shmid_ds status{};
    if (::shmctl(id, IPC_STAT, &status) != 0) return -1;
    if (status.shm_perm.uid != ::geteuid() || (status.shm_perm.mode & 077) != 0) return -1;
    return id;
}

// The child's standard output and error go nowhere.
void silence() {
    const int nowhere = ::open("/dev/null", O_WRONLY);
    if (nowhere < 0) return;
    ::dup2(nowhere, STDOUT_FILENO);
    ::dup2(nowhere, STDERR_FILENO);
    ::close(nowhere);
}

[[noreturn]] void grabIntoSegment(int id) {
    if (!diagnostics::enabled()) silence();
    bool delivered = false;
    if (unsigned char* frame = getImage()) {
        Attachment segment(id, 0);
        if (segment.ok()) {
            std::memcpy(segment.bytes(), frame, kFrameBytes);
            delivered = true;
        }
        std::free(frame);
    }
    // _exit skips stdio's flush, and a JVM's SIGTERM handler would keep a
    // signalled child alive: flush, then end without returning to Java.
    std::fflush(stdout);
    ::_exit(delivered ? 0 : 1);
}

bool waitFor(pid_t child) {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

void packFrame(const unsigned char* frame, int32_t* pixels) {
    for (size_t i = 0; i < static_cast<size_t>(kPixels); ++i) {
        const unsigned char* p = frame + 3 * i;
        pixels[i] = static_cast<int32_t>(p[2] << 16 | p[1] << 8 | p[0]);
    }
}

const unsigned char* fetchFrame() {
    std::free(lastImage);
    lastImage = nullptr;

    const int id = ownSegment();
    if (id < 0) return nullptr;
    // Lines still buffered here would be printed a second time by the child.
    std::fflush(stdout);
    const pid_t child = ::fork();
    if (child == 0) grabIntoSegment(id);
    if (child < 0 || !waitFor(child)) return nullptr;

    Attachment segment(id, SHM_RDONLY);
    if (!segment.ok()) return nullptr;
    auto* image = static_cast<unsigned char*>(std::malloc(kFrameBytes));
    if (image == nullptr) return nullptr;
    std::memcpy(image, segment.bytes(), kFrameBytes);
    lastImage = image;
    return lastImage;
}

}  // namespace jtuvra::capture
