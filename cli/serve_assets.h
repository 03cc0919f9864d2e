// The files `mokurina serve` carries inside the program: the page (HTML, CSS,
// JavaScript) and the plug-in's ten pen cursors as the build drew them.
#pragma once

#include <cstddef>
#include <string>

namespace cli {

struct EmbeddedFile {
    const char* name;  // file name without directory: "index.html", "pen3_large.cur"
    const unsigned char* data;
    size_t size;
};

extern const EmbeddedFile EMBEDDED_FILES[];
extern const int EMBEDDED_FILE_COUNT;

// Null when the program carries no file of that name.
const EmbeddedFile* find_embedded_file(const std::string& name);

}  // namespace cli
