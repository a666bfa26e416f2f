#pragma once

#include <string>
#include <vector>

namespace korvant {

// What giving a file another file's extended attributes came to.
struct attribute_copy {
  // 0, or the error number of an attribute that could not be read or set: the copy must not
  // take the original's place, since it would not give the same access.
  int error = 0;
  // Attributes that only a privileged process may set (trusted.*, security.*) and that this
  // one could not: left out, for the caller to say so.
  std::vector<std::string> dropped;
};

// Gives the file open at `to` every extended attribute of the file open at `from`, its access
// ACL (system.posix_acl_access) among them, as `cp --preserve=all` does. When `from` has no
// ACL, one that `to` inherited from its directory's default ACL is removed, so that the mode
// bits alone decide who may read it, as they did for `from`. Call it before the mode bits are
// set: the ACL's mask follows them.
attribute_copy copy_extended_attributes(int from, int to);

}  // namespace korvant
