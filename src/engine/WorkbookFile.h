#pragma once

#include "engine/BuiltinProperty.h"

#include <memory>
#include <string>

namespace quillset::engine {

// One workbook file opened by a format reader: its current built-in properties, the changes made to
// them, and a save that writes a copy in which only the changed properties differ.
class WorkbookFile {
public:
    virtual ~WorkbookFile() = default;

    virtual std::string property(BuiltinProperty property) const = 0; // UTF-8, "" when absent
    virtual void setProperty(BuiltinProperty property, const std::string& utf8Text) = 0;

    // Writes atomically (AtomicOutput); target may be the source file itself. Throws EngineError.
    virtual void saveAs(const std::string& targetPath) const = 0;
};

// Opens any supported workbook by its content (not its extension); throws EngineError whose kind says
// why (NotFound, NotADocument, Encrypted, Damaged, Unsupported, InputOutput) and whose description
// names the file and the reason.
std::unique_ptr<WorkbookFile> openWorkbookFile(const std::string& path);

} // namespace quillset::engine
