#include "cli/temp_files.h"

#include <fcntl.h>
#include <limits.h>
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

int take_slot(const std::string& path) {
    char* copy = strdup(path.c_str());
    if (copy == nullptr) return -1;
    for (int i = 0; i < SLOTS; ++i) {
        char* expected = nullptr;
        if (Slots[i].compare_exchange_strong(expected, copy)) {
            ++Live;
            return i;
        }
    }
    free(copy);
    return -1;
}

void release_slot(int slot) {
    if (slot < 0) return;
    char* path = Slots[slot].exchange(nullptr);
    if (path != nullptr) --Live;
    free(path);
}

void remove_all_and_die(int signal_number) {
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
    fd_ = mkstemps(&buffer[0], 5);
    if (fd_ < 0) {
        *error = std::string("cannot create a file in its folder: ") + std::strerror(errno);
        return false;
    }
    temp_ = buffer;
    slot_ = take_slot(temp_);
    if (slot_ < 0) {
        ::close(fd_);
        fd_ = -1;
        unlink(temp_.c_str());
        temp_.clear();
        *error = "too many files open for writing at once";
        return false;
    }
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
    const int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};
    for (int s : signals) sigaddset(&action.sa_mask, s);
    for (int s : signals) sigaction(s, &action, nullptr);
}

int live_temp_files() {
    return Live.load();
}

}  // namespace cli
