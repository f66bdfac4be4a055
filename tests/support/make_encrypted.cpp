// Encrypted fixtures for the scripts' tests, made by the engine's own encryptor. The password is the
// first line of standard input, never an argument.
//   quillset_make_encrypted KIND|PACKAGE OUT agile KEYBITS HASH SPINCOUNT
//   quillset_make_encrypted KIND|PACKAGE OUT standard KEYBITS
//   quillset_make_encrypted KIND OUT opendocument aes|blowfish   (odt, ods, odp...: entries encrypted)
//   quillset_make_encrypted --decrypt FILE OUT      (the package inside, decrypted)
// KIND is one of the minimal documents' kinds (xlsx, docx, pptx...); otherwise a package file's path.
#include "support/DocumentFixtures.h"
#include "support/EncryptedFixtures.h"
#include "support/Files.h"
#include "support/TestPackage.h"

#include <exception>
#include <iostream>
#include <string>

using namespace quillset::test;

int main(int argc, char** argv)
{
    try {
        std::string password;
        std::getline(std::cin, password);
        std::string first = argc > 1 ? argv[1] : "";
        if (first == "--decrypt" && argc == 4) {
            writeFile(argv[3], decryptedPackage(argv[2], password));
            return 0;
        }
        std::string method = argc > 3 ? argv[3] : "";
        if (method == "opendocument" && argc == 5) {
            EntryMethod how;
            how.aes = std::string(argv[4]) == "aes";
            writeFile(argv[2], buildArchive({.entries = encryptedOpenDocumentEntries(first, password, how)}).bytes);
            return 0;
        }
        if (!((method == "agile" && argc == 7) || (method == "standard" && argc == 5))) {
            std::cerr << "usage: see the head of make_encrypted.cpp\n";
            return 2;
        }
        std::string package = first.find('/') == std::string::npos && first.find('.') == std::string::npos
                                  ? minimalDocument(first)
                                  : readFile(first);
        Encryption how;
        how.agile = method == "agile";
        how.keyBits = unsigned(std::stoul(argv[4]));
        if (how.agile) {
            how.hash = argv[5];
            how.spinCount = std::uint32_t(std::stoul(argv[6]));
        }
        writeFile(argv[2], encryptedPackageFile(package, password, how));
        return 0;
    } catch (const std::exception& error) {
        std::cerr << "quillset_make_encrypted: " << error.what() << "\n";
        return 1;
    }
}
