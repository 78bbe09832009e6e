// Writes the seal of an installed copy: the last step of `cmake --install`.
#include "ObletCore/update/BundleSeal.h"

#include <cstdio>

int main(int argc, char* argv[]) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    const auto sealed = oblet::BundleSeal::write(argv[1]);
    if (!sealed) {
        std::fprintf(stderr, "%s: %s\n", argv[1], sealed.error().c_str());
        return 1;
    }
    std::printf("-- Sealed %zu files in %s\n", *sealed, argv[1]);
    return 0;
}
