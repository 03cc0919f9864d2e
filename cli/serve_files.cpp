/*
 * Decides whether a target may be written and then writes the rendered frames to it.
 * add_named_file() collects resolved folders and protected files, and check() compares a target
 * with both lists, so the files must be added before the first check. write_keyed_output()
 * consults no rules itself: its caller has to pass a target that check() accepted.
 */
#include "cli/serve_files.h"

#include "cli/temp_files.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

namespace cli {

namespace {

std::string real_path(const std::string& path) {
    char resolved[PATH_MAX];
    // realpath() fails for a path that does not exist, so an empty result also means "no such
    // file".
    return realpath(path.c_str(), resolved) != nullptr ? resolved : "";
}

bool inside(const std::string& folder, const std::string& parent) {
    if (folder == parent) return true;
    // The closing slash keeps /data/ann2 from counting as inside /data/ann; the root already ends
    // in one.
    const std::string prefix = parent == "/" ? "/" : parent + "/";
    return folder.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

std::string absolute_path(const std::string& path) {
    if (path.empty()) return "";
    // Only the folder is resolved, because the file itself may not exist yet.
    std::string folder = real_path(folder_of(path));
    std::string name = name_of(path);
    if (folder.empty() || name.empty() || name == "." || name == "..") return "";
    return folder == "/" ? "/" + name : folder + "/" + name;
}

bool file_exists(const std::string& path) {
    struct stat s;
    return stat(path.c_str(), &s) == 0;
}

void WriteRules::add_named_file(const std::string& path, bool protect) {
    std::string folder = real_path(folder_of(path));
    // The folder counts even when the file is still to be created, as an output usually is.
    if (!folder.empty()) folders_.push_back(folder);
    std::string file = real_path(path);
    if (protect && !file.empty()) inputs_.push_back(file);
}

bool WriteRules::check(const std::string& path, std::string* absolute, std::string* why) const {
    std::string a = absolute_path(path);
    if (a.empty()) {
        *why = "its folder does not exist";
        return false;
    }
    bool allowed = false;
    for (const std::string& f : folders_) allowed = allowed || inside(folder_of(a), f);
    if (!allowed) {
        std::string list;
        for (const std::string& f : folders_) list += (list.empty() ? "" : ", ") + f;
        *why = "the server writes only into the folders named on its command line (" + list + ")";
        return false;
    }
    // Resolving the target again follows a link in its last component, so a link to an input is
    // refused like the input itself. For a new file this is empty and matches nothing.
    std::string existing = real_path(a);
    for (const std::string& input : inputs_)
        if (!existing.empty() && existing == input) {
            *why = "it is one of the files the server was started with";
            return false;
        }
    struct stat s;
    if (stat(a.c_str(), &s) == 0 && !S_ISREG(s.st_mode)) {
        *why = "it is not a plain file";
        return false;
    }
    if (a.size() > 259) {
        *why = "the path is longer than the filter's 259 characters";
        return false;
    }
    *absolute = a;
    return true;
}

bool write_keyed_output(const RenderRequest& r,
                        const std::function<const PIXEL*(int n, std::string* why)>& frame,
                        const std::function<bool(int done)>& progress, std::string* why) {
    // The command's own writer: a temporary beside the target, renamed over it by
    // finish(), removed when the writer goes without finishing.
    std::unique_ptr<FrameWriter> writer = create_writer(r.target, r.w, r.h, r.rate, why);
    if (!writer) return false;
    for (int n = r.first; n <= r.last; ++n) {
        const PIXEL* pixels = frame(n, why);
        if (pixels == nullptr) return false;
        OutputFrame out;
        out.number = n;
        out.rgb = pixels;
        if (!writer->write_frame(out, why)) return false;
        // The count passed is one-based: with first = 10, frame 10 reports 1. A cancel after the
        // last frame still leaves the target alone, since finish() has not run.
        if (!progress(n - r.first + 1)) {
            *why = "cancelled";
            return false;
        }
    }
    return writer->finish(why);
}

}  // namespace cli
