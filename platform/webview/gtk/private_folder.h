// Folders private to the user: this user's own, with no access for group or others.
// Thread-safety: plain functions over the file system.
#ifndef PLATFORM_WEBVIEW_GTK_PRIVATE_FOLDER_H_
#define PLATFORM_WEBVIEW_GTK_PRIVATE_FOLDER_H_

#include <string>

namespace webview::gtk {

// True when `path` is a folder (not a link to one) of this user that no one else may enter.
bool is_private_folder(const std::string& path);

// Makes `path` a private folder: creates it, and the folders above it that are missing, with mode
// 0700, and takes group and other access away from a folder of this user that exists already.
// False, with errno set, when that cannot be done or `path` is not this user's own folder.
// REQUIRES: path is absolute.
bool make_private_folder(const std::string& path);

}  // namespace webview::gtk

#endif  // PLATFORM_WEBVIEW_GTK_PRIVATE_FOLDER_H_
