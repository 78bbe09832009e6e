// Writes the seal of an installed copy: the last step of `cmake --install`. It seals the
// files that install put there and nothing else, so a copy installed into a folder that
// other programs share never claims their files.
#include "ObletCore/update/BundleSeal.h"

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char* argv[]) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s FOLDER FILE...  (FILEs relative to FOLDER)\n", argv[0]);
        return 2;
    }
    const std::vector<std::string> files(argv + 2, argv + argc);
    const auto sealed = oblet::BundleSeal::write(argv[1], files);
    if (!sealed) {
        std::fprintf(stderr, "%s: %s\n", argv[1], sealed.error().c_str());
        return 1;
    }
    std::printf("-- Sealed %zu files in %s\n", *sealed, argv[1]);
    return 0;
}
