/*
 * Marks the start, creates the application, and returns its run's result as exit status.
 */
#include "ZezezIR/app/Application.h"
#include "ZezezIR/app/StartupTrace.h"

int main(int argc, char* argv[]) {
    zezezir::StartupTrace::mark("main");
    auto app = zezezir::Application::create();
    zezezir::StartupTrace::mark("app-created");
    return app->run(argc, argv);
}
