// drassel's lookup tables: constant data, in double precision.
//
// Every search takes the first row whose key is strictly greater than the
// value searched for; when no key is greater (also for a value that compares
// with nothing, such as not-a-number) the "otherwise" entry applies.
#pragma once

namespace drassel {

// Drive factor f and brake factor g.
struct DriveBrake {
    double drive;
    double brake;
};

constexpr int kRowKeys = 4;  // rows with a key; a fifth row takes the rest

struct Block {
    double key;                     // the block applies below this band key
    double rowKeys[kRowKeys];       // the row applies below this key
    DriveBrake rows[kRowKeys + 1];  // last: otherwise
};

// Aligned regime: block by |nextTurn|, row by the next leg's squared length.
constexpr Block kAlignedTable[] = {
    {10, {500, 700, 1500, 3000}, {{0.8, 0.0}, {1.0, 0.0}, {1.0, 0.0}, {1.0, 0.0}, {1.0, 0.0}}},
    {20, {600, 800, 1800, 3200}, {{0.7, 0.0}, {0.9, 0.0}, {1.0, 0.0}, {1.0, 0.0}, {1.0, 0.0}}},
    {30, {700, 900, 2000, 3500}, {{0.5, 0.1}, {0.6, 0.1}, {0.8, 0.1}, {0.9, 0.1}, {0.9, 0.1}}},
    {40, {800, 1100, 2500, 4000}, {{0.2, 0.2}, {0.4, 0.2}, {0.6, 0.1}, {0.8, 0.1}, {0.9, 0.2}}},
    {50, {850, 1500, 3000, 4500}, {{0.0, 0.4}, {0.2, 0.4}, {0.4, 0.3}, {0.6, 0.3}, {0.8, 0.2}}},
};
constexpr DriveBrake kAlignedOtherwise = {0.0, 0.6};

// Misaligned regime: block by the speed measure, row by the squared distance.
constexpr Block kMisalignedTable[] = {
    {4, {500, 700, 1500, 3000}, {{0.5, 0.0}, {0.7, 0.0}, {1.0, 0.0}, {1.0, 0.0}, {1.0, 0.0}}},
    {8, {600, 800, 1800, 3200}, {{0.3, 0.2}, {0.6, 0.1}, {1.0, 0.0}, {1.0, 0.0}, {1.0, 0.0}}},
    {10, {700, 900, 2000, 3500}, {{0.3, 0.3}, {0.5, 0.2}, {0.8, 0.1}, {0.9, 0.1}, {0.9, 0.1}}},
    {14, {800, 1100, 2500, 4000}, {{0.2, 0.3}, {0.4, 0.3}, {0.5, 0.1}, {0.7, 0.1}, {0.9, 0.2}}},
    {18, {850, 1500, 3000, 4500}, {{0.2, 0.4}, {0.2, 0.4}, {0.4, 0.3}, {0.6, 0.3}, {0.8, 0.2}}},
    {24, {950, 1800, 3500, 5000}, {{0.0, 0.4}, {0.1, 0.5}, {0.2, 0.5}, {0.4, 0.5}, {0.6, 0.3}}},
};
constexpr DriveBrake kMisalignedOtherwise = {0.0, 1.0};

// Shift factor h by key.
struct Factor {
    double key;
    double shift;
};

// Aligned regime: h by the speed measure.
constexpr Factor kSpeedFactors[] = {{4, 1.0}, {8, 1.0}, {10, 1.0}, {14, 1.0}, {18, 0.4}, {24, -0.6}};
constexpr double kSpeedFactorOtherwise = -1.0;

// Misaligned regime: h by |relBearing| (always 10 or more there).
constexpr Factor kHeadingFactors[] = {{15, 1.0}, {30, 0.7}, {45, 0.0}, {60, -0.5}, {75, -0.7}, {90, -0.8}};
constexpr double kHeadingFactorOtherwise = -1.0;

template <int Blocks>
DriveBrake lookUp(const Block (&table)[Blocks], const DriveBrake& otherwise, double blockValue, double rowValue) {
    for (const Block& block : table) {
        if (!(block.key > blockValue)) continue;
        for (int row = 0; row < kRowKeys; ++row)
            if (block.rowKeys[row] > rowValue) return block.rows[row];
        return block.rows[kRowKeys];
    }
    return otherwise;
}

template <int Rows>
double lookUp(const Factor (&table)[Rows], double otherwise, double value) {
    for (const Factor& factor : table)
        if (factor.key > value) return factor.shift;
    return otherwise;
}

}  // namespace drassel
