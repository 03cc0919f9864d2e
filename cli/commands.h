// The commands of `mokurina`: key and info. Messages go to `err`, each naming the
// file and the reason; the result is the process's exit status (0 done, 1 failed,
// 2 the command line was wrong).
#pragma once

#include "cli/options.h"

#include <ostream>
#include <string>
#include <vector>

namespace cli {

const int EXIT_OK = 0;
const int EXIT_FAILED = 1;
const int EXIT_USAGE = 2;

// args: the arguments after the program name. `terminal`: standard error is a
// terminal, so a progress bar may be drawn.
int cli_main(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
             bool terminal);

int run_info(std::ostream& out, std::ostream& err);
int run_key(const KeyOptions& options, std::ostream& err, bool terminal);

}  // namespace cli
