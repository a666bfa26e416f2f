#include "run/build_tuning.h"

namespace korvant {

// The shipped binary: every phase chooses for itself, the bar shows after a second.
build_tuning tuning_of_this_build() {
  return {};
}

}  // namespace korvant
