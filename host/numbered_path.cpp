#include "host/numbered_path.h"

#include <cstdio>
#include <cstring>

void numbered_path(char* out, const char* path, long frame) {
    const char* base = path;
    for (const char* p = path; *p; p++)
        if (*p == '/' || *p == '\\') base = p + 1;
    const char* dot = std::strrchr(base, '.');
    int stem = dot ? (int)(dot - path) : (int)std::strlen(path);
    std::snprintf(out, 1024, "%.*s_%05ld%s", stem, path, frame, dot ? dot : ".png");
}
