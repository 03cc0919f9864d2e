// Frame sizes outside 1..2048 reach no stage of edge completion, the large-grain passes
// or contour rounding: the planes stay as they are.
#include "engine/contour_rounding.h"
#include "engine/edge_completion.h"
#include "engine/pipeline.h"
#include "engine/region_fill.h"
#include "tests/mask_stages/masks.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace {

class FrameSizesTest : public PlanesTest {};

TEST_F(FrameSizesTest, SizesOutsideThePlanesChangeNothing) {
    // Every pair breaks the range on at least one side, and {2049, 10} or {10, 2049} leaves the
    // other side valid, so both sides have to be tested.
    const int sizes[][2] = {{0, 5},     {5, 0},       {-3, 10},     {10, -3},     {2049, 10},
                            {10, 2049}, {INT_MAX, 1}, {1, INT_MAX}, {INT_MIN, 7}, {4096, 4096}};
    const Picture key = make_pattern(Pattern::blobs, MAX_FRAME_W, MAX_FRAME_H, 0, 2, 3);
    const Picture edges = make_pattern(Pattern::random_sparse, MAX_FRAME_W, MAX_FRAME_H, 1, 0, 4);
    load_plane(KeyMask, key);
    load_plane(EdgePlanes[EDGE_INNER], edges);
    // A zero WorkMask leaves the seed of the fills below free, so an unwanted fill would leave
    // marks that the last comparison sees.
    load_plane(WorkMask, Picture(MAX_FRAME_W, MAX_FRAME_H, 0));
    for (const auto& size : sizes) {
        SCOPED_TRACE(std::to_string(size[0]) + "x" + std::to_string(size[1]));
        const int w = size[0], h = size[1];
        complete_edges(w, h, 2);
        fill_background_grains(w, h, 21000);
        erase_subject_grains(w, h, 21000);
        close_thin_gaps(w, h);
        round_contours(w, h, 5);
        // For a size such as 2049 x 10 the seed (0, 0) lies inside the frame, so only the size can
        // turn the call away.
        mark_region(0, 0, w, h, KEY_BACKGROUND);
        region_fill(0, 0, w, h, HAND_FILL_LIMIT, KEY_BACKGROUND);
        EXPECT_EQ(trace_contour(ContourStore, CONTOUR_CAPACITY, 0, 0, w, h, KEY_SUBJECT), 1);
        // The planes are loaded once for all sizes, so a difference ends the test here, before
        // later sizes run on changed cells.
        ASSERT_EQ(read_plane(KeyMask, MAX_FRAME_W, MAX_FRAME_H), key);
        ASSERT_EQ(read_plane(EdgePlanes[EDGE_INNER], MAX_FRAME_W, MAX_FRAME_H), edges);
        ASSERT_EQ(read_plane(WorkMask, MAX_FRAME_W, MAX_FRAME_H),
                  Picture(MAX_FRAME_W, MAX_FRAME_H, 0));
    }
}

}  // namespace
