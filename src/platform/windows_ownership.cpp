#include "platform/ownership.h"
#include "platform/windows_text.h"

namespace korvant {

// Windows files have an owner (a SID) but no owner and group numbers: the new file is its
// maker's, as every new file is, and the DACL that copy_extended_attributes gives it decides
// who may read it. Nothing is lost that could be kept, so both count as kept.
ownership_kept give_owner(int, const file_status&) {
  return {true, true};
}

// The one permission that Windows keeps beside the DACL: read-only where nobody may write.
// The hidden mark of a new file under its stand-in name goes with it.
int give_permissions(int fd, const file_status& model, bool) {
  FILE_BASIC_INFO info{};
  info.FileAttributes =
      (model.permissions & 0222) == 0 ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL;
  return ::SetFileInformationByHandle(windows::handle_of(fd), FileBasicInfo, &info, sizeof info)
             ? 0
             : windows::last_error();
}

}  // namespace korvant
