// mokurina: keys a subject out of footage by comparing it with a clean take, running
// the Mokurina filter plug-in in a host of its own.
#include "cli/commands.h"
#include "cli/serve.h"

extern "C" {
#include <libavutil/log.h>
}

#include <unistd.h>

#include <iostream>

int main(int argc, char** argv) {
    av_log_set_level(AV_LOG_ERROR);
    std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && args[0] == "serve")
        return cli::serve_main(std::vector<std::string>(args.begin() + 1, args.end()), std::cout,
                               std::cerr);
    return cli::cli_main(args, std::cout, std::cerr, isatty(STDERR_FILENO) != 0);
}
