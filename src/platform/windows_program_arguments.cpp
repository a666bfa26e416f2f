#include "platform/windows_text.h"
// Needs windows.h, which windows_text.h includes, before it.
#include <shellapi.h>

#include "platform/program_arguments.h"

namespace korvant {

// The command line as the system keeps it, in UTF-16, whatever the console's code page:
// names outside that code page arrive as typed, which argv's ANSI form would spoil.
std::vector<std::string> program_arguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> arguments;
  for (int i = 0; i < count; ++i) arguments.push_back(windows::to_utf8(wide[i]));
  ::LocalFree(wide);
  return arguments;
}

}  // namespace korvant
