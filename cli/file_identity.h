// Which files a command reads and writes, compared by what they are on disk (device
// and inode, so links and ".." count), and for sequences by every name a pattern can
// produce, so that an output can never land on an input or on another output.
#pragma once

#include <string>
#include <vector>

namespace cli {

struct FileSet {
    std::string label;               // "INPUT 'take.mkv'", for messages
    std::vector<std::string> files;  // inputs: the files read; outputs: the files written
    std::string pattern;             // a sequence pattern, or empty
};

// The name of the first file that both sets touch, or empty when they are apart.
std::string shared_file(const FileSet& a, const FileSet& b);

// The first of `files` that exists (as anything), or empty.
std::string first_existing(const std::vector<std::string>& files);

// Why the folder of `path` cannot take a new file, or empty.
std::string folder_problem(const std::string& path);

}  // namespace cli
