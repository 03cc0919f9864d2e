// Start-up loads the ten pen cursors from the plug-in's own module.
#include "shell/runtime_state.h"
#include "tests/window/window_fixture.h"

namespace {

// Starts the host with modules that hold all, two or none of the pen cursors and checks
// RunTime.pen_cursors slot by slot: each slot belongs to one id, so 50031 is slot 4 whatever else
// the module holds.
const int IDS[10] = {50011, 50012, 50021, 50022, 50031, 50032, 50041, 50042, 50051, 50052};

using CursorLoading = WindowTest;

TEST_F(CursorLoading, TenCursorsByIdFromTheModule) {
    for (int i = 0; i < PEN_CURSOR_COUNT; ++i) {
        EXPECT_EQ(PEN_CURSOR_IDS[i], IDS[i]);
        ASSERT_NE(RunTime.pen_cursors[i], nullptr) << i;
        EXPECT_EQ(RunTime.pen_cursors[i]->module, module);
        EXPECT_EQ(RunTime.pen_cursors[i]->id, IDS[i]);
    }
}

TEST_F(CursorLoading, MissingCursorsStayNull) {
    host.stop();
    // The module must be changed between stop and start, because the cursors are loaded at start.
    // Here only slots 2 and 9 may fill.
    host.filter.dll_hinst = portable::create_module("Other.auf", {50021, 50052});
    host.start();
    for (int i = 0; i < PEN_CURSOR_COUNT; ++i) {
        const bool present = IDS[i] == 50021 || IDS[i] == 50052;
        EXPECT_EQ(RunTime.pen_cursors[i] != nullptr, present) << IDS[i];
        if (present) {
            EXPECT_EQ(RunTime.pen_cursors[i]->module, host.filter.dll_hinst);
        }
    }
    host.stop();
    host.filter.dll_hinst = nullptr;  // no module: nothing loads
    host.start();
    for (HCURSOR c : RunTime.pen_cursors) EXPECT_EQ(c, nullptr);
}

}  // namespace
