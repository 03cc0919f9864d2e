// Byte arithmetic that the compiler keeps in byte lanes (saturating subtraction) when
// it vectorises a loop over bytes.
#pragma once

// |a - b|.
inline unsigned char byte_difference(unsigned char a, unsigned char b) {
    const unsigned char up = static_cast<unsigned char>(a > b ? a - b : 0);
    const unsigned char down = static_cast<unsigned char>(b > a ? b - a : 0);
    return static_cast<unsigned char>(up | down);
}

// 1 if d > t, else 0.
inline unsigned char byte_exceeds(unsigned char d, unsigned char t) {
    const unsigned char excess = static_cast<unsigned char>(d > t ? d - t : 0);
    return excess != 0 ? 1 : 0;
}
