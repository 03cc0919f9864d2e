// mokurina-native-host: the native twin of mokurina-host.exe. The same commands
// (host_runner.h) on the plug-in linked in, with the portable platform, plus
//
//   mokurina-native-host scene DIRECTORY   writes the checks' small scene (scene.h)
#include "host/window_access.h"
#include "plugin/filter_table.h"
#include "tests/windows/host_runner.h"
#include "tests/windows/scene.h"

#include <cstdio>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "scene") {
        std::error_code ignored;
        std::filesystem::create_directories(argv[2], ignored);
        if (winhost::write_scene(argv[2])) return 0;
        fprintf(stderr, "mokurina-native-host: cannot write the scene into %s\n", argv[2]);
        return 1;
    }
    winhost::PluginModule plugin;
    plugin.table = GetFilterTable();
    plugin.instance = host::linked_plugin_module();
    return winhost::run_command(argc - 1, argv + 1, plugin);
}
