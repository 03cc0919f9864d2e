// The commands of `mokurina`: key and info. Messages go to `err`, each naming the
// file and the reason; the result is the process's exit status (0 done, 1 failed,
// 2 the command line was wrong).
#pragma once

#include "cli/file_identity.h"
#include "cli/options.h"

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace cli {

const int EXIT_OK = 0;
const int EXIT_FAILED = 1;
const int EXIT_USAGE = 2;

// Where a command talks. `terminal`: standard error is a terminal, so a progress bar
// may be drawn. `ask`: puts a yes/no question to the user (null: nobody to ask).
struct Console {
    std::ostream& out;
    std::ostream& err;
    bool terminal = false;
    std::function<bool(const std::string& question)> ask;
};

// A command word and what runs it with the arguments after the word. New commands
// are added to the table in commands.cpp.
struct Subcommand {
    const char* name;
    int (*run)(const std::vector<std::string>& args, Console& console);
};
extern const Subcommand SUBCOMMANDS[];
extern const int SUBCOMMAND_COUNT;

// args: the arguments after the program name.
int cli_main(const std::vector<std::string>& args, Console& console);
int cli_main(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
             bool terminal);

int run_info(std::ostream& out, std::ostream& err);
int run_key(const KeyOptions& options, Console& console);

// The output rules every command that writes files shares; each returns EXIT_OK or,
// having said why on `err`, EXIT_FAILED.
// No output may be an input or another output (by what the files are on disk).
int check_outputs_apart(const std::vector<FileSet>& inputs, const std::vector<FileSet>& outputs,
                        std::ostream& err);
// An output that exists is replaced only with -y (ALWAYS), or when the user says so on a
// terminal; -n (NEVER) never replaces. Only regular files are ever replaced.
int check_existing(const std::string& label, const std::vector<std::string>& files,
                   Overwrite overwrite, Console& console);

// "1 frame", "2 frames".
std::string frames_text(int n);

}  // namespace cli
