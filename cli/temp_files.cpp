#include "cli/temp_files.h"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace cli {

namespace {

// The temporaries the signal handlers remove: a fixed table of paths, so that the
// handler needs neither locks nor allocation. A slot holds a path from strdup or null.
const int SLOTS = 65536;
std::atomic<char*> Slots[SLOTS];
std::atomic<int> Live{0};

// The signals whose handler removes the temporaries.
const int CLEANUP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};

// Other threads go on while one runs the handler: a temporary created between the
// handler's sweep and the end of the process, or one created before it was entered in
// the table, would stay behind, and a path freed while the handler reads it could name
// another file. So a thread that creates a temporary or frees its entry counts itself in
// Busy, with the cleanup signals blocked in that thread (the handler never waits for
// the thread it interrupted); the handler first sets Dying, then waits until no thread
// is busy, and a thread that finds Dying set creates nothing and frees nothing.
std::atomic<bool> Dying{false};
std::atomic<int> Busy{0};

class TableChange {
  public:
    TableChange() {
        sigset_t block;
        sigemptyset(&block);
        for (int s : CLEANUP_SIGNALS) sigaddset(&block, s);
        pthread_sigmask(SIG_BLOCK, &block, &before_);
        ++Busy;
        allowed_ = !Dying.load();
    }
    ~TableChange() {
        --Busy;
        pthread_sigmask(SIG_SETMASK, &before_, nullptr);
    }
    // False once a handler has begun to remove the temporaries.
    bool allowed() const { return allowed_; }

  private:
    sigset_t before_;
    bool allowed_ = false;
};

// Enters `path` (from malloc) in a free slot; -1 when the table is full.
int take_slot(char* path) {
    for (int i = 0; i < SLOTS; ++i) {
        char* expected = nullptr;
        if (Slots[i].compare_exchange_strong(expected, path)) {
            ++Live;
            return i;
        }
    }
    return -1;
}

void release_slot(int slot) {
    if (slot < 0) return;
    char* path = nullptr;
    {
        // Nothing in here allocates or frees: a handler may have interrupted another
        // thread inside malloc.
        TableChange change;
        if (!change.allowed()) return;  // the handler may be reading the path
        path = Slots[slot].exchange(nullptr);
        if (path != nullptr) --Live;
    }
    free(path);
}

void remove_all_and_die(int signal_number) {
    Dying.store(true);
    while (Busy.load() > 0) {
    }
    for (int i = 0; i < SLOTS; ++i) {
        char* path = Slots[i].load();
        if (path != nullptr) unlink(path);
    }
    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal_number, &action, nullptr);
    raise(signal_number);
}

}  // namespace

std::string folder_of(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string name_of(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string resolved_target(const std::string& path) {
    struct stat s;
    if (lstat(path.c_str(), &s) != 0 || !S_ISLNK(s.st_mode)) return path;
    char real[PATH_MAX];
    if (realpath(path.c_str(), real) == nullptr) return path;
    return real;
}

TempFile::~TempFile() {
    discard();
}

bool TempFile::create(const std::string& target, std::string* error) {
    discard();
    target_ = resolved_target(target);
    // The name starts with a dot and ends in .part, so it is neither shown by ls nor
    // taken for a finished file; it is long enough that no sequence pattern makes it.
    std::string name = name_of(target_);
    if (name.size() > 200) name = name.substr(0, 200);
    std::string pattern = folder_of(target_) + "/." + name + ".XXXXXX.part";
    std::string buffer = pattern;
    char* entry = strdup(pattern.c_str());  // the table's copy of the name, filled in below
    if (entry == nullptr) {
        *error = "out of memory";
        return false;
    }
    int slot = -1, fd = -1, made = 0;
    bool stopping = false;
    {
        // Created and entered in the table as one step as far as the handlers see;
        // nothing in here allocates or frees.
        TableChange change;
        stopping = !change.allowed();
        if (!stopping) {
            fd = mkstemps(&buffer[0], 5);
            made = errno;
            if (fd >= 0) {
                std::memcpy(entry, buffer.c_str(), buffer.size() + 1);
                slot = take_slot(entry);
                if (slot < 0) {
                    ::close(fd);
                    unlink(buffer.c_str());
                }
            }
        }
    }
    if (slot < 0) {
        free(entry);
        if (stopping)
            *error = "the command is stopping";
        else if (fd < 0)
            *error = std::string("cannot create a file in its folder: ") + std::strerror(made);
        else
            *error = "too many files open for writing at once";
        return false;
    }
    fd_ = fd;
    slot_ = slot;
    temp_ = buffer;
    // A new file gets the permissions an ordinary one would (mkstemp makes it 0600);
    // a file that is replaced keeps its own.
    struct stat s;
    mode_t mode = 0666;
    if (stat(target_.c_str(), &s) == 0 && S_ISREG(s.st_mode)) {
        mode = s.st_mode & 07777;
    } else {
        mode_t mask = umask(0);
        umask(mask);
        mode &= ~mask;
    }
    fchmod(fd_, mode);
    return true;
}

bool write_all(int fd, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = ENOSPC;
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool TempFile::write(const void* data, size_t size, std::string* error) {
    if (write_all(fd_, data, size)) return true;
    *error = std::string("cannot write: ") + std::strerror(errno);
    return false;
}

bool TempFile::close(std::string* error) {
    if (fd_ < 0) return true;
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) {
        *error = std::string("cannot close: ") + std::strerror(errno);
        return false;
    }
    return true;
}

bool TempFile::commit(std::string* error) {
    if (temp_.empty()) {
        *error = "nothing was written";
        return false;
    }
    if (!close(error)) return false;
    if (rename(temp_.c_str(), target_.c_str()) != 0) {
        *error = std::string("cannot rename the finished file into place: ") + std::strerror(errno);
        return false;
    }
    release_slot(slot_);
    slot_ = -1;
    temp_.clear();
    return true;
}

void TempFile::discard() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temp_.empty()) unlink(temp_.c_str());
    temp_.clear();
    release_slot(slot_);
    slot_ = -1;
}

void install_cleanup_on_signals() {
    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    action.sa_handler = remove_all_and_die;
    sigemptyset(&action.sa_mask);
    // SIGPIPE too: standard output closed by the reader while a contact sheet waits.
    for (int s : CLEANUP_SIGNALS) sigaddset(&action.sa_mask, s);
    for (int s : CLEANUP_SIGNALS) sigaction(s, &action, nullptr);
}

int live_temp_files() {
    return Live.load();
}

}  // namespace cli
