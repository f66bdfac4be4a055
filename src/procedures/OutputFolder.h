#pragma once

#include <QString>

namespace quillset {

// The output folder as the writer sees it: the text of the main window's folder box, read afresh.
class OutputFolder {
public:
    virtual ~OutputFolder() = default;
    virtual QString outputFolder() const = 0;
};

} // namespace quillset
