#include "ZezezIR/app/Application.h"

int main(int argc, char* argv[]) {
    auto app = zezezir::Application::create();
    return app->run(argc, argv);
}
