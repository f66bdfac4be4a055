// Sets and unsets built-in properties of one file through the engine and saves a copy, for the scripts
// that read the copies with other programs: set_properties SOURCE TARGET (NAME=VALUE | -NAME)...
// A failure prints the engine's description and exits 1; a usage error exits 2.
#include "engine/BuiltinProperty.h"
#include "engine/Document.h"
#include "engine/EngineError.h"

#include <cstdio>
#include <optional>
#include <string>

using namespace quillset::engine;

namespace {

int usage(const std::string& why)
{
    std::fprintf(stderr, "set_properties: %s\nusage: set_properties SOURCE TARGET (NAME=VALUE | -NAME)...\n",
                 why.c_str());
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return usage("a source and a target are needed");
    try {
        auto file = openDocument(argv[1]);
        for (int i = 3; i < argc; ++i) {
            const std::string edit = argv[i];
            const bool unset = edit.starts_with('-');
            const std::size_t equals = edit.find('=');
            if (!unset && equals == std::string::npos)
                return usage("\"" + edit + "\" is neither NAME=VALUE nor -NAME");
            const std::string name = unset ? edit.substr(1) : edit.substr(0, equals);
            const std::optional<BuiltinProperty> property = propertyNamed(name);
            if (!property)
                return usage("no property is named \"" + name + "\"");
            if (unset)
                file->unsetProperty(*property);
            else
                file->setProperty(*property, edit.substr(equals + 1));
        }
        file->saveAs(argv[2]);
    } catch (const EngineError& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
