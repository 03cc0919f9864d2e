// mokurina: keys a subject out of footage by comparing it with a clean take, running
// the Mokurina filter plug-in in a host of its own.
#include "cli/commands.h"
#include "cli/temp_files.h"

#include <unistd.h>

#include <iostream>
#include <string>

int main(int argc, char** argv) {
    cli::install_cleanup_on_signals();
    std::vector<std::string> args(argv + 1, argv + argc);
    const bool terminal = isatty(STDERR_FILENO) != 0;
    cli::Console console{std::cout, std::cerr, terminal, nullptr};
    // As FFmpeg does: a question only when someone can answer it on a terminal.
    if (terminal && isatty(STDIN_FILENO) != 0)
        console.ask = [](const std::string& question) {
            std::cerr << question << std::flush;
            std::string answer;
            if (!std::getline(std::cin, answer)) return false;
            return !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y');
        };
    return cli::cli_main(args, console);
}
