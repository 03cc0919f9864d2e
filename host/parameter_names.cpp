/*
 * Expands the shared parameter list into two enums, which number track bars and check boxes
 * separately from 0, and then into one name table, tracks first. find_parameter searches that
 * table linearly.
 */
#include "host/parameter_names.h"

namespace host {

namespace {

enum TrackIndex {
#define TRACK(id, label, def, lo, hi) TRACK_##id,
#define CHECK(id, label, def)
#include "shell/parameters.def"
#undef TRACK
#undef CHECK
    // Comes after the last TRACK entry, so its value is the number of tracks; CHECKS works
    // likewise.
    TRACKS
};
enum CheckIndex {
#define TRACK(id, label, def, lo, hi)
#define CHECK(id, label, def) CHECK_##id,
#include "shell/parameters.def"
#undef TRACK
#undef CHECK
    CHECKS
};

}  // namespace

const ParameterName PARAMETER_NAMES[] = {
#define TRACK(id, label, def, lo, hi) {#id, false, TRACK_##id},
#define CHECK(id, label, def)
#include "shell/parameters.def"
#undef TRACK
#undef CHECK
#define TRACK(id, label, def, lo, hi)
#define CHECK(id, label, def) {#id, true, CHECK_##id},
#include "shell/parameters.def"
#undef TRACK
#undef CHECK
};
const int PARAMETER_NAME_COUNT = TRACKS + CHECKS;
const int TRACK_NAME_COUNT = TRACKS;
const int CHECK_NAME_COUNT = CHECKS;

// The comparison is exact and case-sensitive. The pointer returned refers to the static table, so
// it stays valid.
const ParameterName* find_parameter(const std::string& identifier) {
    for (const ParameterName& p : PARAMETER_NAMES)
        if (identifier == p.identifier) return &p;
    return nullptr;
}

}  // namespace host
