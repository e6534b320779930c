// The command line and the standard streams on POSIX systems: bytes in,
// bytes out.
#include "Console.h"

#include <unistd.h>

namespace ferro::cli {

std::vector<std::string> commandLineArguments(int argc, char** argv)
{
    return std::vector<std::string>(argv, argv + argc);
}

void setUpStandardStreams() {}

bool standardOutputIsTerminal()
{
    return ::isatty(STDOUT_FILENO);
}

}  // namespace ferro::cli
