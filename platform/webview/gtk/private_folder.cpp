// Private folders of the user.
#include "private_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace webview::gtk {

// lstat does not follow a link, so a link to a private folder is not accepted.
bool is_private_folder(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0)
        return false;
    return S_ISDIR(st.st_mode) && st.st_uid == getuid() && (st.st_mode & 077) == 0;
}

bool make_private_folder(const std::string& path) {
    // Starting at 1 skips the root slash: "/a/b/c" makes "/a" and then "/a/b".
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        const std::string above = path.substr(0, slash);
        if (mkdir(above.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0)
        return false;
    if (!S_ISDIR(st.st_mode) || st.st_uid != getuid()) {
        // lstat succeeded, so errno has to be set by hand.
        errno = EPERM;
        return false;
    }
    // Only the owner's bits are kept: 0755 becomes 0700.
    if ((st.st_mode & 077) != 0 && chmod(path.c_str(), st.st_mode & 0700) != 0)
        return false;
    return true;
}

}  // namespace webview::gtk
