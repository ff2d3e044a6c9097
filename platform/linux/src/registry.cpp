// RegOpenKeyExA / RegQueryValueExA / RegCloseKey over the registry file.
//
// Every call reads and parses the file once, afresh, so a change to the file is
// seen by the next call, even through a key opened before the change. A file
// that is not a regular file, or is too large, fails the call with
// ERROR_BAD_FILE_TYPE or ERROR_FILE_TOO_LARGE.
#include <cstring>
#include <optional>
#include <string>

#include "handles.h"
#include "registry_file.h"

namespace vlyn::platform::detail {
namespace {

// An opened key: its canonical path.
class RegistryKey : public KernelObject {
 public:
  static constexpr ObjectKind kKind = ObjectKind::kRegistryKey;
  explicit RegistryKey(std::string path) : KernelObject(kKind), path(std::move(path)) {}
  const std::string path;
};

std::optional<std::string> PredefinedPath(HKEY key) {
  if (key == HKEY_CLASSES_ROOT) return "hkey_classes_root";
  if (key == HKEY_CURRENT_USER) return "hkey_current_user";
  if (key == HKEY_LOCAL_MACHINE) return "hkey_local_machine";
  if (key == HKEY_USERS) return "hkey_users";
  if (key == HKEY_CURRENT_CONFIG) return "hkey_current_config";
  return std::nullopt;
}

std::optional<std::string> KeyPath(HKEY key) {
  if (std::optional<std::string> root = PredefinedPath(key)) return root;
  if (auto opened = LookupHandleAs<RegistryKey>(reinterpret_cast<HANDLE>(key))) return opened->path;
  return std::nullopt;
}

}  // namespace
}  // namespace vlyn::platform::detail

using namespace vlyn::platform::detail;

LSTATUS RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD, REGSAM, PHKEY result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  try {
    std::optional<std::string> base = KeyPath(key);
    if (!base) return ERROR_INVALID_HANDLE;
    std::string path = AppendKeyPath(*base, subKey ? subKey : "");
    LSTATUS status = ERROR_SUCCESS;
    const RegistryFile registry = RegistryFile::Load(&status);
    if (status != ERROR_SUCCESS) return status;
    if (!registry.hasKey(path)) return ERROR_FILE_NOT_FOUND;
    *result = reinterpret_cast<HKEY>(InsertHandle(std::make_shared<RegistryKey>(std::move(path))));
    return ERROR_SUCCESS;
  } catch (...) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
}

LSTATUS RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                         LPDWORD dataSize) {
  if (reserved || (data && !dataSize)) return ERROR_INVALID_PARAMETER;
  try {
    std::optional<std::string> path = KeyPath(key);
    if (!path) return ERROR_INVALID_HANDLE;
    LSTATUS status = ERROR_SUCCESS;
    const RegistryFile registry = RegistryFile::Load(&status);
    if (status != ERROR_SUCCESS) return status;
    if (!registry.hasKey(*path)) return ERROR_KEY_DELETED;  // removed since it was opened
    const RegistryValue* value = registry.value(*path, valueName ? valueName : "");
    if (!value) return ERROR_FILE_NOT_FOUND;
    if (type) *type = value->type;
    const DWORD size = static_cast<DWORD>(value->data.size());
    if (data) {
      if (*dataSize < size) {
        *dataSize = size;  // the size needed; the buffer is left as it was
        return ERROR_MORE_DATA;
      }
      if (size) std::memcpy(data, value->data.data(), size);
    }
    if (dataSize) *dataSize = size;
    return ERROR_SUCCESS;
  } catch (...) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
}

LSTATUS RegCloseKey(HKEY key) {
  if (PredefinedPath(key)) return ERROR_SUCCESS;
  HANDLE handle = reinterpret_cast<HANDLE>(key);
  if (!LookupHandleAs<RegistryKey>(handle) || !RemoveHandle(handle)) return ERROR_INVALID_HANDLE;
  return ERROR_SUCCESS;
}
