// Writes the demo's sounds (demo_sounds.h).
//   demo-sounds <raw-dir> <package-dir>
#include <cstdio>

#include "demo_sounds.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: demo-sounds <raw-dir> <package-dir>\n");
        return 2;
    }
    return demo_sounds::write_banks(argv[1]) && demo_sounds::write_update_music(argv[2]) ? 0 : 1;
}
