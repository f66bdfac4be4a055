#pragma once

#include "engine/BuiltinProperty.h"

#include <QString>

namespace quillset {

enum class PropertyMode { DoNotChange, ChangeTo, UseFileName };

// One property's choice on the property page: the mode and the text typed for it.
struct PropertyChoice {
    PropertyMode mode = PropertyMode::DoNotChange;
    QString text; // matters only for ChangeTo
};

// The property page as the writer sees it: each choice read afresh from the page whenever asked.
class PropertyChoices {
public:
    virtual ~PropertyChoices() = default;
    virtual PropertyChoice choice(engine::BuiltinProperty property) const = 0;
    // Whether each file's personal information is removed before the chosen properties are written.
    virtual bool removePersonal() const { return false; }
};

} // namespace quillset
