#pragma once

#include <string_view>

namespace korvant::testing {

// The platform layer of the build under test, as CMake chose it (KORVANT_PLATFORM_LAYER):
// "linux", "posix" (the portable one, POSIX.1-2008 calls only) or "windows". Tests of a
// facility that only some layers have skip elsewhere and say why.
inline constexpr std::string_view platform_layer = KORVANT_PLATFORM_LAYER;
inline constexpr bool linux_layer = platform_layer == "linux";
inline constexpr bool windows_layer = platform_layer == "windows";

// New files and work files have no name while they are written (O_TMPFILE); elsewhere they
// stand under stand-in names (".NAME.korvant-PID-DIGITS.part") until they get their place.
inline constexpr bool unnamed_files = linux_layer;

// Two names can swap the files they stand for at once (renameat2 with RENAME_EXCHANGE): a
// sorted file takes its original's name with no moment in which another program could put a
// file of its own there unseen.
inline constexpr bool swaps_names = linux_layer;

// Names that differ only in case are one file (Windows): the name rule's case variants
// cannot stand side by side.
inline constexpr bool names_ignore_case = windows_layer;

// Files have permission bits (0640); Windows keeps only whether a file is read-only.
inline constexpr bool permission_bits = !windows_layer;

// The names among `names` that are no stand-in of a run.
template <typename Names>
Names without_stand_ins(Names names) {
  std::erase_if(names, [](std::string_view name) {
    return name.starts_with('.') && name.find(".korvant-") != std::string_view::npos &&
           name.ends_with(".part");
  });
  return names;
}

}  // namespace korvant::testing
