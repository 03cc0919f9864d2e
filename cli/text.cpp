/*
 * Converts CP932 bytes to UTF-8, putting '?' for each byte it has to skip, and quotes strings as
 * JSON literals, leaving non-ASCII bytes as they are.
 */
#include "cli/text.h"

#include <cstdio>

#include <iconv.h>

#include <vector>

namespace cli {

std::string utf8_from_cp932(const std::string& text) {
    iconv_t cd = iconv_open("UTF-8", "CP932");
    if (cd == reinterpret_cast<iconv_t>(-1)) return text;
    std::string out;
    // One input byte becomes at most three in UTF-8 (half-width katakana), so the output never
    // runs out of room and a failure below means bad input.
    std::vector<char> buffer(text.size() * 4 + 16);
    char* in = const_cast<char*>(text.data());
    size_t in_left = text.size();
    while (in_left > 0) {
        char* o = buffer.data();
        size_t o_left = buffer.size();
        size_t r = iconv(cd, &in, &in_left, &o, &o_left);
        out.append(buffer.data(), buffer.size() - o_left);
        if (r == static_cast<size_t>(-1) && in_left > 0) {
            // An invalid or incomplete sequence: show it as '?' and go on.
            out += '?';
            ++in;
            --in_left;
        }
    }
    iconv_close(cd);
    return out;
}

std::string json_string(const std::string& s) {
    std::string out = "\"";
    // Unsigned, since bytes from 0x80 up would be negative as signed char and be escaped as
    // control characters.
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof(esc), "\\u%04x", c);
            out += esc;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

}  // namespace cli
