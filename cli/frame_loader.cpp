#include "cli/frame_loader.h"

#include <memory>
#include <vector>

namespace cli {

host::FrameLoader frame_loader(FrameReader* reader, const std::string& what, KeepFrame keep) {
    // The pictures as read are kept only when asked for: otherwise the reader gives the
    // host's YC straight away.
    std::shared_ptr<std::vector<PIXEL>> rgb;
    if (keep)
        rgb = std::make_shared<std::vector<PIXEL>>(static_cast<size_t>(reader->w()) * reader->h());
    return [reader, rgb, what, keep](int index, PIXEL_YC* dst, int stride, std::string* error) {
        std::string why;
        const bool ok = rgb ? reader->read(index, rgb->data(), &why)
                            : reader->read_yc(index, dst, stride, &why);
        if (!ok) {
            *error = what + ": " + why;
            return false;
        }
        if (rgb) {
            keep(index, *rgb);
            pixels_to_yc(rgb->data(), reader->w(), reader->h(), dst, stride);
        }
        return true;
    };
}

}  // namespace cli
