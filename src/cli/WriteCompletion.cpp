// Build-time tool: writes the bash completion of quillset-cli from its option table.
// write-completion OUTPUT EXTENSIONS, EXTENSIONS being the office files' extensions joined by '|'.
#include "cli/OptionTable.h"

#include <fstream>
#include <iostream>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::cerr << "usage: quillset-cli-completion OUTPUT EXTENSIONS\n";
        return 2;
    }
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out << quillset::cli::bashCompletion(argv[2]);
    out.close();
    if (!out) {
        std::cerr << "quillset-cli-completion: cannot write " << argv[1] << "\n";
        return 1;
    }
    return 0;
}
