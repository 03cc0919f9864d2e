// Scores keys against exact subject masks for the quality benchmark (bench/quality).
//
//   mokurina_quality_score TRUTH MATTE
//       compares a matte (white subject) with the truth, frame by frame
//   mokurina_quality_score --peer THRESHOLD TRUTH TAKE CLEAN
//       scores the plain peer: subject where the largest channel difference between
//       take and clean take exceeds THRESHOLD, then a 3 x 3 opening and closing
//
// Prints "tp fp fn" (pixel counts over all frames of TRUTH).
#include "cli/advisor.h"
#include "cli/media.h"
#include "cli/options.h"

extern "C" {
#include <libavutil/log.h>
}

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

struct Reader {
    std::unique_ptr<cli::FrameReader> r;
    std::vector<PIXEL> px;
    bool open(const std::string& path) {
        std::string error;
        r = cli::open_frames(path, &error);
        if (!r) std::fprintf(stderr, "quality_score: %s: %s\n", path.c_str(), error.c_str());
        return r != nullptr;
    }
    bool read(int n) {
        std::string error;
        px.resize(static_cast<size_t>(r->w()) * r->h());
        if (r->read(r->still() ? 0 : n, px.data(), &error)) return true;
        std::fprintf(stderr, "quality_score: frame %d: %s\n", n, error.c_str());
        return false;
    }
};

std::vector<uint8_t> peer_key(const std::vector<PIXEL>& a, const std::vector<PIXEL>& b, int w,
                              int h, int threshold) {
    std::vector<uint8_t> m(a.size());
    for (size_t i = 0; i < m.size(); ++i) {
        int d = std::max(std::abs(a[i].b - b[i].b),
                         std::max(std::abs(a[i].g - b[i].g), std::abs(a[i].r - b[i].r)));
        m[i] = d > threshold;
    }
    m = cli::box_morph(cli::box_morph(m, w, h, 1, true), w, h, 1, false);     // open
    return cli::box_morph(cli::box_morph(m, w, h, 1, false), w, h, 1, true);  // close
}

}  // namespace

int main(int argc, char** argv) {
    av_log_set_level(AV_LOG_ERROR);
    std::vector<std::string> args(argv + 1, argv + argc);
    int threshold = -1;
    if (args.size() == 5 && args[0] == "--peer" && cli::parse_int(args[1], &threshold) &&
        threshold >= 0) {
        args.erase(args.begin(), args.begin() + 2);
    } else if (args.size() != 2) {
        std::fprintf(stderr,
                     "usage: mokurina_quality_score TRUTH MATTE\n"
                     "       mokurina_quality_score --peer THRESHOLD TRUTH TAKE CLEAN\n");
        return 2;
    }
    std::vector<Reader> in(args.size());
    for (size_t i = 0; i < args.size(); ++i)
        if (!in[i].open(args[i])) return 1;
    const int w = in[0].r->w(), h = in[0].r->h();
    for (size_t i = 1; i < in.size(); ++i)
        if (in[i].r->w() != w || in[i].r->h() != h ||
            (!in[i].r->still() && in[i].r->frame_count() < in[0].r->frame_count())) {
            std::fprintf(stderr, "quality_score: %s does not match the truth's frames\n",
                         args[i].c_str());
            return 1;
        }
    long long tp = 0, fp = 0, fn = 0;
    for (int n = 0; n < in[0].r->frame_count(); ++n) {
        for (Reader& r : in)
            if (!r.read(n)) return 1;
        std::vector<uint8_t> key;
        if (threshold >= 0) key = peer_key(in[1].px, in[2].px, w, h, threshold);
        for (size_t i = 0; i < in[0].px.size(); ++i) {
            bool truth = in[0].px[i].g >= 128;
            bool keyed = threshold >= 0 ? key[i] != 0 : in[1].px[i].g >= 128;
            tp += truth && keyed;
            fp += !truth && keyed;
            fn += truth && !keyed;
        }
    }
    std::printf("%lld %lld %lld\n", tp, fp, fn);
    return 0;
}
