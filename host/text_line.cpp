// The line reader of the run's text files.
#include "host/text_line.h"

// Collects bytes until a line end, a full buffer or end of file, then skips any excess.
bool read_text_line(FILE* f, char (&line)[TEXT_LINE_MAX_CHARS + 1]) {
    size_t n = 0;
    int c = EOF;
    while (n < TEXT_LINE_MAX_CHARS && (c = std::fgetc(f)) != EOF) {
        line[n++] = char(c);
        if (c == '\n') break;
    }
    line[n] = 0;
    if (n == 0) return false;
    // With the line end as character 255, draining would swallow the next line.
    if (n == TEXT_LINE_MAX_CHARS && c != '\n') {
        while ((c = std::fgetc(f)) != EOF && c != '\n') {
        }
    }
    return true;
}
