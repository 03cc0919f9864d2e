#include "engine/compositing.h"

#include "shell/work_buffers.h"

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
    // Per class of cell: the colour written, or null to keep the host's pixel.
    const PIXEL_YC* subject_colour = nullptr;
    const PIXEL_YC* background_colour = &mask_yc1;
    if (mask_type == 2) {
        subject_colour = &mask_yc1;
        background_colour = nullptr;
    } else if (mask_type == 3) {
        subject_colour = &mask_yc2;
    }
    for (int y = 0; y < h; ++y) {
        const unsigned char* mask = KeyMask + y * MASK_STRIDE;
        PIXEL_YC* row = fpip->ycp_edit + static_cast<ptrdiff_t>(y) * fpip->max_w;
        for (int x = 0; x < w; ++x) {
            const PIXEL_YC* colour = mask[x] < KEY_BACKGROUND ? subject_colour : background_colour;
            if (colour != nullptr) row[x] = *colour;
        }
    }
}
