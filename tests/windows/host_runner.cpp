/*
 * Turns a command line into one run of the plug-in under the test host, with failures reported on
 * standard error. run_command picks the command by name. For key, the options are first parsed
 * into one KeyOptions, then the images become frames of an edit, the host is started on the
 * module's table, settings and list choices are applied, and the input frames are filtered and
 * written. Parsing helpers return false with an error text, which run_key passes to fail to get
 * the exit code.
 */
#include "tests/windows/host_runner.h"

#include "host/edit.h"
#include "host/host.h"
#include "host/parameter_names.h"
#include "tests/windows/image_io.h"
#include "window/controls.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace winhost {

namespace {

// Returns 1 so that a caller can report and leave in one statement, as in return fail(error).
int fail(const std::string& message) {
    fprintf(stderr, "mokurina-host: %s\n", message.c_str());
    return 1;
}

// Accepts text that is a decimal number to its last character: "12" passes, while "12x" leaves end
// at the x and is refused. On failure the value is left as it was.
bool parse_int(const std::string& text, int* value) {
    // Without this test empty text would count as 0, since strtol would stop at once on the
    // terminating zero.
    if (text.empty()) return false;
    char* end = nullptr;
    const long v = strtol(text.c_str(), &end, 10);
    // The lower limit is written as a subtraction because 2147483648 does not fit a 32-bit long.
    if (*end != 0 || v < -2147483647L - 1 || v > 2147483647L) return false;
    *value = static_cast<int>(v);
    return true;
}

struct Setting {
    // Tells which index space the index belongs to, since track bars and check boxes are numbered
    // separately.
    bool is_track;
    int index;
    int value;
};

bool parse_setting(const std::string& text, Setting* s, std::string* error) {
    // The first equals sign splits the text, so "a=b=3" gives the value "b=3", which parse_int
    // refuses. If there is none, the name is the whole text and the next test rejects it.
    const size_t eq = text.find('=');
    const std::string name = text.substr(0, eq);
    if (eq == std::string::npos || !parse_int(text.substr(eq + 1), &s->value)) {
        *error = "--set needs NAME=INTEGER, got '" + text + "'";
        return false;
    }
    const host::ParameterName* p = host::find_parameter(name);
    if (p == nullptr) {
        *error = "--set: no track bar or check box is called '" + name + "'";
        return false;
    }
    s->is_track = !p->is_check;
    s->index = p->index;
    return true;
}

// Replaces the first %d when there are several frames: "out%d.png" with frame 1 gives "out1.png".
// For a single input the pattern is used as it stands, even if it contains %d.
std::string frame_name(const std::string& pattern, int frame, bool several) {
    const size_t at = pattern.find("%d");
    if (!several || at == std::string::npos) return pattern;
    return pattern.substr(0, at) + std::to_string(frame) + pattern.substr(at + 2);
}

struct KeyOptions {
    std::vector<std::string> inputs;
    std::vector<std::string> backgrounds;
    std::vector<Setting> settings;
    // Item index for each of the three lists; -1 means the option was not given and the list is
    // left alone.
    int views[3] = {-1, -1, -1};
    std::string hand_work;
    std::string save_hand_work;
    std::string version_text;
    // Kept apart from the text so that an empty version given on the command line still replaces
    // the host's default.
    bool has_version = false;
    int stride = 0;
    std::string out_png;
    std::string out_yc;
};

bool parse_key_options(int argc, char** argv, KeyOptions* o, std::string* error) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Every option takes exactly one value, so this comes before the name is looked at: an
        // unknown option in last place is reported as lacking a value.
        if (i + 1 >= argc) {
            *error = "option " + a + " needs a value";
            return false;
        }
        // The value is taken unconditionally, even if it starts with two dashes, and the loop then
        // moves on to the next option.
        const std::string v = argv[++i];
        int n = 0;
        if (a == "--input") {
            o->inputs.push_back(v);
        } else if (a == "--background") {
            o->backgrounds.push_back(v);
        } else if (a == "--set") {
            Setting s{};
            if (!parse_setting(v, &s, error)) return false;
            o->settings.push_back(s);
        } else if (a == "--view1" || a == "--view2" || a == "--view3") {
            if (!parse_int(v, &n) || n < 0) {
                *error = a + " needs an item index";
                return false;
            }
            // Character 6 is the digit that ends the option name, so "--view2" fills views[1].
            o->views[a[6] - '1'] = n;
        } else if (a == "--hand-work") {
            o->hand_work = v;
        } else if (a == "--save-hand-work") {
            o->save_hand_work = v;
        } else if (a == "--version") {
            o->version_text = v;
            o->has_version = true;
        } else if (a == "--stride") {
            if (!parse_int(v, &o->stride) || o->stride < 0) {
                *error = "--stride needs a pixel count";
                return false;
            }
        } else if (a == "--out") {
            o->out_png = v;
        } else if (a == "--out-yc") {
            o->out_yc = v;
        } else {
            *error = "unknown option " + a;
            return false;
        }
    }
    if (o->inputs.empty() || o->backgrounds.empty()) {
        *error = "key needs at least one --input and one --background";
        return false;
    }
    if (o->out_png.empty() && o->out_yc.empty()) {
        *error = "key needs --out or --out-yc";
        return false;
    }
    return true;
}

int run_key(int argc, char** argv, const PluginModule& module) {
    KeyOptions o;
    std::string error;
    if (!parse_key_options(argc, argv, &o, &error)) return fail(error);

    std::vector<RgbImage> images;
    // Inputs go first, then backgrounds, both in command-line order; this order fixes the frame
    // numbers in the edit.
    for (const std::vector<std::string>* list : {&o.inputs, &o.backgrounds})
        for (const std::string& path : *list) {
            RgbImage image;
            if (!load_image(platform_path(path), &image, &error)) return fail(error);
            // The edit has one frame size for all its frames, so the first image sets it and a
            // later one that differs ends the run.
            if (!images.empty() && (image.w != images[0].w || image.h != images[0].h))
                return fail(path + ": not the size of the first image");
            images.push_back(image);
        }
    const int w = images[0].w, h = images[0].h;
    // Zero passes through to the edit unchecked as the value for no --stride; otherwise a row must
    // hold at least w pixels.
    if (o.stride != 0 && o.stride < w) return fail("--stride is less than the frame width");

    // The host keeps working on this edit through a pointer, so it is declared before filter_host
    // and destroyed after it.
    host::Edit edit(w, h, o.stride, 0);
    for (const RgbImage& image : images) {
        std::vector<PIXEL_YC> yc = rgb_to_yc_image(image);
        // The converted pixels are packed, so their row length is w whatever stride the edit uses.
        edit.append_frame(yc.data(), w);
    }
    edit.editing = true;
    edit.file_name = platform_path(o.inputs[0]);

    host::HostConfig config;
    if (o.has_version) config.version_text = o.version_text;
    // Only the frames asked for are filtered, so both builds run the same sequence.
    config.refilter_on_redraw = false;
    host::Host filter_host(module.table, module.instance, &edit, config);
    if (!filter_host.start(&error)) return fail("the filter did not start: " + error);

    // The backgrounds follow the inputs: frame n is compared with frame n + inputs.
    filter_host.set_track(track_index("head_frame"), static_cast<int>(o.inputs.size()));
    // These come after the default for head_frame, so that --set head_frame=N can override it.
    for (const Setting& s : o.settings) {
        if (s.is_track)
            filter_host.set_track(s.index, s.value);
        else
            filter_host.set_check(s.index, s.value);
    }
    const int lists[3] = {ID_CB1, ID_CB2, ID_CB3};
    for (int k = 0; k < 3; ++k)
        if (o.views[k] >= 0 && !filter_host.select_list_item(lists[k], o.views[k]))
            return fail("list cb" + std::to_string(k + 1) + " has no item " +
                        std::to_string(o.views[k]));
    if (!o.hand_work.empty()) {
        // The answer is put in place before the button command, so that it is ready when the load
        // asks for a file.
        filter_host.load_answer = host::DialogAnswer{true, platform_path(o.hand_work)};
        filter_host.command(ID_HANDWORK_LOAD);
        printf("hand-work: %s\n", filter_host.filter_window_title().c_str());
    }

    const bool several = o.inputs.size() > 1;
    for (int n = 0; n < static_cast<int>(o.inputs.size()); ++n) {
        const PIXEL_YC* result = filter_host.process(n);
        if (result == nullptr) return fail("frame " + std::to_string(n) + " was not filtered");
        YcImage frame;
        frame.w = w;
        frame.h = h;
        frame.pixels.resize(static_cast<size_t>(w) * h);
        // Rows of the result lie max_w() pixels apart, but the saved frame has no padding, so each
        // row is copied separately. With w 250 and max_w() 256, row 2 starts at pixel 512 in the
        // result and at 500 in the copy.
        for (int y = 0; y < h; ++y)
            memcpy(&frame.pixels[static_cast<size_t>(y) * w],
                   result + static_cast<size_t>(y) * edit.max_w(), sizeof(PIXEL_YC) * w);
        if (!o.out_yc.empty() && !save_yc(platform_path(frame_name(o.out_yc, n, several)), frame))
            return fail("cannot write " + frame_name(o.out_yc, n, several));
        if (!o.out_png.empty() &&
            !save_png(platform_path(frame_name(o.out_png, n, several)), yc_to_rgb_image(frame)))
            return fail("cannot write " + frame_name(o.out_png, n, several));
    }
    // Saved after the loop, while the host is still running, because the save goes through the
    // filter's own command.
    if (!o.save_hand_work.empty()) {
        filter_host.save_answer = host::DialogAnswer{true, platform_path(o.save_hand_work)};
        filter_host.command(ID_HANDWORK_SAVE);
    }
    filter_host.stop();
    return 0;
}

// The points LineDDA reports, appended to a list.
struct PointSink {
    std::vector<POINT> points;
};

// LineDDA passes its last argument back here with every point, which carries the sink without a
// global. The sink can live on the stack because LineDDA makes all its calls before it returns.
void CALLBACK collect_point(int x, int y, LPARAM data) {
    reinterpret_cast<PointSink*>(data)->points.push_back(POINT{x, y});
}

// Prints 2 x 33 x 33 = 2178 lines in a fixed order, so that two outputs can be compared line by
// line. No module is needed.
int run_linedda() {
    const int starts[2][2] = {{0, 0}, {100, 60}};
    for (const auto& s : starts)
        for (int dy = -16; dy <= 16; ++dy)
            for (int dx = -16; dx <= 16; ++dx) {
                // A new sink for each line keeps the points of one offset out of the next.
                PointSink sink;
                LineDDA(s[0], s[1], s[0] + dx, s[1] + dy, collect_point,
                        reinterpret_cast<LPARAM>(&sink));
                printf("line %d %d %d %d :", s[0], s[1], dx, dy);
                for (const POINT& p : sink.points)
                    printf(" %d,%d", static_cast<int>(p.x), static_cast<int>(p.y));
                printf("\n");
            }
    return 0;
}

}  // namespace

// find_parameter looks up both kinds by name, so the kind is tested here: a check box's name gives
// -1 rather than an index that would address some track bar.
int track_index(const char* id) {
    const host::ParameterName* p = host::find_parameter(id);
    return p != nullptr && !p->is_check ? p->index : -1;
}

int check_index(const char* id) {
    const host::ParameterName* p = host::find_parameter(id);
    return p != nullptr && p->is_check ? p->index : -1;
}

std::string platform_path(const std::string& path) {
#if defined(_WIN32)
    if (!path.empty() && path[0] == '/') {
        // "/tmp/a.png" becomes "Z:\tmp\a.png"; relative paths and paths with a drive letter skip
        // this branch unchanged.
        std::string p = "Z:" + path;
        for (char& c : p)
            if (c == '/') c = '\\';
        return p;
    }
#endif
    return path;
}

int run_command(int argc, char** argv, const PluginModule& module) {
    if (argc < 1) return fail("no command (key, linedda, controls, cursors)");
    const std::string command = argv[0];
    if (command == "key") return run_key(argc, argv, module);
    if (command == "linedda") return run_linedda();
#if defined(_WIN32)
    if (command == "controls") {
        if (argc != 2) return fail("controls needs the version text");
        return probe_controls(module, argv[1]);
    }
    if (command == "cursors") return probe_cursors(module);
#endif
    // Outside Windows, controls and cursors also end here, as their branches are not compiled in.
    return fail("unknown command " + command);
}

}  // namespace winhost
