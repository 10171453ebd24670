#include "host/numbered_path.h"

#include <cstdio>
#include <cstring>

void numbered_path(char* out, const char* path, long frame) {
    const char* slash = std::strrchr(path, '/');
    const char* backslash = std::strrchr(path, '\\');
    const char* name = slash;
    if (!name || (backslash && backslash > name)) name = backslash;
    name = name ? name + 1 : path;
    const char* dot = std::strrchr(name, '.');
    const char* extension = dot ? dot : ".png";
    int stem = int(dot ? dot - path : std::strlen(path));
    std::snprintf(out, 1024, "%.*s_%05ld%s", stem, path, frame, extension);
}
