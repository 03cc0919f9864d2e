// Outputs are never written in place: each goes to a temporary file beside its target
// and is renamed over the target only once it is complete and closed without error.
// Temporaries still open when the command fails, or when SIGINT, SIGTERM, SIGHUP,
// SIGQUIT or SIGPIPE stop it, are removed, so a file the user had is either untouched or replaced whole.
#pragma once

#include <cstdio>
#include <string>

namespace cli {

// The folder of a path ("." for a bare name) and its last part.
std::string folder_of(const std::string& path);
std::string name_of(const std::string& path);

// Where an output really goes: a symbolic link is followed, so that the link stays
// and its target is replaced. A path that does not exist yet is returned unchanged.
std::string resolved_target(const std::string& path);

// Writes all `size` bytes to fd, again after an interrupting signal. False with errno
// set on a failed write (ENOSPC for a write that took nothing).
bool write_all(int fd, const void* data, size_t size);

// A temporary file beside a target, removed by the destructor (and by the signal
// handlers) unless commit() renamed it over the target.
class TempFile {
  public:
    TempFile() = default;
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    // Creates ".NAME.XXXXXX.part" in the target's folder, opened for writing.
    bool create(const std::string& target, std::string* error);
    const std::string& path() const { return temp_; }
    const std::string& target() const { return target_; }
    int fd() const { return fd_; }

    // Writes all of `size` bytes; false with the reason (a full disk, say).
    bool write(const void* data, size_t size, std::string* error);
    // Closes the descriptor, reporting what close says (NFS and quota errors come late).
    bool close(std::string* error);
    // Closes if still open, then renames the temporary over the target.
    bool commit(std::string* error);
    // Removes the temporary (nothing happens if it was committed).
    void discard();

  private:
    std::string target_, temp_;
    int fd_ = -1;
    int slot_ = -1;  // the entry in the list the signal handlers clean up
};

// Removes every temporary still registered and ends the process by the signal, as
// the default action would. Installed by main().
void install_cleanup_on_signals();

// Temporaries currently registered (for tests).
int live_temp_files();

}  // namespace cli
