// The property-set codec: a stream is parsed and its texts read; texts are set (one that a code page
// cannot hold, which moves its section to Unicode) and the stream encoded. The encoded stream must
// parse again with the texts set and every other text as it was. The user-defined section's custom
// properties are read and changed as a save changes them, and must read back as the changes say.
#include "FuzzSupport.h"

#include "engine/compound/PropertySet.h"

#include <optional>
#include <vector>

namespace {

using namespace quillset::engine::compound;
using quillset::fuzz::fail;

struct Change {
    const FormatId* section;
    std::uint32_t pid;
    std::optional<std::string> text; // nullopt: only read
};

const std::vector<Change> kChanges{
    {&kSummaryInformationId, 2, "Fuzz \xc3\x84\xc3\x9f \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80"},
    {&kSummaryInformationId, 3, std::nullopt},
    {&kSummaryInformationId, 4, "Author \xc3\xa9 \x01 \r\n"},
    {&kSummaryInformationId, 5, std::nullopt},
    {&kSummaryInformationId, 6, std::nullopt},
    {&kDocumentSummaryInformationId, 0x02, std::nullopt},
    {&kDocumentSummaryInformationId, 0x0E, std::nullopt},
    {&kDocumentSummaryInformationId, 0x0F, "Company"},
    {&kUserDefinedPropertiesId, 2, std::nullopt},
};

// A document summary stream whose custom properties can be read gets the changes a save makes.
std::optional<std::vector<quillset::engine::CustomProperty>> changeCustom(PropertySet& set)
{
    if (!set.hasSection(kDocumentSummaryInformationId))
        return std::nullopt;
    std::vector<quillset::engine::CustomProperty> current;
    try {
        current = set.userDefined();
    } catch (const DamagedPropertySet&) {
        return std::nullopt;
    }
    std::vector<quillset::engine::CustomEdit> edits;
    std::vector<quillset::fuzz::CustomChange> changes = quillset::fuzz::customChangesFor(current);
    for (const auto& change : changes)
        edits.push_back({change.name, change.text});
    set.editUserDefined(edits);
    return quillset::fuzz::expectedCustom(current, changes);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::optional<PropertySet> set;
    try {
        set.emplace(PropertySet::parse(std::string_view(reinterpret_cast<const char*>(data), size)));
    } catch (const DamagedPropertySet&) {
        return 0;
    }
    std::vector<std::optional<std::string>> before;
    for (const Change& change : kChanges) {
        before.push_back(set->text(*change.section, change.pid));
        set->codePage(*change.section);
    }
    // Only sections the stream already holds are changed: a stream holds one kind of set.
    std::vector<std::optional<std::string>> expected = before;
    bool changed = false;
    for (std::size_t i = 0; i < kChanges.size(); ++i) {
        const Change& change = kChanges[i];
        if (change.text && set->hasSection(*change.section)) {
            set->setText(*change.section, change.pid, *change.text);
            expected[i] = change.text;
            changed = true;
        }
    }
    // Otherwise a section is added, as a save adds one to a stream that lacks it.
    if (!changed) {
        set->setText(kSummaryInformationId, 2, "Title");
        expected[0] = "Title";
    }
    std::optional<std::vector<quillset::engine::CustomProperty>> custom = changeCustom(*set);
    std::string encoded;
    try {
        encoded = set->encode();
    } catch (const UnencodableText&) {
        return 0;
    } catch (const DamagedPropertySet&) {
        return 0;
    }

    std::optional<PropertySet> again;
    try {
        again.emplace(PropertySet::parse(encoded));
    } catch (const DamagedPropertySet& error) {
        fail(std::string("the encoded stream cannot be parsed again: ") + error.what());
    }
    for (std::size_t i = 0; i < kChanges.size(); ++i) {
        const Change& change = kChanges[i];
        // The custom changes may take any id of the user-defined section: checked as a list below.
        if (custom && change.section == &kUserDefinedPropertiesId)
            continue;
        std::optional<std::string> found = again->text(*change.section, change.pid);
        if (found != expected[i])
            fail("property " + std::to_string(change.pid) + " reads " +
                 (found ? quillset::fuzz::shown(*found) : "nothing") + " instead of " +
                 (expected[i] ? quillset::fuzz::shown(*expected[i]) : "nothing"));
    }
    if (custom && again->userDefined() != *custom)
        fail("the custom properties read " + quillset::fuzz::shown(again->userDefined()) + " instead of " +
             quillset::fuzz::shown(*custom));
    return 0;
}
