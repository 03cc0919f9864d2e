// The static filter table: flags, name, parameters and callbacks, read by the host
// once. Everything is derived from the parameter table.
#include "plugin/filter_table.h"

#include "engine/pipeline.h"
#include "plugin/lifecycle.h"
#include "plugin/window_proc.h"
#include "shell/parameters.h"

namespace {

char* TrackNames[Track::COUNT] = {
#define TRACK(id, label, def, lo, hi) const_cast<char*>(label),
#define CHECK(id, label, def)
#include "shell/parameters.def"
#undef TRACK
#undef CHECK
};
int TrackDefaults[Track::COUNT] = {
#define TRACK(id, label, def, lo, hi) def,
#define CHECK(id, label, def)
#include "shell/parameters.def"
#undef TRACK
#undef CHECK
};
int TrackMinimums[Track::COUNT] = {
#define TRACK(id, label, def, lo, hi) lo,
#define CHECK(id, label, def)
#include "shell/parameters.def"
#undef TRACK
#undef CHECK
};
int TrackMaximums[Track::COUNT] = {
#define TRACK(id, label, def, lo, hi) hi,
#define CHECK(id, label, def)
#include "shell/parameters.def"
#undef TRACK
#undef CHECK
};
char* CheckNames[Check::COUNT] = {
#define TRACK(id, label, def, lo, hi)
#define CHECK(id, label, def) const_cast<char*>(label),
#include "shell/parameters.def"
#undef TRACK
#undef CHECK
};
int CheckDefaults[Check::COUNT] = {
#define TRACK(id, label, def, lo, hi)
#define CHECK(id, label, def) def,
#include "shell/parameters.def"
#undef TRACK
#undef CHECK
};

FILTER_DLL FilterTable = {
    FILTER_FLAGS,
    0,  // window width: the host's default
    0,  // window height
    const_cast<char*>(FILTER_NAME),
    Track::COUNT,
    TrackNames,
    TrackDefaults,
    TrackMinimums,
    TrackMaximums,
    Check::COUNT,
    CheckNames,
    CheckDefaults,
    func_proc,
    func_init,
    func_exit,
    nullptr,  // func_update
    func_WndProc,
    nullptr,  // track: filled by the host
    nullptr,  // check: filled by the host
    nullptr,  // ex_data_ptr: no extra data in the project file
    0,        // ex_data_size
    const_cast<char*>(FILTER_INFORMATION),
    nullptr,  // func_save_start
    nullptr,  // func_save_end
    nullptr,  // exfunc
    nullptr,  // hwnd
    nullptr,  // dll_hinst
    nullptr,  // ex_data_def
    nullptr,  // func_is_saveframe
    nullptr,  // func_project_load
    nullptr,  // func_project_save
    nullptr,  // func_modify_title
    nullptr,  // dll_path
    {0, 0},
};

}  // namespace

MOKURINA_EXPORT FILTER_DLL* WINAPI GetFilterTable(void) {
    return &FilterTable;
}
