// Drives the engine for scripts that check its copies with other readers: opens SOURCE, sets NAME=VALUE
// or removes -NAME (built-in properties by name), saves TARGET, and prints what TARGET then holds, one
// "NAME<tab>VALUE" line for every built-in property its format has a place for.
// Exit status: 0 saved, 1 an edit or the save refused, 2 SOURCE or TARGET not opened, 3 a usage error.

#include "engine/BuiltinProperty.h"
#include "engine/Document.h"
#include "engine/EngineError.h"

#include <iostream>
#include <optional>
#include <string>
#include <string_view>

using namespace quillset::engine;

namespace {

int usage(const std::string& why)
{
    std::cerr << "quillset_set_properties: " << why << "\nusage: quillset_set_properties SOURCE TARGET "
              << "[NAME=VALUE | -NAME]...\n";
    return 3;
}

std::optional<int> edit(Document& document, std::string_view argument)
{
    const bool remove = argument.starts_with('-');
    const std::size_t equals = argument.find('=');
    if (!remove && equals == std::string_view::npos)
        return usage("expected NAME=VALUE or -NAME, not \"" + std::string(argument) + "\"");
    std::string_view name = remove ? argument.substr(1) : argument.substr(0, equals);
    std::optional<BuiltinProperty> property = propertyNamed(name);
    if (!property)
        return usage("no built-in property is named \"" + std::string(name) + "\"");
    if (remove)
        document.unsetProperty(*property);
    else
        document.setProperty(*property, std::string(argument.substr(equals + 1)));
    return std::nullopt;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return usage("SOURCE and TARGET are needed");
    std::unique_ptr<Document> document;
    try {
        document = openDocument(argv[1]);
    } catch (const EngineError& e) {
        std::cerr << e.what() << "\n";
        return 2;
    }
    try {
        for (int i = 3; i < argc; ++i)
            if (std::optional<int> failed = edit(*document, argv[i]))
                return *failed;
        document->saveAs(argv[2]);
        std::unique_ptr<Document> saved = openDocument(argv[2]);
        for (BuiltinProperty property : kEveryProperty)
            if (saved->holds(property))
                std::cout << nameOf(property) << '\t' << saved->property(property) << '\n';
    } catch (const EngineError& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
    return 0;
}
