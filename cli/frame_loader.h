// Frames of a file as the edit's loader wants them: read by the reader as 8-bit pixels
// and converted with the host's own conversion into the edit's buffer.
#pragma once

#include "cli/media.h"
#include "host/edit.h"

#include <string>

namespace cli {

// `what` names the file in messages ("INPUT 'take.mkv'"). The reader must outlive the
// loader.
host::FrameLoader frame_loader(FrameReader* reader, const std::string& what);

}  // namespace cli
