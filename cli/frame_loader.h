// Frames of a file as the edit's loader wants them: the reader's 8-bit pixels converted
// with the host's own conversion into the edit's buffer (FrameReader::read_yc).
#pragma once

#include "cli/media.h"
#include "host/edit.h"

#include <functional>
#include <string>
#include <vector>

namespace cli {

// Frame n as the reader gave it, before the conversion.
using KeepFrame = std::function<void(int n, const std::vector<PIXEL>& rgb)>;

// `what` names the file in messages ("INPUT 'take.mkv'"). The reader must outlive the
// loader. `keep`, when given, sees every frame as read.
host::FrameLoader frame_loader(FrameReader* reader, const std::string& what,
                               KeepFrame keep = nullptr);

}  // namespace cli
