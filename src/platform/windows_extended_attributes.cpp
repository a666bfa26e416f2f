#include "platform/windows_text.h"
// Needs windows.h, which windows_text.h includes, before it.
#include <aclapi.h>

#include "platform/extended_attributes.h"

namespace korvant {

// Windows keeps who may read a file in its DACL, not in extended attributes. The nearest to
// what the Linux layer does: the new file, which took the inheritable entries of its
// directory when it was made, gets the original's DACL instead, protected from inheritance
// where the original's is. A file system without ACLs (FAT) gives nothing to keep.
attribute_copy copy_extended_attributes(int from, int to) {
  attribute_copy result;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  DWORD error =
      ::GetSecurityInfo(windows::handle_of(from), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                        nullptr, nullptr, &dacl, nullptr, &descriptor);
  if (error != ERROR_SUCCESS || descriptor == nullptr) {
    if (error != ERROR_NOT_SUPPORTED && error != ERROR_INVALID_FUNCTION) {
      result.error = windows::error_number(error);
    }
    return result;
  }
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ::GetSecurityDescriptorControl(descriptor, &control, &revision);
  const SECURITY_INFORMATION what =
      DACL_SECURITY_INFORMATION |
      ((control & SE_DACL_PROTECTED) != 0 ? PROTECTED_DACL_SECURITY_INFORMATION
                                          : UNPROTECTED_DACL_SECURITY_INFORMATION);
  error = ::SetSecurityInfo(windows::handle_of(to), SE_FILE_OBJECT, what, nullptr, nullptr, dacl,
                            nullptr);
  ::LocalFree(descriptor);
  if (error != ERROR_SUCCESS && error != ERROR_NOT_SUPPORTED && error != ERROR_INVALID_FUNCTION) {
    result.error = windows::error_number(error);
  }
  return result;
}

}  // namespace korvant
