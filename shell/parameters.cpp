/*
 * Each table includes the same list as its enum and blanks the other macro, so entry k describes
 * enumerator k.
 */
#include "shell/parameters.h"

const TrackInfo TRACK_TABLE[Track::COUNT] = {
#define TRACK(id, label, def, lo, hi) {#id, label, def, lo, hi},
#define CHECK(id, label, def)
#include "shell/parameters.def"
#undef TRACK
#undef CHECK
};

const CheckInfo CHECK_TABLE[Check::COUNT] = {
#define TRACK(id, label, def, lo, hi)
#define CHECK(id, label, def) {#id, label, def},
#include "shell/parameters.def"
#undef TRACK
#undef CHECK
};
