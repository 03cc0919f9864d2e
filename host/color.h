// The host's colour conversion between 8-bit RGB and its 12-bit Y/Cb/Cr.
//
// BT.601 full range: Y = 0.299 R + 0.587 G + 0.114 B scaled so that 0..255 maps to
// 0..4096, Cb = (B - Y) / 1.772 and Cr = (R - Y) / 1.402 on the same scale (about
// -2048..2048). Integer arithmetic with rounding to nearest; RGB -> YC -> RGB gives
// back every one of the 2^24 colours exactly.
//
// The row conversions run the fastest kernel this processor has (chosen once); every
// kernel gives the plain one's values bit for bit on every input.
#pragma once

#include "shell/host_interface.h"

namespace host {

PIXEL_YC rgb_to_yc(PIXEL p);
// Values outside the host's range are converted as they are and the result clamped
// to 0..255.
PIXEL yc_to_rgb(PIXEL_YC c);

void rgb_to_yc_row(PIXEL_YC* dst, const PIXEL* src, int n);
void yc_to_rgb_row(PIXEL* dst, const PIXEL_YC* src, int n);

// One implementation of both row conversions.
struct ColorKernel {
    const char* name;  // "plain", "sse2", "avx2"
    void (*to_yc)(PIXEL_YC* dst, const PIXEL* src, int n);
    void (*to_rgb)(PIXEL* dst, const PIXEL_YC* src, int n);
};

// The kernels this build has and this processor runs, the plain reference first and
// the one the row conversions use last; `count` receives their number.
const ColorKernel* color_kernels(int* count);

}  // namespace host
