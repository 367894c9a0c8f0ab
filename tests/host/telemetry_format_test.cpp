// Telemetry rows: the same bytes printf wrote them with, for every value.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "karvona/host/telemetry_format.h"

namespace karvona::test {
namespace {

using host::telemetry_row_text;
using host::TelemetryRow;

// The row as the host always printed it.
std::string printf_row(const TelemetryRow& r) {
    std::vector<char> text(8192);
    const int n =
        std::snprintf(text.data(), text.size(), "%.6f,%.4f,%.4f,%.3f,%.4f,%.4f,%.4f,%.4f,%d,%d,%d,%.3f,%.3f,%.3f\n",
                      r.t, r.x, r.y, r.heading, r.speed, r.torque, r.steer, r.brakes, r.blocked, r.waypoint,
                      r.wall_contact ? 1 : 0, r.slip, r.distance, r.impact);
    return std::string(text.data(), static_cast<std::size_t>(n));
}

TelemetryRow row(double t, double x, double y, double heading, double speed, double torque, double steer, double brakes,
                 int blocked, int waypoint, bool wall_contact, double slip, double distance, double impact) {
    TelemetryRow r;
    r.t = t;
    r.x = x;
    r.y = y;
    r.heading = heading;
    r.speed = speed;
    r.torque = torque;
    r.steer = steer;
    r.brakes = brakes;
    r.blocked = blocked;
    r.waypoint = waypoint;
    r.wall_contact = wall_contact;
    r.slip = slip;
    r.distance = distance;
    r.impact = impact;
    return r;
}

// Every column gets the value, so each precision (6, 4 and 3 decimals) sees it.
TelemetryRow row_of(double v, int i = 0) { return row(v, v, -v, v, v, v, -v, v, i % 2, i, i % 3 == 0, -v, v, -v); }

TEST(TelemetryFormat, RowsAreWhatPrintfPrints) {
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<double> edges = {
        0.0, -0.0, 1.0, -1.0,
        // Exact binary ties at 3, 4 and 6 decimals: printf rounds them to even.
        0.0625, 0.1875, 0.03125, 0.15625, 2.03125, 0.0078125, 0.0234375, 1.0000005, 0.00005, 0.00015, 0.0005,
        // Negative values that round to zero keep their sign.
        -0.00001, -0.0000499, -0.0004, -1e-300, -5e-324,
        // Large, small and the extremes.
        1e20, -1e20, 123456789012.34567, 9007199254740993.0, 1.7976931348623157e308, -1.7976931348623157e308, 5e-324,
        2.2250738585072014e-308, 0.1, 0.7, 99.99995, 999.9995,
        // Not numbers: printf's own spelling.
        inf, -inf, std::nan(""), -std::nan("")};
    int i = 0;
    for (double v : edges) {
        EXPECT_EQ(telemetry_row_text(row_of(v, i)), printf_row(row_of(v, i))) << v;
        ++i;
    }
    for (int blocked : {0, 1, 255}) {
        TelemetryRow r = row_of(3.5, 7);
        r.blocked = blocked;
        r.waypoint = blocked * 1000003;
        EXPECT_EQ(telemetry_row_text(r), printf_row(r));
    }
    std::mt19937_64 rng(9);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    std::uniform_int_distribution<int> exponent(-12, 25);
    for (int k = 0; k < 100000; ++k) {
        const TelemetryRow r = row(std::abs(unit(rng)) * 1e4, unit(rng) * std::pow(10.0, exponent(rng)),
                                   unit(rng) * 500.0, unit(rng) * 360.0, std::abs(unit(rng)) * 100.0,
                                   std::round(unit(rng) * 1e5) / 1e5,  // near the 4-decimal ties
                                   unit(rng), std::abs(unit(rng)) * 1e-4, k % 2, k, k % 5 == 0,
                                   std::round(unit(rng) * 1e4) / 1e4,  // near the 3-decimal ties
                                   std::abs(unit(rng)) * std::pow(10.0, exponent(rng)),
                                   std::round(std::abs(unit(rng)) * 1e5) / 1e2);  // impacts near their ties
        ASSERT_EQ(telemetry_row_text(r), printf_row(r)) << k;
    }
}

TEST(TelemetryFormat, TheHeaderNamesTheColumnsInOrder) {
    EXPECT_STREQ(host::telemetry_header(),
                 "t,x,y,heading,speed,torque,steer,brakes,blocked,waypoint,wall_contact,slip,distance,impact\n");
}

}  // namespace
}  // namespace karvona::test
