// Checks of the built Windows module Mokurina.auf: a 32-bit DLL whose only export is
// GetFilterTable, importing only system DLLs, with its texts in code page 932.
#include "shell/texts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>

namespace {

std::string module_path() { return std::string(MOKURINA_WIN32_DIR) + "/Mokurina.auf"; }

// Binary mode keeps the bytes unchanged. A file that cannot be opened gives an empty string, which
// SetUp turns into a failure.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Collects standard output only and ignores the exit status; a command that cannot be started
// gives an empty string.
std::string run(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    pclose(p);
    return out;
}

class WindowsModule : public ::testing::Test {
protected:
    // Runs before each test; a failed assertion here keeps the test body from running.
    void SetUp() override {
        bytes = read_file(module_path());
        ASSERT_FALSE(bytes.empty()) << "build the win32 preset first: " << module_path();
        // With the error stream joined in, a missing objdump leaves its message in the dump, and
        // the searches in the tests then fail.
        dump = run("i686-w64-mingw32-objdump -p '" + module_path() + "' 2>&1");
        ASSERT_FALSE(dump.empty());
    }
    std::string bytes;
    std::string dump;
};

TEST_F(WindowsModule, IsA32BitDll) {
    EXPECT_NE(dump.find("file format pei-i386"), std::string::npos);
    // Characteristics include IMAGE_FILE_DLL (0x2000).
    std::smatch m;
    ASSERT_TRUE(std::regex_search(dump, m, std::regex("Characteristics 0x([0-9a-f]+)")));
    // Tests the one flag among others: 0x2102 & 0x2000 is 0x2000, so it passes.
    EXPECT_NE(std::stoul(m[1].str(), nullptr, 16) & 0x2000u, 0u);
}

TEST_F(WindowsModule, OnlyExportIsUndecoratedGetFilterTable) {
    size_t table = dump.find("[Ordinal/Name Pointer] Table");
    ASSERT_NE(table, std::string::npos) << dump;
    std::string rest = dump.substr(table);
    // Takes the word after a bracketed number: "[   0] GetFilterTable" gives GetFilterTable.
    std::regex entry(R"(\[\s*\d+\]\s+(\S+))");
    std::set<std::string> names;
    for (std::sregex_iterator it(rest.begin(), rest.end(), entry), end; it != end; ++it) {
        names.insert((*it)[1].str());
        // A blank line before the next bracket ends the table, so bracketed numbers later in the
        // dump are not read as exports.
        if (rest.find("\n\n", it->position()) < rest.find('[', it->position() + 1)) break;
    }
    // Comparing whole sets rejects an extra name, a decorated one such as GetFilterTable@0, and an
    // empty table.
    EXPECT_EQ(names, std::set<std::string>{"GetFilterTable"});
}

TEST_F(WindowsModule, ImportsOnlySystemDlls) {
    const std::set<std::string> allowed = {"KERNEL32.dll", "USER32.dll", "GDI32.dll",
                                           "SHLWAPI.dll", "msvcrt.dll"};
    std::regex dll(R"(DLL Name: (\S+))");
    std::set<std::string> imported;
    for (std::sregex_iterator it(dump.begin(), dump.end(), dll), end; it != end; ++it)
        imported.insert((*it)[1].str());
    // Without this check a dump that lists no DLL would pass, as the loop below would have nothing
    // to test.
    EXPECT_FALSE(imported.empty());
    for (const std::string& name : imported) {
        // DLL names are not case-sensitive on Windows, so both sides are raised to upper case
        // before comparing.
        std::string upper = name;
        std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
        bool ok = false;
        for (const std::string& a : allowed) {
            std::string au = a;
            std::transform(au.begin(), au.end(), au.begin(), ::toupper);
            ok = ok || au == upper;
        }
        EXPECT_TRUE(ok) << "unexpected import " << name;
    }
}

TEST_F(WindowsModule, TextsStoredAsCodePage932) {
    // The same bytes the native build checks against iconv's CP932 encoding.
    const char* texts[] = {TEXT_CHROMA_WIDTH,     TEXT_GRAIN_PIXELS,       TEXT_MASK_TYPE,
                           TEXT_HEAD_FRAME,       TEXT_RECORD_HAND_WORK,   TEXT_SHOW_BACKGROUND,
                           TEXT_DEBUG_SPLIT,      TEXT_INNER_EDGE_OVERLAY, TEXT_HOLD_FRAMES,
                           TEXT_ERASE_LARGE_GRAINS};
    for (const char* t : texts) {
        std::string needle(t);
        // The terminator makes the match end where the label ends, so a longer text that merely
        // begins with it does not count.
        needle.push_back('\0');
        EXPECT_NE(bytes.find(needle), std::string::npos) << "missing label bytes";
    }
    EXPECT_NE(bytes.find(std::string("Mokurina Ver0.52 by Tessaro") + '\0'), std::string::npos);
}

}  // namespace
