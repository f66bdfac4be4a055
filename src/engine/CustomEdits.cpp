/*
 * Applies custom-property edits to a list and checks an edit before it is applied. withCustomEdits
 * runs applyCustomEdit once per edit, in the given order, so a later edit of a name sees what an
 * earlier one left. All name matching goes through sameCustomName.
 */
#include "engine/CustomEdits.h"

#include "engine/EngineError.h"
#include "engine/package/XmlText.h"

#include <algorithm>

namespace quillset::engine {

namespace {

char lowerAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

} // namespace

bool sameCustomName(std::string_view a, std::string_view b)
{
    // The four-iterator std::equal returns false when the lengths differ. Only A to Z are folded,
    // so non-ASCII letters must match byte for byte.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return lowerAscii(x) == lowerAscii(y); });
}

void applyCustomEdit(std::vector<CustomProperty>& properties, const CustomEdit& edit)
{
    auto matches = [&](const CustomProperty& property) { return sameCustomName(property.name, edit.name); };
    // The first match is the one a set keeps and rewrites; a removal ignores it and erases every
    // match.
    auto first = std::find_if(properties.begin(), properties.end(), matches);
    if (!edit.text) {
        std::erase_if(properties, matches);
        return;
    }
    if (first == properties.end()) {
        properties.push_back({edit.name, "text", *edit.text});
        return;
    }
    first->type = "text";
    first->value = *edit.text;
    // Searching from first + 1 leaves first in place: [Foo=a, x, FOO=b] with "foo" set to c
    // becomes [Foo=c as text, x].
    properties.erase(std::remove_if(first + 1, properties.end(), matches), properties.end());
}

std::vector<CustomProperty> withCustomEdits(std::vector<CustomProperty> properties,
                                            const std::vector<CustomEdit>& edits)
{
    for (const CustomEdit& edit : edits)
        applyCustomEdit(properties, edit);
    return properties;
}

void checkCustomEdit(const std::string& path, const CustomEdit& edit)
{
    std::string what = edit.text ? "set" : "remove";
    auto refuse = [&](const std::string& reason) {
        throw EngineError(ErrorKind::Unsupported, "Cannot " + what + " the custom property \"" + edit.name +
                                                      "\" of \"" + path + "\": " + reason);
    };
    if (edit.name.empty())
        refuse("a custom property needs a name");
    if (!isValidUtf8(edit.name))
        refuse("the name is not valid UTF-8");
    if (edit.text && !isValidUtf8(*edit.text))
        refuse("the text is not valid UTF-8");
}

} // namespace quillset::engine
