// Lumaret's entry point. For now it opens the library and says where it is; the window comes later.
#include <exception>
#include <iostream>

#include "platform/paths.h"

int main() {
    try {
        std::cout << "Lumaret library folder: " << platform::paths::libraryFolder().string() << "\n";
    } catch (const std::exception& e) {
        std::cerr << "Lumaret: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
