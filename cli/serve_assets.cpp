/*
 * Finds an embedded file by a linear search for its exact, case-sensitive name.
 */
#include "cli/serve_assets.h"

namespace cli {

const EmbeddedFile* find_embedded_file(const std::string& name) {
    for (int i = 0; i < EMBEDDED_FILE_COUNT; ++i)
        if (name == EMBEDDED_FILES[i].name) return &EMBEDDED_FILES[i];
    return nullptr;
}

}  // namespace cli
