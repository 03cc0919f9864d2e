// The command line: what parses, what is refused and with which message.
#include "cli/options.h"
#include "host/parameter_names.h"
#include "plugin/filter_table.h"
#include "shell/parameters.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

// Feeds whole `key` command lines, written as plain text, to the option parser and compares either
// the filled-in options or the reason for refusal. Words are cut at white space alone, so a table
// row cannot hold a quoted, empty or spaced argument. The two large tests send each row through
// the same helper, which reorders the words, drops `key` and parses the rest against the filter's
// table. The others call the parser, the integer reader or the parameter name list directly,
// because they need input built by hand or look at one layer alone.
std::vector<std::string> split(const std::string& line) {
    std::istringstream s(line);
    std::vector<std::string> out;
    std::string w;
    while (s >> w) out.push_back(w);
    return out;
}

// A `key` command line as the command reads it: common options moved after the word key.
bool parse(const std::string& line, cli::KeyOptions* key, std::string* error) {
    std::vector<std::string> args = cli::normalised_arguments(split(line));
    // The empty test must come first, since args[0] does not exist in an empty vector. A refused
    // row that stops here still fails its test, because this text contains none of the messages
    // wanted there.
    if (args.empty() || args[0] != "key") {
        *error = "not a key command line: " + line;
        return false;
    }
    // The parser gets only what follows the word `key`: "key in.mkv -o o.mkv" arrives as three
    // arguments.
    return cli::parse_key(std::vector<std::string>(args.begin() + 1, args.end()), GetFilterTable(),
                          key, error);
}

TEST(Options, EveryParameterHasItsIdentifierInTableOrder) {
    const FILTER_DLL* t = GetFilterTable();
    // These are ASSERTs because the loop below indexes the tables: when the counts disagree the
    // test ends here instead of reading entries that may not exist.
    ASSERT_EQ(host::TRACK_NAME_COUNT, t->track_n);
    ASSERT_EQ(host::CHECK_NAME_COUNT, t->check_n);
    ASSERT_EQ(host::PARAMETER_NAME_COUNT, Track::COUNT + Check::COUNT);
    for (int i = 0; i < host::PARAMETER_NAME_COUNT; ++i) {
        const host::ParameterName& p = host::PARAMETER_NAMES[i];
        // An index counts within its own table, so a track and a check box can have the same
        // number; is_check decides which table it belongs to.
        if (p.is_check) {
            EXPECT_STREQ(p.identifier, CHECK_TABLE[p.index].identifier);
        } else {
            EXPECT_STREQ(p.identifier, TRACK_TABLE[p.index].identifier);
        }
        // Addresses are compared, not texts. If two entries shared an identifier, the lookup could
        // return only one of them and the other would fail here.
        EXPECT_EQ(host::find_parameter(p.identifier), &p);
    }
    // "chroma" is the beginning of chroma_width, so this also shows that a lookup needs the whole
    // name.
    EXPECT_EQ(host::find_parameter("chroma"), nullptr);
    EXPECT_EQ(host::find_parameter("head_frame")->index, Track::head_frame);
    EXPECT_TRUE(host::find_parameter("debug_split")->is_check);
}

TEST(Options, AcceptedCommandLines) {
    struct Case {
        const char* line;
        // A plain function pointer is enough because the lambdas capture nothing; each sees only
        // the options it is handed.
        void (*check)(const cli::KeyOptions&);
    };
    const Case cases[] = {
        {"key in.mkv -b bg.png -o out.mkv",
         [](const cli::KeyOptions& k) {
             EXPECT_EQ(k.input, "in.mkv");
             EXPECT_EQ(k.background, "bg.png");
             EXPECT_EQ(k.output, "out.mkv");
             // With -b given no head frame is needed, and the flag tells "not given" apart from
             // any frame number.
             EXPECT_FALSE(k.head_frame_given);
             EXPECT_EQ(k.first_frame, 0);
             // -1 stands for no last frame, the same value that "--frames 5:" leaves.
             EXPECT_EQ(k.last_frame, -1);
             EXPECT_FALSE(k.quiet);
             EXPECT_EQ(k.jobs, 0);  // one per processor
             // -1 means no descriptor was given. The user cannot enter it, as "--worker-raw -1" is
             // refused below.
             EXPECT_EQ(k.worker_raw_fd, -1);
         }},
        {"key in.mkv -b b.mkv -o o.mkv --jobs 6",
         [](const cli::KeyOptions& k) { EXPECT_EQ(k.jobs, 6); }},
        {"key in.mkv --head-frame 120 --output=out.mkv -q",
         [](const cli::KeyOptions& k) {
             // This line has no -b: the head frame takes its place, and without either the parser
             // refuses.
             EXPECT_TRUE(k.head_frame_given);
             EXPECT_EQ(k.head_frame, 120);
             EXPECT_TRUE(k.quiet);
         }},
        {"key in.mkv --set head_frame=9999 -o o.mkv",
         [](const cli::KeyOptions& k) { EXPECT_EQ(k.head_frame, 9999); }},
        {"key in.mkv -b b.mkv -o o.mkv --set chroma_width=0 --set=debug_split=1",
         [](const cli::KeyOptions& k) {
             // The size is asserted before the elements are read. Settings keep the order of the
             // command line, in both the "--set X" and "--set=X" forms.
             ASSERT_EQ(k.settings.size(), 2u);
             EXPECT_FALSE(k.settings[0].is_check);
             EXPECT_EQ(k.settings[0].index, Track::chroma_width);
             EXPECT_EQ(k.settings[0].value, 0);
             EXPECT_TRUE(k.settings[1].is_check);
             EXPECT_EQ(k.settings[1].index, Check::debug_split);
             EXPECT_EQ(k.settings[1].value, 1);
         }},
        {"key in.mkv -b b.mkv -o o.mkv --matte --set mask_color2=4",
         [](const cli::KeyOptions& k) {
             // --matte expands where it stands; later settings win.
             ASSERT_EQ(k.settings.size(), 4u);
             EXPECT_EQ(k.settings[0].index, Track::mask_type);
             EXPECT_EQ(k.settings[0].value, 3);
             EXPECT_EQ(k.settings[1].index, Track::mask_color1);
             EXPECT_EQ(k.settings[1].value, 0);
             EXPECT_EQ(k.settings[2].index, Track::mask_color2);
             EXPECT_EQ(k.settings[2].value, 7);
             // The explicit 4 is added as a fourth entry and the 7 from --matte stays in the list,
             // so the settings have to be applied from front to back.
             EXPECT_EQ(k.settings[3].value, 4);
         }},
        {"key in.mkv -b b.mkv -o o.mkv --view1 EGLINE_A --view2=EGLINE_B --view3 INNER_EG",
         [](const cli::KeyOptions& k) {
             // Options count from 1 and the array from 0: --view1 fills views[0].
             EXPECT_EQ(k.views[0], "EGLINE_A");
             EXPECT_EQ(k.views[1], "EGLINE_B");
             EXPECT_EQ(k.views[2], "INNER_EG");
         }},
        {"key in.mkv -b b.mkv -o o.mkv --frames 10:20",
         [](const cli::KeyOptions& k) {
             EXPECT_EQ(k.first_frame, 10);
             EXPECT_EQ(k.last_frame, 20);
         }},
        {"key in.mkv -b b.mkv -o o.mkv --frames 7",
         [](const cli::KeyOptions& k) {
             // A single number is both ends of the range, so 7 selects frame 7 alone.
             EXPECT_EQ(k.first_frame, 7);
             EXPECT_EQ(k.last_frame, 7);
         }},
        {"key in.mkv -b b.mkv -o o.mkv --frames 5:",
         [](const cli::KeyOptions& k) {
             EXPECT_EQ(k.first_frame, 5);
             EXPECT_EQ(k.last_frame, -1);
         }},
        {"key in.mkv -b b.mkv -o o.mkv --frames :5",
         [](const cli::KeyOptions& k) {
             // A missing FIRST becomes 0, while a missing LAST becomes -1.
             EXPECT_EQ(k.first_frame, 0);
             EXPECT_EQ(k.last_frame, 5);
         }},
        {"key in.png -b b.png -o o.mkv --fps 30000/1001 --hand-work hw.csv",
         [](const cli::KeyOptions& k) {
             // The rate stays a fraction, so 30000/1001 is held exactly rather than rounded to
             // about 29.97.
             EXPECT_EQ(k.fps_num, 30000);
             EXPECT_EQ(k.fps_den, 1001);
             EXPECT_EQ(k.hand_work, "hw.csv");
         }},
        {"key in.mkv -b b.mkv -o o.mkv --contact-sheet s.png --sheet-frame 3",
         [](const cli::KeyOptions& k) {
             EXPECT_EQ(k.contact_sheet, "s.png");
             EXPECT_EQ(k.sheet_frame, 3);
         }},
    };
    for (const Case& c : cases) {
        // Fresh options for each row, so that a value set by an earlier line cannot make a later
        // check pass.
        cli::KeyOptions key;
        std::string error;
        // A refused line ends the whole test, because the check would otherwise read half-filled
        // options.
        ASSERT_TRUE(parse(c.line, &key, &error)) << c.line << ": " << error;
        // An ASSERT that fails inside a check leaves only that lambda; the loop goes on to the
        // next row.
        c.check(key);
    }
}

TEST(Options, RefusedCommandLinesSayWhy) {
    struct Case {
        const char* line;
        const char* message;  // a part of the reason
    };
    // Many rows sit one step outside a range, such as chroma_width at -1 and 256 for 0 to 255.
    // "--jobs 0" is refused although 0 is the stored default, so one process per processor is had
    // by leaving the option out. In "--head-frame -3" and "--frames -2" the word after the option
    // is read as its value despite the leading minus.
    const Case cases[] = {
        {"key -b b.mkv -o o.mkv", "give the INPUT file"},
        {"key a.mkv b.mkv -b c.mkv -o o.mkv", "unexpected 'b.mkv'"},
        {"key in.mkv -b b.mkv", "give the OUTPUT file with -o"},
        {"key in.mkv -o o.mkv", "--head-frame K is required"},
        {"key in.mkv -b b.mkv -o o.mkv -o p.mkv", "-o: give one output file"},
        {"key in.mkv -b b.mkv -o", "-o: a value is missing"},
        {"key in.mkv -b b.mkv -o o.mkv --blend", "unknown option --blend"},
        {"key in.mkv -b b.mkv -o o.mkv --jobs 0", "--jobs 0: expected a number of processes"},
        {"key in.mkv -b b.mkv -o o.mkv --jobs all", "--jobs all: expected a number"},
        {"key in.mkv -b b.mkv -o o.mkv --worker-raw -1", "--worker-raw -1: expected a file"},
        {"key in.mkv -b b.mkv -o o.mkv --worker-raw 3 --contact-sheet s.png",
         "a worker of --jobs writes no contact sheet"},
        {"key in.mkv --head-frame -3 -o o.mkv", "--head-frame -3: expected a frame number"},
        {"key in.mkv --head-frame x -o o.mkv", "--head-frame x: expected a frame number"},
        {"key in.mkv -b b.mkv -o o.mkv --set chroma_width", "expected NAME=VALUE"},
        {"key in.mkv -b b.mkv -o o.mkv --set chroma=3", "unknown parameter 'chroma'"},
        {"key in.mkv -b b.mkv -o o.mkv --set chroma_width=1.5", "the value must be an integer"},
        {"key in.mkv -b b.mkv -o o.mkv --set chroma_width=", "the value must be an integer"},
        {"key in.mkv -b b.mkv -o o.mkv --set chroma_width=256",
         "--set chroma_width=256: chroma_width must be 0 to 255"},
        {"key in.mkv -b b.mkv -o o.mkv --set chroma_width=-1", "chroma_width must be 0 to 255"},
        {"key in.mkv -b b.mkv -o o.mkv --set edge_sens_upper=0",
         "edge_sens_upper must be 1 to 250"},
        {"key in.mkv -b b.mkv -o o.mkv --set edge_fill=3", "edge_fill must be 0 to 2"},
        {"key in.mkv -b b.mkv -o o.mkv --set grain_pixels=10000", "grain_pixels must be 1 to 9999"},
        {"key in.mkv -b b.mkv -o o.mkv --set round_strength=11", "round_strength must be 1 to 10"},
        {"key in.mkv -b b.mkv -o o.mkv --set pen_tip=0", "pen_tip must be 1 to 5"},
        {"key in.mkv -b b.mkv -o o.mkv --set hold_frames=301", "hold_frames must be 0 to 300"},
        {"key in.mkv -b b.mkv -o o.mkv --set mask_type=4", "mask_type must be 0 to 3"},
        {"key in.mkv -b b.mkv -o o.mkv --set mask_color1=8", "mask_color1 must be 0 to 7"},
        {"key in.mkv -b b.mkv -o o.mkv --set head_frame=10000", "head_frame must be 0 to 9999"},
        {"key in.mkv -b b.mkv -o o.mkv --set debug_split=2", "debug_split must be 0 to 1"},
        {"key in.mkv -b b.mkv -o o.mkv --set precise_chroma=-1", "a check box: 0 off, 1 on"},
        {"key in.mkv -b b.mkv -o o.mkv --matte=1", "--matte takes no value"},
        {"key in.mkv -b b.mkv -o o.mkv --view1 INPUT_B",
         "--view1 INPUT_B: choose INPUT_A|EGLINE_A"},
        {"key in.mkv -b b.mkv -o o.mkv --view3 input_a",
         "--view3 input_a: choose EGLINE_A|EGLINE_B|INNER_EG"},
        {"key in.mkv -b b.mkv -o o.mkv --frames 9:3", "LAST comes before FIRST"},
        {"key in.mkv -b b.mkv -o o.mkv --frames :", "expected FIRST:LAST"},
        {"key in.mkv -b b.mkv -o o.mkv --frames a:3", "expected FIRST:LAST"},
        {"key in.mkv -b b.mkv -o o.mkv --frames -2", "expected FIRST:LAST"},
        {"key in.mkv -b b.mkv -o o.mkv --fps 0", "--fps 0: expected a rate"},
        {"key in.mkv -b b.mkv -o o.mkv --fps 30/0", "--fps 30/0: expected a rate"},
        {"key in.mkv -b b.mkv -o o.mkv --sheet-frame 3", "--sheet-frame needs --contact-sheet"},
    };
    for (const Case& c : cases) {
        cli::KeyOptions key;
        std::string error;
        // EXPECT rather than ASSERT, so one run reports every row that goes wrong.
        EXPECT_FALSE(parse(c.line, &key, &error)) << c.line;
        EXPECT_NE(error.find(c.message), std::string::npos)
            << c.line << "\n  said: " << error << "\n  want: " << c.message;
    }
}

TEST(Options, TheLongestHandWorkPathTheFilterCanTake) {
    cli::KeyOptions key;
    std::string error;
    // The words start after `key` because parse_key is called directly. --hand-work comes last, so
    // the string pushed next becomes its value.
    std::vector<std::string> args = split("in.mkv -b b.mkv -o o.mkv --hand-work");
    args.push_back(std::string(259, 'h'));
    EXPECT_TRUE(cli::parse_key(args, GetFilterTable(), &key, &error)) << error;
    // One more character makes 260, the first length that is refused.
    args.back() += "h";
    // A second object keeps the path accepted above out of the refused call.
    cli::KeyOptions longer;
    EXPECT_FALSE(cli::parse_key(args, GetFilterTable(), &longer, &error));
    EXPECT_NE(error.find("1 to 259 characters"), std::string::npos) << error;
}

TEST(Options, IntegersAreStrictDecimals) {
    struct Case {
        const char* text;
        bool ok;
        int value;
    };
    // 2147483647 is the largest 32-bit int; one more must be refused, not wrapped to a negative
    // number. "3 " and "0x10" begin with a valid digit, so they catch a reader that stops at the
    // first bad character and reports 3 or 0.
    const Case cases[] = {
        {"0", true, 0},           {"-12", true, -12}, {"2147483647", true, 2147483647},
        {"2147483648", false, 0}, {"", false, 0},     {"-", false, 0},
        {"+3", false, 0},         {"3 ", false, 0},   {"0x10", false, 0},
    };
    for (const Case& c : cases) {
        // No row expects -999, so a call that reports success without storing a result is caught.
        int v = -999;
        EXPECT_EQ(cli::parse_int(c.text, &v), c.ok) << c.text;
        // After a refusal v is not looked at; the value column of those rows is only a filler.
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
}

}  // namespace
