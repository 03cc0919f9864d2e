/*
 * Redraws one status line in place as frames complete. update() decides whether a redraw is due
 * and passes the elapsed time to line(), which builds the text from its arguments alone. finish()
 * moves past the line once one has been drawn.
 */
#include "cli/progress.h"

#include <cstdio>

namespace cli {

namespace {

std::string clock_text(double seconds) {
    // Rounding comes before the split into fields, so 59.6 seconds becomes 60 and prints as 1:00,
    // never 0:60.
    long s = static_cast<long>(seconds + 0.5);
    char text[32];
    if (s >= 3600)
        std::snprintf(text, sizeof(text), "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(text, sizeof(text), "%ld:%02ld", s / 60, s % 60);
    return text;
}

}  // namespace

Progress::Progress(std::ostream& out, int total, bool enabled)
    : out_(out), total_(total), enabled_(enabled) {
    start_ = last_ = std::chrono::steady_clock::now();
}

std::string Progress::line(int done, int total, double seconds, int width) {
    int filled = total > 0 ? static_cast<int>(static_cast<long long>(width) * done / total) : 0;
    std::string bar = "[" + std::string(filled, '#') + std::string(width - filled, '.') + "]";
    double fps = seconds > 0 ? done / seconds : 0;
    char text[160];
    std::snprintf(text, sizeof(text), " %d/%d %s  %.1f fps", done, total,
                  total == 1 ? "frame" : "frames", fps);
    // With 25 of 100 done after 5 seconds, fps is 5 and the remaining 75 frames give 0:15.
    std::string left = done > 0 && fps > 0 ? clock_text((total - done) / fps) : "?";
    return bar + text + "  " + left + " left";
}

void Progress::update(int done) {
    if (!enabled_) return;
    auto now = std::chrono::steady_clock::now();
    // The first draw and the final one (done reaching total_) bypass the 100 ms limit.
    if (drawn_ && done < total_ && now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    double seconds = std::chrono::duration<double>(now - start_).count();
    out_ << "\r" << line(done, total_, seconds, 30) << "\x1b[K" << std::flush;
    drawn_ = true;
}

void Progress::finish() {
    if (enabled_ && drawn_) out_ << "\n" << std::flush;
    drawn_ = false;
}

}  // namespace cli
