#include "cli/frame_loader.h"

#include "host/color.h"

#include <memory>
#include <vector>

namespace cli {

host::FrameLoader frame_loader(FrameReader* reader, const std::string& what, KeepFrame keep) {
    auto rgb = std::make_shared<std::vector<PIXEL>>(static_cast<size_t>(reader->w()) * reader->h());
    return [reader, rgb, what, keep](int index, PIXEL_YC* dst, int stride, std::string* error) {
        std::string why;
        if (!reader->read(index, rgb->data(), &why)) {
            *error = what + ": " + why;
            return false;
        }
        if (keep) keep(index, *rgb);
        for (int y = 0; y < reader->h(); ++y)
            host::rgb_to_yc_row(dst + static_cast<size_t>(y) * stride,
                                rgb->data() + static_cast<size_t>(y) * reader->w(), reader->w());
        return true;
    };
}

}  // namespace cli
