// Identifiers and declared ranges of the 13 track bars and 8 check boxes.
// Track value k is fp->track[k], check value k is fp->check[k].
#pragma once

#include "shell/texts.h"

struct Track {
    enum : int {
#define TRACK(id, label, def, lo, hi) id,
#define CHECK(id, label, def)
#include "shell/parameters.def"
#undef TRACK
#undef CHECK
        COUNT
    };
};

struct Check {
    enum : int {
#define TRACK(id, label, def, lo, hi)
#define CHECK(id, label, def) id,
#include "shell/parameters.def"
#undef TRACK
#undef CHECK
        COUNT
    };
};

struct TrackInfo {
    const char* identifier;
    const char* label;  // Shift_JIS
    int default_value;
    int minimum;
    int maximum;
};

struct CheckInfo {
    const char* identifier;
    const char* label;  // Shift_JIS
    int default_value;
};

extern const TrackInfo TRACK_TABLE[Track::COUNT];
extern const CheckInfo CHECK_TABLE[Check::COUNT];
