// The preview's subsampling factor for a filter area and an inset frame.
#include <gtest/gtest.h>

#include "ui/preview.h"

namespace {

// Checks PreviewFactor against a table of rectangle pairs: the larger of the two rounded-up size
// ratios, with 1 as the floor for an empty area or frame.
TEST(PreviewFactor, TheLargerRoundedUpRatioAndNeverZero) {
    struct Case {
        const char* name;
        // Rectangles are listed top, left, bottom, right: {0, 0, 200, 1000} is 1000 wide.
        HostRect filterArea, proxy;
        int16_t factor;
    } cases[] = {
        {"1000 x 200 in 150 x 150: 7 by the width, 2 by the height", {0, 0, 200, 1000}, {0, 0, 150, 150}, 7},
        {"no larger than the frame", {0, 0, 150, 150}, {10, 10, 160, 160}, 1},
        {"a pixel taller", {0, 0, 151, 20}, {0, 0, 150, 150}, 2},
        {"exactly three frames wide", {0, 0, 10, 450}, {0, 0, 150, 150}, 3},
        {"an empty filter area", {5, 5, 5, 5}, {0, 0, 150, 150}, 1},
        {"a frame without room", {0, 0, 100, 100}, {0, 0, 0, 0}, 1},
    };
    for (const Case& c : cases) EXPECT_EQ(PreviewFactor(c.filterArea, c.proxy), c.factor) << c.name;
}

}  // namespace
