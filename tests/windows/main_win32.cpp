// mokurina-host.exe: the Windows test host. Loads the real Mokurina.auf with
// LoadLibraryA, takes its filter table from GetFilterTable and runs one command of
// host_runner.h on it in a real Win32 session.
//
//   mokurina-host.exe [--module PATH] COMMAND ...
//
// Without --module the module is looked for next to the program, then two
// directories up (the root of the win32 build tree).
#include "tests/windows/host_runner.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

typedef FILTER_DLL*(WINAPI* GetFilterTableFunc)(void);

std::string program_directory() {
    char path[MAX_PATH] = {0};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string dir = path;
    const size_t slash = dir.find_last_of("\\/");
    return slash == std::string::npos ? "." : dir.substr(0, slash);
}

HMODULE load_module(const std::string& given, std::string* used) {
    std::vector<std::string> candidates;
    if (!given.empty()) {
        candidates.push_back(winhost::platform_path(given));
    } else {
        const std::string dir = program_directory();
        candidates.push_back(dir + "\\Mokurina.auf");
        candidates.push_back(dir + "\\..\\..\\Mokurina.auf");
    }
    for (const std::string& path : candidates) {
        HMODULE module = LoadLibraryA(path.c_str());
        if (module != nullptr) {
            *used = path;
            return module;
        }
        *used = path;
    }
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    int first = 1;
    std::string given;
    if (argc > 2 && std::string(argv[1]) == "--module") {
        given = argv[2];
        first = 3;
    }
    std::string path;
    HMODULE module = load_module(given, &path);
    if (module == nullptr) {
        fprintf(stderr, "mokurina-host: LoadLibraryA(%s) failed, error %lu\n", path.c_str(),
                GetLastError());
        return 2;
    }
    // Through void (*)(void), the generic function pointer, as GetProcAddress is meant.
    GetFilterTableFunc get_table = reinterpret_cast<GetFilterTableFunc>(
        reinterpret_cast<void (*)(void)>(GetProcAddress(module, "GetFilterTable")));
    if (get_table == nullptr) {
        fprintf(stderr, "mokurina-host: %s has no export GetFilterTable\n", path.c_str());
        return 2;
    }
    winhost::PluginModule plugin;
    plugin.table = get_table();
    plugin.instance = module;
    if (plugin.table == nullptr) {
        fprintf(stderr, "mokurina-host: GetFilterTable returned null\n");
        return 2;
    }
    const int rc = winhost::run_command(argc - first, argv + first, plugin);
    fflush(stdout);
    FreeLibrary(module);
    return rc;
}
