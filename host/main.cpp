#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: FerlRuntime <rom> [options]\n");
        return 2;
    }
    (void)argv;
    return 0;
}
