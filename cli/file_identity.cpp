/*
 * Decides whether two sets of files touch by comparing inodes and folder entries rather than path
 * text, and checks whether paths are taken or their folders writable. shared_file turns each path
 * into an Identity, looks a's files up in sets built from b's, and tests each side's files against
 * the other's pattern. An empty string means no clash, no file or no problem.
 */
#include "cli/file_identity.h"

#include "cli/media.h"
#include "cli/temp_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <utility>

namespace cli {

namespace {

typedef std::pair<dev_t, ino_t> Inode;

// False on any stat failure, not just a missing file; *inode is then left as it was.
bool inode_of(const std::string& path, Inode* inode) {
    struct stat s;
    if (stat(path.c_str(), &s) != 0) return false;
    *inode = Inode(s.st_dev, s.st_ino);
    return true;
}

// A file by what it is: its inode if it exists, and its folder's inode with its
// name (for a file not written yet). Links are followed as a write would.
struct Identity {
    bool exists = false;
    Inode inode;
    bool has_folder = false;
    Inode folder;
    std::string name;
};

Identity identity(const std::string& path) {
    Identity id;
    const std::string target = resolved_target(path);
    id.exists = inode_of(target, &id.inode);
    id.has_folder = inode_of(folder_of(target), &id.folder);
    id.name = name_of(target);
    return id;
}

// A name in `pattern`'s folder that the pattern can produce.
bool produced_by(const std::string& pattern, const Identity& file) {
    if (pattern.empty() || !file.has_folder) return false;
    SequencePattern p;
    std::string error;
    if (!p.parse(name_of(pattern), &error)) return false;
    Inode folder;
    return inode_of(folder_of(pattern), &folder) && folder == file.folder && p.produces(file.name);
}

}  // namespace

std::string shared_file(const FileSet& a, const FileSet& b) {
    std::vector<Identity> ids_a, ids_b;
    std::set<Inode> inodes_b;
    std::set<std::pair<Inode, std::string>> names_b;
    for (const std::string& f : b.files) {
        ids_b.push_back(identity(f));
        if (ids_b.back().exists) inodes_b.insert(ids_b.back().inode);
        // Catches two spellings of a file not written yet, which has no inode to compare.
        if (ids_b.back().has_folder) names_b.insert({ids_b.back().folder, ids_b.back().name});
    }
    for (const std::string& f : a.files) {
        Identity id = identity(f);
        if ((id.exists && inodes_b.count(id.inode) != 0) ||
            (id.has_folder && names_b.count({id.folder, id.name}) != 0))
            return f;
        // The pattern may produce names that b.files does not list.
        if (produced_by(b.pattern, id)) return f;
    }
    // The same test the other way round; the name returned is then b's.
    for (size_t i = 0; i < ids_b.size(); ++i)
        if (produced_by(a.pattern, ids_b[i])) return b.files[i];
    return "";
}

std::string first_existing(const std::vector<std::string>& files) {
    for (const std::string& f : files) {
        struct stat s;
        // lstat does not follow links, so a dangling link counts as existing too.
        if (lstat(f.c_str(), &s) == 0) return f;
    }
    return "";
}

std::string folder_problem(const std::string& path) {
    const std::string folder = folder_of(resolved_target(path));
    struct stat s;
    if (stat(folder.c_str(), &s) != 0) return "the folder " + folder + ": " + std::strerror(errno);
    if (!S_ISDIR(s.st_mode)) return folder + " is not a folder";
    // Creating an entry needs both write and search permission on the folder.
    if (access(folder.c_str(), W_OK | X_OK) != 0)
        return "the folder " + folder + " cannot take files: " + std::strerror(errno);
    return "";
}

}  // namespace cli
