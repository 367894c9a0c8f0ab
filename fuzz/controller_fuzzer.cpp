// Fuzz target for one controller plug-in (KARVONA_FUZZ_PLUGIN names the file):
// the input becomes a sequence of lifecycle calls and Progress steps with any
// float values (not-a-number, infinities, huge magnitudes), waypoint counts
// from 0 past the window, windows that jump or shrink, time steps of 0 and
// below, and arbitrary blocked words.
//
// Every Progress call gets a freshly allocated waypoint array holding exactly
// the entries the host guarantees (nWpCount of them, and never fewer than
// KARVONA_MIN_READABLE_WAYPOINTS), so that AddressSanitizer reports any read
// outside the window.

#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "controller_environment.h"
#include "karvona/loader/plugin.h"

namespace fs = std::filesystem;
using karvona::loader::Plugin;

namespace {

constexpr int kMaxWaypoints = 4096;

struct Harness {
    fs::path work_dir;
    std::unique_ptr<Plugin> plugin;
    std::vector<WAYPOINT> course;

    Harness() {
        char pattern[] = "/tmp/karvona-fuzz-XXXXXX";
        work_dir = mkdtemp(pattern);
        // Per-user settings and every file a controller writes stay in
        // work_dir; the controller's own set-up runs before it is loaded.
        const fs::path config_dir = work_dir / "config";
        fs::create_directories(config_dir);
        setenv("XDG_CONFIG_HOME", config_dir.c_str(), 1);
        fs::current_path(work_dir);
        prepare_controller_environment(work_dir, config_dir);
        if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
        plugin = std::make_unique<Plugin>(Plugin::load(KARVONA_FUZZ_PLUGIN, Plugin::Copy::Always));
        // An ordinary course: a large circle of waypoints 20 units apart.
        for (int i = 0; i < kMaxWaypoints; ++i) {
            double a = i * 0.05;
            course.push_back({static_cast<float>(400.0 * std::cos(a)), static_cast<float>(400.0 * std::sin(a)),
                              static_cast<float>(a * 57.29577951308232)});
        }
    }

    ~Harness() {
        plugin.reset();
        std::error_code ec;
        fs::current_path(fs::temp_directory_path(), ec);
        fs::remove_all(work_dir, ec);
    }
};

Harness& harness() {
    static Harness instance;
    return instance;
}

float any_float(FuzzedDataProvider& in, float ordinary) {
    switch (in.ConsumeIntegralInRange<int>(0, 9)) {
        case 0:
            return std::numeric_limits<float>::quiet_NaN();
        case 1:
            return std::numeric_limits<float>::infinity();
        case 2:
            return -std::numeric_limits<float>::infinity();
        case 3:
            return 0.0f;
        case 4: {
            float raw;
            std::uint32_t bits = in.ConsumeIntegral<std::uint32_t>();
            std::memcpy(&raw, &bits, sizeof raw);
            return raw;
        }
        case 5:
            return in.ConsumeFloatingPoint<float>();
        default:
            return ordinary + in.ConsumeFloatingPointInRange<float>(-5.0f, 5.0f);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Harness& h = harness();
    const karvona::loader::ControllerApi& api = h.plugin->api();
    FuzzedDataProvider in(data, size);

    api.cleanup();
    api.init();
    TUNING_PARAMETERS tuning{0.0f, 0.0f};
    api.get_tuning_parameters(&tuning);
    if (api.get_description != nullptr) {
        const char* name = api.get_description();
        if (name == nullptr || std::strlen(name) > 1000) std::abort();
    }

    int start = 0;
    int count = in.ConsumeIntegralInRange<int>(1, 300);
    float x = 0.0f, y = -400.0f, heading = 90.0f, t = 0.0f;
    float torque = 0.0f, steer = 0.0f, brakes = 0.0f;

    int steps = 0;
    while (in.remaining_bytes() > 0 && steps < 2000) {
        switch (in.ConsumeIntegralInRange<int>(0, 15)) {
            case 0:
                api.reset();
                continue;
            case 1:
                api.cleanup();
                api.init();
                continue;
            case 2:
                start += 1;
                count -= 1;
                break;  // the ordinary pass of a waypoint
            case 3:
                start = in.ConsumeIntegralInRange<int>(0, kMaxWaypoints / 2);
                break;  // a jump
            case 4:
                count = in.ConsumeIntegralInRange<int>(0, kMaxWaypoints / 2);
                break;  // grow or shrink
            default:
                break;
        }
        ++steps;
        if (count < 0) count = 0;
        float dt = in.ConsumeBool() ? 1.0f / 30.0f : any_float(in, 1.0f / 30.0f);
        t += std::isfinite(dt) ? dt : 0.0f;
        x = in.ConsumeBool() ? x + 0.5f : any_float(in, x);
        y = in.ConsumeBool() ? y + 0.5f : any_float(in, y);
        heading = in.ConsumeBool() ? heading : any_float(in, heading);

        // The window the host guarantees, and not one entry more.
        const std::size_t entries = static_cast<std::size_t>(std::max(count, KARVONA_MIN_READABLE_WAYPOINTS));
        std::unique_ptr<WAYPOINT[]> exact(new WAYPOINT[entries]);
        for (std::size_t i = 0; i < entries; ++i)
            exact[i] = h.course[(static_cast<std::size_t>(start) + i) % h.course.size()];
        if (in.ConsumeBool()) {
            std::size_t i = in.ConsumeIntegralInRange<std::size_t>(0, entries - 1);
            exact[i].x = any_float(in, exact[i].x);
            exact[i].y = any_float(in, exact[i].y);
        }

        VEHICLE_CONTEXT ctx{};
        ctx.x = x;
        ctx.y = y;
        ctx.heading = heading;
        ctx.nWpCount = count;
        ctx.waypoints = exact.get();
        ctx.bIsBlocked = in.ConsumeBool() ? in.ConsumeIntegral<unsigned char>() : 0;
        brakes = 0.0f;
        api.progress(dt, t, &ctx, &torque, &steer, &brakes);
    }
    return 0;
}
