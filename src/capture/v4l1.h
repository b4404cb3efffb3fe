// The Video4Linux version 1 definitions the grab uses. Current kernels ship
// no V4L1 header, so they are written out here with the board's layout; the
// request numbers encode the structures' sizes and must match the driver's.
#ifndef JTUVRA_CAPTURE_V4L1_H
#define JTUVRA_CAPTURE_V4L1_H

#include <cstddef>
#include <cstdint>

namespace jtuvra::v4l1 {

struct video_capability {
    char name[32];
    int32_t type;
    int32_t channels;
    int32_t audios;
    int32_t maxwidth;
    int32_t maxheight;
    int32_t minwidth;
    int32_t minheight;
};

struct video_channel {
    int32_t channel;
    char name[32];
    int32_t tuners;
    uint32_t flags;
    uint16_t type;
    uint16_t norm;
};

struct video_picture {
    uint16_t brightness;
    uint16_t hue;
    uint16_t colour;
    uint16_t contrast;
    uint16_t whiteness;
    uint16_t depth;
    uint16_t palette;
    uint16_t filler;  // the board pads the structure to 16 bytes
};

struct video_mbuf {
    int32_t size;
    int32_t frames;
    int32_t offsets[32];
};

struct video_mmap {
    uint32_t frame;
    int32_t height;
    int32_t width;
    uint32_t format;
};

// The spca5xx driver's parameter block. Bytes 6 and 7 are little-endian.
struct spca5xx_params {
    uint8_t word[4];
    uint8_t autoexpo;
    uint8_t quality;
    uint8_t timeframe[2];
};

static_assert(sizeof(video_capability) == 60);
static_assert(sizeof(video_channel) == 48);
static_assert(sizeof(video_picture) == 16);
static_assert(sizeof(video_mbuf) == 136);
static_assert(sizeof(video_mmap) == 16);
static_assert(sizeof(spca5xx_params) == 8);
// The fields the grab sets or reads sit where the driver expects them.
static_assert(offsetof(video_channel, name) == 4 && offsetof(video_channel, norm) == 46);
static_assert(offsetof(video_picture, contrast) == 6 && offsetof(video_picture, palette) == 12);
static_assert(offsetof(video_mbuf, offsets) == 8);
static_assert(offsetof(video_mmap, width) == 8 && offsetof(video_mmap, format) == 12);
static_assert(offsetof(spca5xx_params, autoexpo) == 4 && offsetof(spca5xx_params, timeframe) == 6);

inline constexpr uint16_t kPaletteRgb24 = 4;
inline constexpr uint16_t kModePal = 0;
// Driver-private requests start at 192.
inline constexpr uint32_t kPrivateBase = 192;

constexpr uint32_t request(uint32_t direction, uint32_t number, uint32_t size) {
    return direction << 30 | size << 16 | static_cast<uint32_t>('v') << 8 | number;
}
inline constexpr uint32_t kRead = 2;
inline constexpr uint32_t kWrite = 1;

inline constexpr uint32_t VIDIOCGCAP = request(kRead, 1, sizeof(video_capability));
inline constexpr uint32_t VIDIOCGCHAN = request(kRead | kWrite, 2, sizeof(video_channel));
inline constexpr uint32_t VIDIOCSCHAN = request(kWrite, 3, sizeof(video_channel));
inline constexpr uint32_t VIDIOCGPICT = request(kRead, 6, sizeof(video_picture));
inline constexpr uint32_t VIDIOCSPICT = request(kWrite, 7, sizeof(video_picture));
inline constexpr uint32_t VIDIOCSYNC = request(kWrite, 18, sizeof(int32_t));
inline constexpr uint32_t VIDIOCMCAPTURE = request(kWrite, 19, sizeof(video_mmap));
inline constexpr uint32_t VIDIOCGMBUF = request(kRead, 20, sizeof(video_mbuf));
inline constexpr uint32_t SPCAGVIDIOPARAM =
    request(kRead, kPrivateBase + 1, sizeof(spca5xx_params));

static_assert(VIDIOCGCAP == 0x803C7601);
static_assert(VIDIOCGCHAN == 0xC0307602);
static_assert(VIDIOCSCHAN == 0x40307603);
static_assert(SPCAGVIDIOPARAM == 0x800876C1);
static_assert(VIDIOCGPICT == 0x80107606);
static_assert(VIDIOCSPICT == 0x40107607);
static_assert(VIDIOCGMBUF == 0x80887614);
static_assert(VIDIOCMCAPTURE == 0x40107613);
static_assert(VIDIOCSYNC == 0x40047612);

}  // namespace jtuvra::v4l1

#endif
