// The commands of the Windows test host (mokurina-host.exe), shared with its native
// twin (mokurina-native-host), which runs the same scenarios on the linked-in plug-in:
//
//   key --input A [--input A2 ...] --background B [--background B2 ...]
//       [--set NAME=VALUE ...] [--view1 N] [--view2 N] [--view3 N]
//       [--hand-work FILE.csv] [--save-hand-work FILE.csv] [--version TEXT] [--stride N]
//       [--out OUT.png] [--out-yc OUT.yc]
//     Presents the inputs and then the backgrounds as one edit (head_frame defaults
//     to the number of inputs), sets the named track and check values, chooses the
//     split view's list items, loads a hand-work file through the load button, and
//     filters every input frame in order, and at the end saves the hand-work log
//     through the save button. With more than one input, "%d" in an output name is
//     replaced by the frame number.
//   linedda
//     Every point LineDDA visits for every offset -16..16 in each axis, from two
//     start points: lines "line SX SY DX DY : X,Y X,Y ...".
//   controls VERSION   (Windows only)
//     The seven controls of the filter window, read back from the windows, with the
//     host reporting VERSION as its version text.
//   cursors   (Windows only)
//     The ten pen cursors loaded from the module's resources: hotspots and pixels;
//     then the cursor the filter chooses for each pen tip and zoom.
#pragma once

#include "shell/host_interface.h"

#include <string>

namespace winhost {

struct PluginModule {
    const FILTER_DLL* table = nullptr;
    HINSTANCE instance = nullptr;
};

// Index of a track bar or check box by its identifier ("head_frame"), -1 if none.
int track_index(const char* id);
int check_index(const char* id);

// A path as the platform's file functions take it (on Windows, a Unix absolute path
// becomes the same path on drive Z:, where Wine shows the Unix file system).
std::string platform_path(const std::string& path);

// Runs one command (argv[0] is the command name); returns the process exit code.
int run_command(int argc, char** argv, const PluginModule& module);

// The Windows-only probes (win32_probes.cpp).
int probe_controls(const PluginModule& module, const std::string& version_text);
int probe_cursors(const PluginModule& module);

}  // namespace winhost
