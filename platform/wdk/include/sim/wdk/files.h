// sim/wdk/files.h - control API of the file system: where "\SystemRoot\" points.
//
// Thread-safe. ResetWorld() unsets it; then every open of a \SystemRoot\ name fails with
// STATUS_OBJECT_PATH_NOT_FOUND.
#pragma once

#include <string>

namespace sim::wdk {

void SetSystemRootFolder(const std::string& folder);
size_t OpenFileCount();

}  // namespace sim::wdk
