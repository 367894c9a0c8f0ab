/*
 * Checks that formatted pieces appended to a LineBuffer join into one terminated row, and that a
 * row too long for its capacity is shortened yet still ends in a newline.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "karvona/samples/line_buffer.h"

using karvona::samples::LineBuffer;

TEST(LineBuffer, PiecesContinueWhereThePreviousEnded) {
    LineBuffer row(1024);
    row.append("%d\t%.5f\t", 0, 1.5);
    row.append("%s\t%.5f\n", "", -1.0);
    EXPECT_EQ(std::string(row.data(), row.size()), "0\t1.50000\t\t-1.00000\n");
    EXPECT_FALSE(row.cut());
    row.clear();
    EXPECT_EQ(row.size(), 0u);
    EXPECT_STREQ(row.data(), "");
}

TEST(LineBuffer, RowThatDoesNotFitIsCutAndStillEndsTheLine) {
    struct Case {
        std::size_t capacity;
        std::size_t first_piece;  // length of an earlier piece that fits
        std::size_t second_piece;
    };
    // The terminator takes one byte, so a capacity of 16 holds 15 characters: 10 + 6 letters and
    // the newline make 17.
    for (const Case& c : {Case{16, 0, 40}, Case{16, 10, 6}, Case{16, 15, 1}, Case{1024, 1000, 300}}) {
        SCOPED_TRACE(testing::Message() << c.capacity << " " << c.first_piece << "+" << c.second_piece);
        LineBuffer row(c.capacity);
        const std::string first(c.first_piece, 'a');
        const std::string second(c.second_piece, 'b');
        if (!first.empty()) row.append("%s", first.c_str());
        row.append("%s\n", second.c_str());
        row.append("%s", "ignored once cut");
        ASSERT_TRUE(row.cut());
        // Stops the test on a mismatch, since size() - 1 below would wrap around for an empty row.
        ASSERT_EQ(row.size(), c.capacity - 1);
        EXPECT_EQ(std::strlen(row.data()), row.size());
        EXPECT_EQ(row.data()[row.size() - 1], '\n');
        const std::string text(row.data(), row.size());
        // A first piece of 15 fits in 16, but the newline then takes its last place, so only 14
        // letters are compared.
        EXPECT_EQ(text.substr(0, std::min(first.size(), text.size() - 1)),
                  first.substr(0, std::min(first.size(), text.size() - 1)));
        EXPECT_EQ(text.find("ignored"), std::string::npos);
    }
}

TEST(LineBuffer, RowOfExactlyCapacityMinusOneFits) {
    LineBuffer row(8);
    // Seven characters and the terminator fill all 8 bytes.
    row.append("%s", "abcdef\n");
    EXPECT_FALSE(row.cut());
    EXPECT_EQ(std::string(row.data(), row.size()), "abcdef\n");
}
