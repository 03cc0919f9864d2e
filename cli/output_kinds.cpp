/*
 * Finds how an output is written by matching an extension or a format name against one constant
 * table. Both lookups lower the case first and return a pointer into that table, so callers never
 * free it, or null when no row matches. The extension list is built from the same rows, so a new
 * row shows up there as well.
 */
#include "cli/output_kinds.h"

#include <cctype>

namespace cli {

namespace {

// 8-bit RGB video goes to FFV1 (lossless) in Matroska, AVI and NUT; H.264 in MP4 and
// QuickTime, VP9 in WebM. With alpha: FFV1 BGRA, ProRes 4444 (mov) and VP9 with alpha.
const OutputKind KINDS[] = {
    {"mkv", false, "matroska", "ffv1", "bgr0", "ffv1", "bgra", false, true,
     "Matroska, FFV1 lossless"},
    {"avi", false, "avi", "ffv1", "bgr0", nullptr, nullptr, false, false, "AVI, FFV1 lossless"},
    {"nut", false, "nut", "ffv1", "bgr0", nullptr, nullptr, false, true, "NUT, FFV1 lossless"},
    {"mp4", false, "mp4", "libx264", "yuv420p", nullptr, nullptr, true, false, "MP4, H.264"},
    {"m4v", false, "mp4", "libx264", "yuv420p", nullptr, nullptr, true, false, "MP4, H.264"},
    {"mov", false, "mov", "libx264", "yuv420p", "prores_ks", "yuva444p10le", true, false,
     "QuickTime, H.264 (ProRes 4444 with --alpha)"},
    {"webm", false, "webm", "libvpx-vp9", "yuv420p", "libvpx-vp9", "yuva420p", true, true,
     "WebM, VP9"},
    {"png", true, nullptr, "png", nullptr, "png", nullptr, false, true, "PNG image"},
    {"tga", true, nullptr, "tga", nullptr, "tga", nullptr, false, true, "TGA image"},
    {"bmp", true, nullptr, "bmp", nullptr, nullptr, nullptr, false, true, "BMP image"},
    {"jpg", true, nullptr, "jpg", nullptr, nullptr, nullptr, false, true, "JPEG image"},
    {"jpeg", true, nullptr, "jpg", nullptr, nullptr, nullptr, false, true, "JPEG image"},
};

}  // namespace

std::string lower_extension(const std::string& path) {
    size_t slash = path.find_last_of('/');
    size_t dot = path.find_last_of('.');
    // A dot before the last slash belongs to a directory: "shots.v2/frame" gives "", which matches
    // no row.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    std::string e = path.substr(dot + 1);
    // tolower is undefined for negative values, which a plain char may hold for non-ASCII bytes.
    for (char& c : e) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return e;
}

const OutputKind* output_kind_by_name(const std::string& name) {
    std::string n = !name.empty() && name[0] == '.' ? name.substr(1) : name;  // ".mkv" too
    for (char& c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The first match wins, so row order matters: "mp4" is also the muxer of the m4v row, but the
    // mp4 row comes first.
    for (const OutputKind& k : KINDS)
        if (n == k.extension || (k.muxer != nullptr && n == k.muxer)) return &k;
    return nullptr;
}

const OutputKind* output_kind_for_path(const std::string& path) {
    std::string e = lower_extension(path);
    for (const OutputKind& k : KINDS)
        if (e == k.extension) return &k;
    return nullptr;
}

std::string output_extensions(bool alpha_only, bool streamable_only) {
    std::string list;
    for (const OutputKind& k : KINDS) {
        // Tests the encoder, since PNG and TGA carry alpha with a null alpha_pixel_format. With
        // both filters on, the list is ".mkv .webm .png .tga".
        if (alpha_only && k.alpha_encoder == nullptr) continue;
        if (streamable_only && !k.streamable) continue;
        list += (list.empty() ? "." : " .") + std::string(k.extension);
    }
    return list;
}

}  // namespace cli
