#pragma once

#include <string>
#include <vector>

namespace korvant {

// The program's arguments, argv[0] first, in UTF-8 where the system hands them over in
// another form (Windows: UTF-16, whatever the console's code page). `argc` and `argv` are
// those that main() received.
std::vector<std::string> program_arguments(int argc, char** argv);

}  // namespace korvant
