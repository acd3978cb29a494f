// The program the library vault's kill tests start, and kill at a moment of their choosing, while it writes
// (or hold at a file operation of their choosing):
//   library_vault_writer save <folder> <key file>      saves document 1, 2, 3 ... until it is killed
//   library_vault_writer encrypt <folder> <key file>   turns encryption on, then saves the same way
//   library_vault_writer enable <folder> <key file>    turns encryption on, and ends
// The key file holds the 32 key bytes; no key is ever created here. The program prints "started" once it is
// about to write, and "encrypted" once encryption is on; it exits with status 1 and the error's message when
// an operation fails.

#include "app/library/vault_writer/library_vault_writer.h"

#include "app/library/library_vault.h"

#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

int main(int argc, char** argv) {
    using vellorquin::LibraryVault;
    const std::string_view mode = argc == 4 ? argv[1] : "";
    if (mode != "save" && mode != "encrypt" && mode != "enable") {
        std::cerr << "usage: library_vault_writer save|encrypt|enable <folder> <key file>\n";
        return 2;
    }
    const std::string keyFile = argv[3];
    const LibraryVault vault(
        argv[2],
        [keyFile](platform::UnlockPrompt) -> std::optional<std::string> {
            std::ifstream in(keyFile, std::ios::binary);
            return std::string(std::istreambuf_iterator<char>(in), {});
        },
        [](const std::string&) { throw std::runtime_error("the kill tests make the key"); });
    std::cout << "started" << std::endl;
    try {
        if (mode != "save") {
            vault.enableEncryption();
            std::cout << "encrypted" << std::endl;
            if (mode == "enable")
                return 0;
        }
        for (long long n = 1;; ++n)
            vault.save(vellorquin::vault_writer::document(n));
    } catch (const std::exception& error) {
        std::cerr << error.what() << "\n";
        return 1;
    }
}
