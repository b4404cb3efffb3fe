// The world file's reader on arbitrary text. Whatever it accepts is built and
// run: Box2D, whose assertions stay on in Debian's build, sees every world
// the loader lets through, the sensors and the camera too; and the world as
// the trace's header writes it reads back the same.
#include <cstdint>
#include <string>
#include <vector>

#include "world/render.h"
#include "world/simulation.h"
#include "world/world_json.h"

using namespace vuworld;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    World w;
    std::string error;
    if (!parseWorld(std::string(reinterpret_cast<const char*>(data), size), w, error)) {
        if (error.empty()) __builtin_trap();
        return 0;
    }
    const std::string written = worldToJson(w);
    World again;
    if (!parseWorld(written, again, error) || worldToJson(again) != written) __builtin_trap();

    Simulation s(w, 1);
    // Full ahead, then a turn at full speed the other way: into whatever is near.
    for (int i = 0; i < 40; ++i) {
        const int speed = w.robot.maxSpeed;
        s.setSpeed(speed, i < 20 ? speed : -speed);
        s.step();
        s.sensor(kProximitySensor);
        s.sensor(kAmbientSensor);
        s.sensor(kLongRangeSensor);
        s.readings();
    }
    static auto* frame = new std::vector<unsigned char>(kFrameBytes);
    render(s.world(), s.view(), frame->data());
    return 0;
}
