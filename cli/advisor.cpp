#include "cli/advisor.h"

#include "cli/text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace cli {

namespace {

const int DIFF_LEVELS = 256;

inline int channel(const PIXEL& p, int c) {
    return c == 0 ? p.b : (c == 1 ? p.g : p.r);
}

inline int max_diff(const PIXEL& a, const PIXEL& b) {
    int db = std::abs(a.b - b.b), dg = std::abs(a.g - b.g), dr = std::abs(a.r - b.r);
    return std::max(db, std::max(dg, dr));
}

// The smallest value v with at least `share` of the histogram's count at or below it.
int quantile(const std::vector<int64_t>& hist, double share) {
    int64_t total = 0;
    for (int64_t n : hist) total += n;
    if (total == 0) return 0;
    const double need = share * static_cast<double>(total);
    int64_t run = 0;
    for (size_t v = 0; v < hist.size(); ++v) {
        run += hist[v];
        if (static_cast<double>(run) >= need) return static_cast<int>(v);
    }
    return static_cast<int>(hist.size()) - 1;
}

double share_at_or_below(const std::vector<int64_t>& hist, int v) {
    int64_t total = 0, below = 0;
    for (size_t i = 0; i < hist.size(); ++i) {
        total += hist[i];
        if (static_cast<int>(i) <= v) below += hist[i];
    }
    return total == 0 ? 0 : static_cast<double>(below) / static_cast<double>(total);
}

}  // namespace

std::vector<uint8_t> box_morph(const std::vector<uint8_t>& in, int w, int h, int r, bool erode) {
    std::vector<uint8_t> tmp(in.size()), out(in.size());
    const int need = erode ? 2 * r + 1 : 1;
    for (int y = 0; y < h; ++y) {
        const uint8_t* s = &in[static_cast<size_t>(y) * w];
        uint8_t* d = &tmp[static_cast<size_t>(y) * w];
        int count = 0;
        for (int x = -r; x <= r; ++x) count += (x < 0 || x >= w) ? (erode ? 1 : 0) : s[x];
        for (int x = 0; x < w; ++x) {
            d[x] = count >= need ? 1 : 0;
            int out_x = x - r, in_x = x + r + 1;
            count -= (out_x < 0 || out_x >= w) ? (erode ? 1 : 0) : s[out_x];
            count += (in_x < 0 || in_x >= w) ? (erode ? 1 : 0) : s[in_x];
        }
    }
    for (int x = 0; x < w; ++x) {
        int count = 0;
        for (int y = -r; y <= r; ++y)
            count += (y < 0 || y >= h) ? (erode ? 1 : 0) : tmp[static_cast<size_t>(y) * w + x];
        for (int y = 0; y < h; ++y) {
            out[static_cast<size_t>(y) * w + x] = count >= need ? 1 : 0;
            int out_y = y - r, in_y = y + r + 1;
            count -= (out_y < 0 || out_y >= h) ? (erode ? 1 : 0)
                                               : tmp[static_cast<size_t>(out_y) * w + x];
            count +=
                (in_y < 0 || in_y >= h) ? (erode ? 1 : 0) : tmp[static_cast<size_t>(in_y) * w + x];
        }
    }
    return out;
}

namespace {

// 4-connected regions of `value`: each cell gets its region's number (from 0) or -1.
std::vector<int> label_regions(const std::vector<uint8_t>& mask, int w, int h, uint8_t value,
                               std::vector<int>* labels) {
    labels->assign(mask.size(), -1);
    std::vector<int> sizes;
    std::vector<int> stack;
    for (int start = 0; start < w * h; ++start) {
        if (mask[start] != value || (*labels)[start] >= 0) continue;
        const int id = static_cast<int>(sizes.size());
        int size = 0;
        stack.push_back(start);
        (*labels)[start] = id;
        while (!stack.empty()) {
            int i = stack.back();
            stack.pop_back();
            ++size;
            int x = i % w, y = i / w;
            const int next[4] = {x > 0 ? i - 1 : -1, x + 1 < w ? i + 1 : -1, y > 0 ? i - w : -1,
                                 y + 1 < h ? i + w : -1};
            for (int j : next)
                if (j >= 0 && mask[j] == value && (*labels)[j] < 0) {
                    (*labels)[j] = id;
                    stack.push_back(j);
                }
        }
        sizes.push_back(size);
    }
    return sizes;
}

std::string fixed(double v, int digits) {
    char text[64];
    std::snprintf(text, sizeof(text), "%.*f", digits, v);
    return text;
}

std::string percent(double share) {
    return fixed(100.0 * share, share < 0.01 ? 2 : 1) + "%";
}

// Measurements of one pair that are pooled over the pairs.
struct PairData {
    NoiseFit fit;
    double subject_share = 0;
    std::vector<int> subject_sizes;
    std::vector<int> moving_sizes;  // regions of the rough key over a busy clean take
    int64_t moving = 0, background = 0;
    int64_t shadow = 0;         // cells of the subject's inside that look like a cast shadow
    int64_t inside = 0;         // cells of the subject's inside
    std::vector<uint8_t> diff;  // largest channel difference per pixel
    std::vector<uint8_t> near;  // 1 near a subject
};

// Regions of the rough key smaller than this are not subjects: 1/2000 of the frame
// (38 cells at 320x240, 1037 at 1920x1080), at least 16.
int min_subject_cells(int w, int h) {
    return std::max(16, w * h / 2000);
}
const int EDGE_DIFF = 30;  // the filter's default inner-edge threshold above the split

// Per-pixel levels, pooled over the pairs, from which the tolerance is chosen:
// - background: the tolerance below which the pixel is keyed as subject and survives
//   the first smoothing (the diagonal majority rule keeps a cell with at least two of
//   its four diagonal neighbours of its class): the smaller of its own difference and
//   the second largest of its diagonal neighbours';
// - subject: the tolerance from which it is keyed as background and survives that
//   smoothing: the larger of its difference and the second smallest diagonal one.
struct Pooled {
    std::vector<int64_t> background{std::vector<int64_t>(DIFF_LEVELS, 0)};
    std::vector<int64_t> subject{std::vector<int64_t>(DIFF_LEVELS, 0)};
    std::vector<int64_t> attached{std::vector<int64_t>(DIFF_LEVELS, 0)};  // shadow cells
    std::vector<int64_t> background_raw{std::vector<int64_t>(DIFF_LEVELS, 0)};
    std::vector<int64_t> subject_raw{std::vector<int64_t>(DIFF_LEVELS, 0)};
    void add(const Pooled& o) {
        for (int v = 0; v < DIFF_LEVELS; ++v) {
            background[v] += o.background[v];
            subject[v] += o.subject[v];
            attached[v] += o.attached[v];
            background_raw[v] += o.background_raw[v];
            subject_raw[v] += o.subject_raw[v];
        }
    }
};

// Runs job(k) for k = 0..n-1 on threads of their own (the jobs share nothing).
template <typename Job>
void for_each_pair(size_t n, Job job) {
    std::vector<std::thread> threads;
    for (size_t k = 1; k < n; ++k) threads.emplace_back(job, k);
    if (n > 0) job(0);
    for (std::thread& t : threads) t.join();
}

// The second largest (or second smallest) of four values.
inline int second_largest(int a, int b, int c, int d) {
    int v[4] = {a, b, c, d};
    std::sort(v, v + 4);
    return v[2];
}

// Cells near a subject: the subject grown by a margin that scales with the frame.
int margin(int w, int h) {
    return std::max(3, std::min(w, h) / 90);
}

// Share of the background cells with an edge difference that has at least three like
// neighbours among its eight: the edges of the picture itself changed there.
void count_moving(const std::vector<uint8_t>& ea, const std::vector<uint8_t>& eb, int w, int h,
                  PairData* d) {
    std::vector<uint8_t> differs(ea.size());
    for (size_t i = 0; i < ea.size(); ++i) differs[i] = std::abs(ea[i] - eb[i]) > EDGE_DIFF;
    for (int y = 1; y + 1 < h; ++y)
        for (int x = 1; x + 1 < w; ++x) {
            size_t i = static_cast<size_t>(y) * w + x;
            if (d->near[i]) continue;
            ++d->background;
            if (!differs[i]) continue;
            int n = differs[i - w - 1] + differs[i - w] + differs[i - w + 1] + differs[i - 1] +
                    differs[i + 1] + differs[i + w - 1] + differs[i + w] + differs[i + w + 1];
            if (n >= 3) ++d->moving;
        }
}

int largest_blob_away_from(const PairData& d, int w, int h, int tolerance) {
    std::vector<uint8_t> key(d.diff.size());
    for (size_t i = 0; i < key.size(); ++i) key[i] = d.diff[i] > tolerance;
    std::vector<int> labels;
    std::vector<int> sizes = label_regions(key, w, h, 1, &labels);
    std::vector<uint8_t> touches(sizes.size(), 0);
    for (size_t i = 0; i < key.size(); ++i)
        if (labels[i] >= 0 && d.near[i]) touches[labels[i]] = 1;
    int largest = 0;
    for (size_t r = 0; r < sizes.size(); ++r)
        if (!touches[r]) largest = std::max(largest, sizes[r]);
    return largest;
}

// A pixel darker than the clean take by one factor in all three channels, as a cast
// shadow makes it: it belongs to the background, and the tolerance is chosen so.
// The factors may differ by what the noise (sigma) makes of the darkest channel.
bool shadow_like(const PIXEL& a, const PIXEL& b, double sigma) {
    const int darkest = std::min<int>(b.b, std::min<int>(b.g, b.r));
    if (darkest < 24) return false;
    double kb = static_cast<double>(a.b) / b.b, kg = static_cast<double>(a.g) / b.g,
           kr = static_cast<double>(a.r) / b.r;
    double lo = std::min(kb, std::min(kg, kr)), hi = std::max(kb, std::max(kg, kr));
    return lo >= 0.35 && hi <= 0.985 && hi - lo <= 0.05 + 3 * sigma / darkest;
}

// Where the clean take moves by itself: the sampled takes against the first, above
// the noise, opened and grown by the margin. Empty when the takes are one picture.
std::vector<uint8_t> plate_motion(const std::vector<Frame>& takes, double sigma) {
    const Frame& first = takes[0];
    const int w = first.w, h = first.h;
    const int threshold = static_cast<int>(std::max(4.5 * sigma, 6.0));
    std::vector<uint8_t> m(first.px.size(), 0);
    bool any = false;
    for (size_t k = 1; k < takes.size(); ++k) {
        if (takes[k].px.size() != m.size()) continue;
        for (size_t i = 0; i < m.size(); ++i)
            if (max_diff(takes[k].px[i], first.px[i]) > threshold) m[i] = 1;
        any = true;
    }
    if (!any) return {};
    m = box_morph(box_morph(m, w, h, 1, true), w, h, 1, false);
    return box_morph(m, w, h, margin(w, h), false);
}

// Where the footage differs from the clean take in at least 60 % of the sampled pairs
// (at least three) and changes from one sampled frame to the next in at least half of
// the steps: leaves, water or a screen, even against a still plate. A subject that
// stands still does not change; one that walks does not stay.
std::vector<uint8_t> restless_background(const std::vector<Frame>& frames,
                                         const std::vector<std::vector<uint8_t>>& rough,
                                         double sigma) {
    const size_t pairs = rough.size();
    if (pairs < 3) return {};
    const int w = frames[0].w, h = frames[0].h;
    const size_t n = frames[0].px.size();
    const int threshold = static_cast<int>(std::max(4.5 * sigma, 6.0));
    std::vector<uint8_t> m(n, 0);
    for (size_t i = 0; i < n; ++i) {
        size_t on = 0, changes = 0;
        for (size_t k = 0; k < pairs; ++k) {
            on += rough[k][i];
            if (k > 0 && max_diff(frames[k].px[i], frames[k - 1].px[i]) > threshold) ++changes;
        }
        m[i] = 5 * on >= 3 * pairs && 2 * changes >= pairs - 1;
    }
    m = box_morph(box_morph(m, w, h, 1, true), w, h, 1, false);
    return box_morph(m, w, h, margin(w, h), false);
}

// One pair (its fit and rough key made already): the rough key split into subjects
// and moving background, the margin around the subjects, the edge differences outside
// it and the levels.
void measure_pair(const Frame& a, const Frame& b, const std::vector<uint8_t>& rough,
                  const std::vector<uint8_t>& plate_motion, PairData* d, Pooled* pooled) {
    const int w = a.w, h = a.h;
    const size_t n = a.px.size();
    // A region of the rough key that lies mostly where the clean take itself moves is
    // the background moving (leaves, water, a screen), not a subject in front of it.
    std::vector<int> labels;
    std::vector<int> sizes = label_regions(rough, w, h, 1, &labels);
    std::vector<int64_t> on_motion(sizes.size(), 0);
    if (!plate_motion.empty())
        for (size_t i = 0; i < n; ++i)
            if (labels[i] >= 0 && plate_motion[i]) ++on_motion[labels[i]];
    std::vector<uint8_t> is_subject(sizes.size(), 0);
    for (size_t r = 0; r < sizes.size(); ++r) {
        if (sizes[r] < min_subject_cells(w, h)) continue;
        if (2 * on_motion[r] >= sizes[r]) {
            d->moving_sizes.push_back(sizes[r]);
        } else {
            is_subject[r] = 1;
            d->subject_sizes.push_back(sizes[r]);
        }
    }
    std::vector<uint8_t> subject(n, 0);
    int64_t subject_cells = 0;
    for (size_t i = 0; i < n; ++i)
        if (labels[i] >= 0 && is_subject[labels[i]]) {
            subject[i] = 1;
            ++subject_cells;
        }
    d->subject_share = n == 0 ? 0 : static_cast<double>(subject_cells) / n;
    const int r = margin(w, h);
    d->near = box_morph(subject, w, h, r, false);
    // The subject's inside: closed, so that parts of it close to the background's
    // colour, which the rough key missed, count as subject.
    std::vector<uint8_t> inside = box_morph(d->near, w, h, r, true);
    count_moving(edge_strength(a), edge_strength(b), w, h, d);
    d->diff.resize(n);
    for (size_t i = 0; i < n; ++i) d->diff[i] = static_cast<uint8_t>(max_diff(a.px[i], b.px[i]));
    const std::vector<uint8_t>& df = d->diff;
    const std::vector<uint8_t> core = box_morph(inside, w, h, 1, true);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            size_t i = static_cast<size_t>(y) * w + x;
            // Diagonal neighbours; outside the frame counts as subject, as in the filter.
            int ul = x > 0 && y > 0 ? df[i - w - 1] : 255;
            int ur = x + 1 < w && y > 0 ? df[i - w + 1] : 255;
            int dl = x > 0 && y + 1 < h ? df[i + w - 1] : 255;
            int dr = x + 1 < w && y + 1 < h ? df[i + w + 1] : 255;
            d->inside += inside[i];
            // The outline's cells are half subject, half background: they decide nothing.
            if (inside[i] && !core[i]) continue;
            if (inside[i] && !shadow_like(a.px[i], b.px[i], d->fit.sigma)) {
                int v[4] = {ul, ur, dl, dr};
                std::sort(v, v + 4);
                ++pooled->subject[std::max<int>(df[i], v[1])];
                ++pooled->subject_raw[df[i]];
            } else if (inside[i]) {
                // A shadow joins the subject, so no grain pass removes what it keys.
                ++d->shadow;
                ++pooled
                      ->attached[std::min(static_cast<int>(df[i]), second_largest(ul, ur, dl, dr))];
            } else if (!d->near[i]) {
                ++pooled->background[std::min(static_cast<int>(df[i]),
                                              second_largest(ul, ur, dl, dr))];
                ++pooled->background_raw[df[i]];
            }
        }
}

}  // namespace

NoiseFit fit_noise(const Frame& a, const Frame& b) {
    NoiseFit fit;
    const size_t n = a.px.size();
    if (n == 0 || b.px.size() != n) return fit;
    // Median of frame minus take in bins of the take's level: robust to a subject that
    // covers less than half of a bin.
    const int BINS = 32, SPAN = 511;
    std::vector<int> hist(static_cast<size_t>(BINS) * SPAN, 0);
    std::vector<int64_t> count(BINS, 0);
    for (size_t i = 0; i < n; ++i)
        for (int c = 0; c < 3; ++c) {
            int vb = channel(b.px[i], c), va = channel(a.px[i], c);
            ++hist[static_cast<size_t>(vb / 8) * SPAN + (va - vb + 255)];
            ++count[vb / 8];
        }
    double sw = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (int bin = 0; bin < BINS; ++bin) {
        if (count[bin] < 64) continue;
        int64_t half = (count[bin] + 1) / 2, run = 0;
        int median = 0;
        for (int v = 0; v < SPAN; ++v) {
            run += hist[static_cast<size_t>(bin) * SPAN + v];
            if (run >= half) {
                median = v - 255;
                break;
            }
        }
        double x = bin * 8 + 3.5, wgt = static_cast<double>(count[bin]);
        sw += wgt;
        sx += wgt * x;
        sy += wgt * median;
        sxx += wgt * x * x;
        sxy += wgt * x * median;
    }
    double slope = 0, offset = 0;
    if (sw > 0) {
        double var = sxx - sx * sx / sw;
        slope = var > 1e-6 * sw ? (sxy - sx * sy / sw) / var : 0;
        offset = (sy - slope * sx) / sw;
    }
    fit.gain = 1 + slope;
    fit.offset = offset;
    // Sigma of the residual, in quarter levels: first from its median absolute value,
    // then as the standard deviation of the residuals within 3.5 of that sigma (twice),
    // which keeps the subject out and stays right for the whole levels of small noise.
    std::vector<int64_t> abs_hist(4 * 256 + 1, 0);
    for (size_t i = 0; i < n; ++i)
        for (int c = 0; c < 3; ++c) {
            double r = channel(a.px[i], c) - (fit.gain * channel(b.px[i], c) + fit.offset);
            int q = static_cast<int>(std::fabs(r) * 4 + 0.5);
            ++abs_hist[std::min(q, 4 * 256)];
        }
    double sigma = 1.4826 * (quantile(abs_hist, 0.5) + 0.5) / 4.0;
    for (int round = 0; round < 2; ++round) {
        const double clip = 3.5 * std::max(sigma, 0.5) * 4;
        double sum = 0, count = 0;
        for (size_t q = 0; q < abs_hist.size() && q <= clip; ++q) {
            sum += static_cast<double>(abs_hist[q]) * (q / 4.0) * (q / 4.0);
            count += static_cast<double>(abs_hist[q]);
        }
        if (count > 0) sigma = std::sqrt(sum / count) / 0.99;  // the clipped tails
    }
    fit.sigma = std::max(0.3, sigma);
    return fit;
}

std::vector<uint8_t> rough_subject(const Frame& a, const Frame& b, const NoiseFit& fit) {
    const int w = a.w, h = a.h;
    const double threshold = std::max(3.0 * fit.sigma, 6.0);
    std::vector<uint8_t> m(a.px.size());
    // The fitted take per level, once per channel value.
    double corrected[256];
    for (int v = 0; v < 256; ++v) corrected[v] = fit.gain * v + fit.offset;
    for (size_t i = 0; i < m.size(); ++i) {
        const PIXEL& p = a.px[i];
        const PIXEL& q = b.px[i];
        double d =
            std::max(std::fabs(p.b - corrected[q.b]),
                     std::max(std::fabs(p.g - corrected[q.g]), std::fabs(p.r - corrected[q.r])));
        m[i] = d > threshold;
    }
    return box_morph(box_morph(m, w, h, 1, true), w, h, 1, false);
}

std::vector<int> region_sizes(const std::vector<uint8_t>& mask, int w, int h, uint8_t value) {
    std::vector<int> labels;
    return label_regions(mask, w, h, value, &labels);
}

std::vector<uint8_t> edge_strength(const Frame& f) {
    const int w = f.w, h = f.h;
    std::vector<uint8_t> out(f.px.size(), 0);
    for (int y = 0; y < h; ++y) {
        const PIXEL* u = &f.px[static_cast<size_t>(y > 0 ? y - 1 : 0) * w];
        const PIXEL* m = &f.px[static_cast<size_t>(y) * w];
        const PIXEL* d = &f.px[static_cast<size_t>(y + 1 < h ? y + 1 : h - 1) * w];
        for (int x = 0; x < w; ++x) {
            int l = x > 0 ? x - 1 : 0, r = x + 1 < w ? x + 1 : w - 1;
            int best = 0;
            for (int c = 0; c < 3; ++c) {
                int gx = (channel(u[r], c) - channel(u[l], c)) +
                         2 * (channel(m[r], c) - channel(m[l], c)) +
                         (channel(d[r], c) - channel(d[l], c));
                int gy = (channel(d[l], c) + 2 * channel(d[x], c) + channel(d[r], c)) -
                         (channel(u[l], c) + 2 * channel(u[x], c) + channel(u[r], c));
                best = std::max(best, gx * gx + gy * gy);
            }
            out[static_cast<size_t>(y) * w + x] =
                best >= 255 * 255 ? 255
                                  : static_cast<uint8_t>(std::sqrt(static_cast<double>(best)));
        }
    }
    return out;
}

Advice advise(const std::vector<Frame>& frames, const std::vector<Frame>& takes) {
    Advice advice;
    Measurements& m = advice.measured;
    const size_t pairs = std::min(frames.size(), takes.size());
    if (pairs == 0) {
        advice.settings = {{"chroma_width", 80, "nothing measured: the filter's default"},
                           {"grain_pixels", 7000, "nothing measured: the filter's default"},
                           {"inner_edge_overlay", 1, "nothing measured: the filter's default"}};
        return advice;
    }
    std::vector<PairData> data(pairs);
    Pooled pooled;
    // The pairs are measured side by side, each into histograms of its own.
    std::vector<std::vector<uint8_t>> rough(pairs);
    for_each_pair(pairs, [&](size_t k) {
        data[k].fit = fit_noise(frames[k], takes[k]);
        rough[k] = rough_subject(frames[k], takes[k], data[k].fit);
    });
    // Where the background moves: the clean take's own motion, and where the rough key
    // stays while the footage keeps changing.
    const double sigma = data[0].fit.sigma;
    std::vector<uint8_t> motion = plate_motion(takes, sigma);
    std::vector<uint8_t> restless = restless_background(frames, rough, sigma);
    if (motion.empty())
        motion.swap(restless);
    else if (!restless.empty())
        for (size_t i = 0; i < motion.size(); ++i) motion[i] |= restless[i];
    std::vector<Pooled> parts(pairs);
    for_each_pair(pairs, [&](size_t k) {
        measure_pair(frames[k], takes[k], rough[k], motion, &data[k], &parts[k]);
    });
    for (const Pooled& part : parts) pooled.add(part);
    m.pairs = static_cast<int>(pairs);
    m.w = frames[0].w;
    m.h = frames[0].h;

    // ---- Pooled measurements ----
    std::vector<double> sigmas;
    double gain_lo = 1, gain_hi = 1;
    std::vector<int> sizes, moving_sizes;
    int64_t moving = 0, background = 0, shadow = 0, inside = 0;
    for (size_t k = 0; k < pairs; ++k) {
        const PairData& d = data[k];
        shadow += d.shadow;
        inside += d.inside;
        sigmas.push_back(d.fit.sigma);
        if (k == 0 || d.fit.gain < gain_lo) gain_lo = d.fit.gain;
        if (k == 0 || d.fit.gain > gain_hi) gain_hi = d.fit.gain;
        if (k == 0 || std::fabs(d.fit.gain - 1) > std::fabs(m.gain - 1)) {
            m.gain = d.fit.gain;
            m.offset = d.fit.offset;
        }
        m.subject_fraction += d.subject_share / pairs;
        sizes.insert(sizes.end(), d.subject_sizes.begin(), d.subject_sizes.end());
        moving_sizes.insert(moving_sizes.end(), d.moving_sizes.begin(), d.moving_sizes.end());
        moving += d.moving;
        background += d.background;
    }
    std::sort(sigmas.begin(), sigmas.end());
    m.noise_sigma = sigmas[sigmas.size() / 2];
    m.gain_spread = gain_hi - gain_lo;
    m.background_diff_q99 = quantile(pooled.background_raw, 0.99);
    m.background_diff_q995 = quantile(pooled.background_raw, 0.995);
    m.background_diff_q999 = quantile(pooled.background_raw, 0.999);
    m.moving_regions = static_cast<int>(moving_sizes.size());
    m.shadow_share = inside > 0 ? static_cast<double>(shadow) / inside : 0;
    m.moving_background = background > 0 ? static_cast<double>(moving) / background : 0;
    std::sort(sizes.begin(), sizes.end());
    m.subject_count = static_cast<int>(sizes.size());
    m.subject_diff_median = quantile(pooled.subject_raw, 0.5);

    // ---- chroma_width: the fewest pixels keyed wrongly ----
    // A tolerance t keys as subject the background cells whose level (see Pooled) lies
    // above t, and as background the subject cells whose level lies at or below it.
    // The sum of the counts is smallest at the tolerance chosen (4 at least). The grain
    // passes remove most specks away from the subject, so those count half; cast
    // shadows join the subject and count fully.
    int64_t subject_total = 0;
    for (int64_t c : pooled.subject) subject_total += c;
    std::vector<int64_t> above(DIFF_LEVELS + 1, 0);
    std::vector<int64_t> attached_above(DIFF_LEVELS + 1, 0);
    for (int v = DIFF_LEVELS - 1; v >= 0; --v) {
        above[v] = above[v + 1] + pooled.background[v];
        attached_above[v] = attached_above[v + 1] + pooled.attached[v];
    }
    int width = 6;
    double best = -1;
    int64_t lost = 0;
    for (int t = 0; t < DIFF_LEVELS; ++t) {
        lost += pooled.subject[t];
        if (t < 4) continue;
        double cost = 0.5 * static_cast<double>(above[t + 1]) +
                      static_cast<double>(attached_above[t + 1]) + static_cast<double>(lost);
        if (best < 0 || cost < best) {
            best = cost;
            width = t;
        }
    }
    // Without a subject to keep, the tolerance is what the background needs.
    if (subject_total == 0) width = std::max(m.background_diff_q999 + 1, 6);
    m.subject_within_tolerance = share_at_or_below(pooled.subject_raw, width);

    // ---- Noise blobs at that tolerance, away from every subject ----
    std::vector<int> blobs(pairs, 0);
    for_each_pair(pairs,
                  [&](size_t k) { blobs[k] = largest_blob_away_from(data[k], m.w, m.h, width); });
    m.largest_noise_blob = *std::max_element(blobs.begin(), blobs.end());

    // ---- grain_pixels: between the noise blobs and the smallest subjects ----
    // The small end of the subjects' sizes is the 10th percentile by count, so that one
    // stray region does not decide.
    if (!sizes.empty()) {
        m.smallest_subject = sizes[sizes.size() / 10];
        m.largest_subject = sizes.back();
    }
    const double area = static_cast<double>(m.w) * m.h;
    // The fill limit (3 x grain_pixels) should take every noise blob and the moving
    // background's regions, prefers a size that scales with the frame (it also closes
    // holes inside the subject up to that size), and stays below half the smallest
    // subject.
    int largest_moving =
        moving_sizes.empty() ? 0 : *std::max_element(moving_sizes.begin(), moving_sizes.end());
    double want = std::max({3.0 * m.largest_noise_blob, 1.5 * largest_moving, 30.0, area / 800.0});
    double cap = m.smallest_subject > 0 ? m.smallest_subject / 2.0 : 1e9;
    double limit = std::min(want, cap);
    if (limit < 3) limit = 3;
    if (limit > 3 * 9999) limit = 3 * 9999;
    int grain = std::max(1, static_cast<int>(std::ceil(limit / 3)));

    // ---- inner_edge_overlay ----
    // The overlay paints every edge that differs from the clean take's into the subject.
    // It helps only where the subject's colours come close to the background's, and it
    // paints moving leaves, water or a plate slightly off into the subject: on only for
    // a still background with much of the subject within the tolerance.
    const double MOVING_LIMIT = 0.002, CLOSE_SUBJECT = 0.15;
    const bool still = m.moving_background <= MOVING_LIMIT && moving_sizes.empty();
    const bool overlay = still && m.subject_within_tolerance >= CLOSE_SUBJECT;

    std::string width_reason =
        "the fewest pixels keyed wrongly: " + percent(m.subject_within_tolerance) +
        " of the subject's pixels lie within it; 99.9% of the background within " +
        std::to_string(m.background_diff_q999) + " levels (noise sigma " + fixed(m.noise_sigma, 2) +
        ", gain " + fixed(m.gain, 3) + ", offset " + fixed(m.offset, 1) + ")";
    if (m.shadow_share > 0.05)
        width_reason += "; " + percent(m.shadow_share) +
                        " of the subject looks like a cast shadow (background, which the key "
                        "keeps where it is darker than the tolerance)";
    advice.settings.push_back({"chroma_width", width, width_reason});
    std::string grain_reason = "fill limit " + std::to_string(3 * grain) +
                               " cells: noise blobs reach " + std::to_string(m.largest_noise_blob) +
                               " cells";
    if (largest_moving > 0)
        grain_reason += ", moving background " + std::to_string(largest_moving) + " cells";
    if (m.smallest_subject > 0)
        grain_reason += ", the smallest subjects " + std::to_string(m.smallest_subject) +
                        " cells (" + std::to_string(m.subject_count) + " found, largest " +
                        std::to_string(m.largest_subject) + ")";
    else
        grain_reason += ", no subject found in the sampled frames";
    advice.settings.push_back({"grain_pixels", grain, grain_reason});
    std::string overlay_reason = percent(m.moving_background) +
                                 " of the background has edges that differ from the " +
                                 "clean take's, " + std::to_string(moving_sizes.size()) +
                                 " regions lie where the background itself moves";
    overlay_reason += !still    ? " (leaves, water, screens or a plate off: the overlay would "
                                  "paint them into the subject)"
                      : overlay ? "; the subject comes close to the background's colours"
                                : "; the subject stands out by colour, the overlay would only "
                                  "widen its outline";
    advice.settings.push_back({"inner_edge_overlay", overlay ? 1 : 0, overlay_reason});
    return advice;
}

std::string set_options(const std::vector<Proposal>& settings) {
    std::string text;
    for (const Proposal& p : settings)
        text += (text.empty() ? "" : " ") + std::string("--set ") + p.name + "=" +
                std::to_string(p.value);
    return text;
}

std::string advice_text(const Advice& a) {
    const Measurements& m = a.measured;
    std::string t = "measured " + std::to_string(m.pairs) + " frame pairs of " +
                    std::to_string(m.w) + "x" + std::to_string(m.h) + "\n";
    for (const Proposal& p : a.settings)
        t += "  " + p.name + "=" + std::to_string(p.value) + "\n      " + p.reason + "\n";
    t += "paste: " + set_options(a.settings) + "\n";
    return t;
}

namespace {}  // namespace

std::string advice_json(const Advice& a) {
    const Measurements& m = a.measured;
    std::string t = "{\n  \"measurements\": {";
    auto field = [&](const char* name, const std::string& value, bool last = false) {
        t += "\n    " + json_string(name) + ": " + value + (last ? "" : ",");
    };
    field("width", std::to_string(m.w));
    field("height", std::to_string(m.h));
    field("pairs", std::to_string(m.pairs));
    field("noise_sigma", fixed(m.noise_sigma, 3));
    field("gain", fixed(m.gain, 4));
    field("offset", fixed(m.offset, 2));
    field("gain_spread", fixed(m.gain_spread, 4));
    field("background_diff_q99", std::to_string(m.background_diff_q99));
    field("background_diff_q995", std::to_string(m.background_diff_q995));
    field("background_diff_q999", std::to_string(m.background_diff_q999));
    field("moving_background", fixed(m.moving_background, 5));
    field("moving_regions", std::to_string(m.moving_regions));
    field("subject_fraction", fixed(m.subject_fraction, 5));
    field("subject_count", std::to_string(m.subject_count));
    field("smallest_subject", std::to_string(m.smallest_subject));
    field("largest_subject", std::to_string(m.largest_subject));
    field("largest_noise_blob", std::to_string(m.largest_noise_blob));
    field("subject_within_tolerance", fixed(m.subject_within_tolerance, 4));
    field("subject_diff_median", std::to_string(m.subject_diff_median));
    field("shadow_share", fixed(m.shadow_share, 4), true);
    t += "\n  },\n  \"settings\": {";
    for (size_t i = 0; i < a.settings.size(); ++i) {
        const Proposal& p = a.settings[i];
        t += "\n    " + json_string(p.name) + ": {\"value\": " + std::to_string(p.value) +
             ", \"reason\": " + json_string(p.reason) + "}" +
             (i + 1 < a.settings.size() ? "," : "");
    }
    t += "\n  },\n  \"set_options\": " + json_string(set_options(a.settings)) + "\n}\n";
    return t;
}

// ---- Warnings after a key ----

void count_key_frame(const uint8_t* key, int stride, int w, int h, KeySummary* s) {
    int64_t subject = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) subject += key[static_cast<size_t>(y) * stride + x] < 2;
    const int64_t area = static_cast<int64_t>(w) * h;
    s->w = w;
    s->h = h;
    ++s->frames;
    // "All" allows a trace of the other class: a few cells of the border or a speck.
    if (subject * 1000 <= area) ++s->all_background;
    if ((area - subject) * 1000 <= area) ++s->all_subject;
}

namespace {

// "27.3% of the 320x240 frame"; a limit past the whole frame is said so, not as a
// share above 100 %.
std::string share_of_frame(int64_t cells, const KeySummary& s) {
    const int64_t area = static_cast<int64_t>(s.w) * s.h;
    const std::string frame = std::to_string(s.w) + "x" + std::to_string(s.h) + " frame";
    if (cells >= area)
        return "more than the " + std::to_string(area) + " cells of the whole " + frame;
    return percent(static_cast<double>(cells) / area) + " of the " + frame;
}

}  // namespace

std::vector<std::string> key_warnings(const KeySummary& s, int chroma_width, int grain_pixels,
                                      bool auto_used) {
    std::vector<std::string> out;
    if (s.frames == 0) return out;
    const std::string of = " on " + std::to_string(std::max(s.all_background, s.all_subject)) +
                           " of " + std::to_string(s.frames) + " frames";
    const int64_t area = static_cast<int64_t>(s.w) * s.h;
    if (2 * s.all_background > s.frames) {
        out.push_back("the key came out all background" + of + ": no subject was kept");
        const int64_t limit = 3 * static_cast<int64_t>(grain_pixels);
        if (limit * 200 >= area)
            out.push_back("grain_pixels=" + std::to_string(grain_pixels) +
                          " erases every subject of up to " + std::to_string(limit) + " cells, " +
                          share_of_frame(limit, s));
        if (s.background_diff_q999 >= 0 && chroma_width > 2 * s.background_diff_q999 + 4)
            out.push_back("chroma_width=" + std::to_string(chroma_width) +
                          " counts as background every colour within " +
                          std::to_string(chroma_width) + " levels of the clean take, while " +
                          "its noise stays within " + std::to_string(s.background_diff_q999));
    } else if (2 * s.all_subject > s.frames) {
        out.push_back("the key came out all subject" + of + ": the clean take was not matched");
        const int64_t limit = 3 * static_cast<int64_t>(grain_pixels);
        if (limit * 200 >= area)
            out.push_back("grain_pixels=" + std::to_string(grain_pixels) +
                          " turns every background region of up to " + std::to_string(limit) +
                          " cells into subject, " + share_of_frame(limit, s));
        if (s.background_diff_q999 >= 0 && chroma_width <= s.background_diff_q999)
            out.push_back("chroma_width=" + std::to_string(chroma_width) +
                          " is below the difference measured between frame and clean take on "
                          "matching pixels (99.9% within " +
                          std::to_string(s.background_diff_q999) + " levels, noise sigma " +
                          fixed(s.noise_sigma, 2) + ")");
        else
            out.push_back(
                "check that the clean take shows the same scene as the footage "
                "(-b or --head-frame) and that the camera did not move");
    } else {
        return out;
    }
    out.push_back(auto_used ? "the run used --auto: `mokurina suggest` shows what it measured"
                            : "try `mokurina key --auto` (or `mokurina suggest` to see the "
                              "measured settings)");
    return out;
}

}  // namespace cli
