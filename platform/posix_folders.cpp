// POSIX form of the folder check of the thin operating-system layer
// (platform.h): whether a name that is there is a folder.
#include <cerrno>

#include <sys/stat.h>

#include "platform/platform.h"

bool plat_is_folder(const char* path) {
    struct stat st;
    if (stat(path, &st) != 0) return false;
    if (S_ISDIR(st.st_mode)) return true;
    errno = ENOTDIR;
    return false;
}
