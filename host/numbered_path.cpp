/*
 * Splits a picture's path at its extension and puts a frame number between the parts. The split is
 * a function of its own so that other code can work out the same names.
 */
#include "host/numbered_path.h"

#include <cstdio>
#include <cstring>

void numbered_parts(const char* path, size_t* stem_length, const char** extension) {
    const char* slash = std::strrchr(path, '/');
    const char* backslash = std::strrchr(path, '\\');
    const char* name = slash;
    // The later separator wins, so a dot in a folder name is not taken for an extension.
    if (!name || (backslash && backslash > name)) name = backslash;
    name = name ? name + 1 : path;
    const char* dot = std::strrchr(name, '.');
    *extension = dot ? dot : ".png";
    *stem_length = dot ? size_t(dot - path) : std::strlen(path);
}

void numbered_path(char* out, const char* path, long frame) {
    size_t stem = 0;
    const char* extension = nullptr;
    numbered_parts(path, &stem, &extension);
    std::snprintf(out, 1024, "%.*s_%05ld%s", int(stem), path, frame, extension);
}
