// What differs between systems around the ferrolock command besides its
// files: how the command line arrives and how the standard streams carry
// text. POSIX systems pass both through as bytes; Windows hands the command
// line over as UTF-16 and shows text on a console as UTF-16.
#pragma once

#include <string>
#include <vector>

namespace ferro::cli {

// The arguments, program name first, as UTF-8.
std::vector<std::string> commandLineArguments(int argc, char** argv);

// Makes std::cout and std::cerr carry the UTF-8 they are given: on a Windows
// console as text the console shows, anywhere else as the bytes themselves
// (no line-end translation, so --print0 and "-o -" stay exact).
void setUpStandardStreams();

// True when standard output is a terminal (a console on Windows).
bool standardOutputIsTerminal();

}  // namespace ferro::cli
