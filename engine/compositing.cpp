#include "engine/compositing.h"

#include "shell/work_buffers.h"

#include <cstddef>

PIXEL_YC make_mask_colour(FILTER* fp, int index) {
    PIXEL rgb;
    rgb.b = (index & 1) ? 255 : 0;
    rgb.r = (index & 2) ? 255 : 0;
    rgb.g = (index & 4) ? 255 : 0;
    PIXEL_YC yc = {0, 0, 0};
    fp->exfunc->rgb2yc(&yc, &rgb, 1);
    return yc;
}

void compose_output(FILTER_PROC_INFO* fpip, int w, int h, int mask_type, PIXEL_YC mask_yc1,
                    PIXEL_YC mask_yc2) {
    // Which classes are painted, and with what; one plain loop per case.
    const bool paint_subject = mask_type == 2 || mask_type == 3;
    const bool paint_background = mask_type != 2;
    const PIXEL_YC subject_colour = mask_type == 3 ? mask_yc2 : mask_yc1;
    for (int y = 0; y < h; ++y) {
        const unsigned char* mask = KeyMask + static_cast<ptrdiff_t>(y) * MASK_STRIDE;
        PIXEL_YC* row = fpip->ycp_edit + static_cast<ptrdiff_t>(y) * fpip->max_w;
        if (paint_subject && paint_background) {
            for (int x = 0; x < w; ++x)
                row[x] = mask[x] < KEY_BACKGROUND ? subject_colour : mask_yc1;
        } else if (paint_background) {
            for (int x = 0; x < w; ++x)
                if (mask[x] >= KEY_BACKGROUND) row[x] = mask_yc1;
        } else {
            for (int x = 0; x < w; ++x)
                if (mask[x] < KEY_BACKGROUND) row[x] = subject_colour;
        }
    }
}
