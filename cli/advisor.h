// The settings advisor: measurements on pairs of a frame and its clean take that
// decide the filter's settings, and the settings they lead to. Pure functions over
// 8-bit frames (PIXEL order b, g, r, w x h, rows packed); no files, no plug-in.
#pragma once

#include "shell/host_interface.h"

#include <cstdint>
#include <string>
#include <vector>

namespace cli {

struct Frame {
    int w = 0, h = 0;
    std::vector<PIXEL> px;
};

// What one pair (frame, clean take) or several pairs together show. Differences are
// the largest of the three channel differences, as the filter's RGB key sees them.
struct Measurements {
    int w = 0, h = 0;
    int pairs = 0;
    // Camera noise: robust standard deviation of frame minus clean take per channel, on
    // pixels that match, after the brightness correction below.
    double noise_sigma = 0;
    // Brightness change between frame and clean take, fitted as frame = gain * take +
    // offset on matching pixels; the worst over the pairs, and how much it moves.
    double gain = 1, offset = 0;
    double gain_spread = 0;  // largest minus smallest gain over the pairs
    // Raw differences on the background (outside any subject, with a margin); the
    // tolerance itself is chosen from the counts of pixels keyed wrongly.
    int background_diff_q99 = 0, background_diff_q995 = 0, background_diff_q999 = 0;
    // Share of the background whose edges differ from the clean take's in clusters:
    // leaves, water, screens (or heavy noise).
    double moving_background = 0;
    // Regions of the rough key lying where the background moves by itself (the clean
    // take changing between its sampled frames, or differences that stay while the
    // footage keeps changing): background, not subjects.
    int moving_regions = 0;
    // Subjects of a rough key (4-connected regions after a 3 x 3 opening).
    double subject_fraction = 0;  // of the frame, mean over the pairs
    int subject_count = 0;        // over all pairs
    int smallest_subject = 0;     // cells; the small end of the real subjects' sizes
    int largest_subject = 0;
    // Regions of the key at the proposed tolerance that lie away from every subject.
    int largest_noise_blob = 0;
    // The subject's colours against the clean take's: share of subject pixels whose
    // difference is within the proposed tolerance (they key as background).
    double subject_within_tolerance = 0;
    int subject_diff_median = 0;
    // Share of the subject's inside that is the clean take darkened by one factor in
    // all channels: cast shadows, which the key cannot tell from the subject.
    double shadow_share = 0;
};

struct Proposal {
    std::string name;  // the parameter's identifier
    int value;
    std::string reason;  // the measurement that led to it
};

struct Advice {
    Measurements measured;
    std::vector<Proposal> settings;
};

// Measures the pairs (all of the same size, at least 8 x 8) and proposes settings.
// Empty pairs give the filter's defaults with a reason saying nothing was measured.
Advice advise(const std::vector<Frame>& frames, const std::vector<Frame>& takes);

// "--set a=1 --set b=2"
std::string set_options(const std::vector<Proposal>& settings);
// Human-readable report and JSON for scripts.
std::string advice_text(const Advice& advice);
std::string advice_json(const Advice& advice);

// ---- Pieces, exposed for the tests ----

// Noise, gain and offset of one pair: robust fit frame = gain * take + offset per
// channel (the three channels pooled), then the MAD-based sigma of the residual.
struct NoiseFit {
    double gain = 1, offset = 0, sigma = 0;
};
NoiseFit fit_noise(const Frame& a, const Frame& b);

// Rough subject mask (1 subject, 0 background) from the residual after the fit:
// differences above max(3 sigma, 6), opened with a 3 x 3 square.
std::vector<uint8_t> rough_subject(const Frame& a, const Frame& b, const NoiseFit& fit);

// A separable (2r+1)^2 box on a 0/1 mask: erode keeps a cell whose whole square is set
// (outside counts as set), dilate sets a cell whose square holds any set cell.
std::vector<uint8_t> box_morph(const std::vector<uint8_t>& mask, int w, int h, int r, bool erode);

// Sizes of the 4-connected regions of value `value` in a w x h mask.
std::vector<int> region_sizes(const std::vector<uint8_t>& mask, int w, int h, uint8_t value);

// The largest channel gradient magnitude (3 x 3 Sobel, clamped to 255), as the
// filter's edge line map gives it, borders replicated.
std::vector<uint8_t> edge_strength(const Frame& f);

// ---- Warnings after a key ----

struct KeySummary {
    int w = 0, h = 0;
    int frames = 0;           // frames keyed
    int all_background = 0;   // frames whose key is (almost) all background
    int all_subject = 0;      // frames whose key is (almost) all subject
    double noise_sigma = -1;  // measured on one pair, -1 when not measured
    int background_diff_q999 = -1;
};

// Counts one frame's key: a mask with 2 for background, other values subject.
void count_key_frame(const uint8_t* key, int stride, int w, int h, KeySummary* summary);

// The warnings for a run, empty when the key looks sound. chroma_width and
// grain_pixels are the values the run used.
std::vector<std::string> key_warnings(const KeySummary& summary, int chroma_width, int grain_pixels,
                                      bool auto_used);

}  // namespace cli
