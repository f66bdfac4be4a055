/*
 * Works out in one pass what a list of custom-property edits does to a file's listed properties,
 * matching names without regard to ASCII case. planCustomEdits keeps one state for each folded
 * edited name and records the first listed index of each. It then replays the edits in order
 * against those states. Finally it reports, for every listed property, whether it stays and with
 * what value, and which properties to append. withCustomEdits applies that plan to a property
 * list.
 */
#include "engine/common/CustomEdits.h"

#include "engine/AsciiCase.h"

#include <algorithm>
#include <unordered_map>

namespace quillset::engine {

bool sameCustomName(std::string_view a, std::string_view b)
{
    return equalIgnoringAsciiCase(a, b);
}

std::string foldedCustomName(std::string_view name)
{
    return asciiLowered(name);
}

namespace {

// One folded name while the edits are worked out: the first listed property of it, whether the listed
// ones are still there (collapsed into the first once a set reached them), and its added one.
struct NameState {
    std::optional<std::size_t> first;
    bool listedRemain = false;
    // collapsed means a set reached the listed ones, so only the first survives, carrying text and
    // type.
    bool collapsed = false;
    std::optional<std::string> text;
    std::string type;
    std::optional<std::size_t> added;
};

} // namespace

CustomEditOutcome planCustomEdits(const std::vector<std::string_view>& listedNames,
                                  const std::vector<CustomEdit>& edits)
{
    CustomEditOutcome outcome;
    std::unordered_map<std::string, NameState> states;
    for (const CustomEdit& edit : edits)
        states.try_emplace(foldedCustomName(edit.name));
    std::vector<NameState*> stateOf(listedNames.size(), nullptr);
    for (std::size_t i = 0; i < listedNames.size(); ++i) {
        auto found = states.find(foldedCustomName(listedNames[i]));
        if (found == states.end())
            continue;
        stateOf[i] = &found->second;
        if (!found->second.first) {
            found->second.first = i;
            found->second.listedRemain = true;
        }
    }
    std::vector<std::optional<CustomEdit>> added;
    for (const CustomEdit& edit : edits) {
        NameState& state = states.at(foldedCustomName(edit.name));
        if (!edit.text) {
            state.listedRemain = false;
            // A removal also cancels a pending append. The slot is reset rather than erased so
            // that other indices stay valid.
            if (state.added)
                added[*state.added].reset();
            state.added.reset();
        } else if (state.listedRemain) {
            state.collapsed = true;
            state.text = edit.text;
            state.type = edit.type;
        } else if (state.added) {
            added[*state.added]->text = edit.text;
            added[*state.added]->type = edit.type;
        } else {
            state.added = added.size();
            added.push_back(edit);
        }
    }
    outcome.listed.resize(listedNames.size());
    for (std::size_t i = 0; i < listedNames.size(); ++i) {
        const NameState* state = stateOf[i];
        if (!state)
            continue;
        // With [A, a] listed and one set of A, index 0 is kept with the new value and index 1 is
        // dropped.
        outcome.listed[i].kept = state->listedRemain && (!state->collapsed || i == *state->first);
        if (outcome.listed[i].kept && state->collapsed) {
            outcome.listed[i].text = state->text;
            outcome.listed[i].type = state->type;
        }
    }
    for (std::optional<CustomEdit>& edit : added)
        if (edit)
            outcome.added.push_back(std::move(*edit));
    for (auto& [name, state] : states)
        outcome.edited.insert(name);
    return outcome;
}

std::vector<CustomProperty> withCustomEdits(std::vector<CustomProperty> properties,
                                            const std::vector<CustomEdit>& edits)
{
    if (edits.empty())
        return properties;
    std::vector<std::string_view> names;
    names.reserve(properties.size());
    for (const CustomProperty& property : properties)
        names.push_back(property.name);
    // names views the strings in properties, so the plan is made before any of them is moved.
    const CustomEditOutcome outcome = planCustomEdits(names, edits);
    std::vector<CustomProperty> edited;
    edited.reserve(properties.size() + outcome.added.size());
    for (std::size_t i = 0; i < properties.size(); ++i) {
        const CustomEditOutcome::Listed& listed = outcome.listed[i];
        if (!listed.kept)
            continue;
        edited.push_back(std::move(properties[i]));
        if (listed.text) {
            edited.back().type = listed.type;
            edited.back().value = *listed.text;
        }
    }
    for (const CustomEdit& edit : outcome.added)
        edited.push_back({edit.name, edit.type, *edit.text});
    return edited;
}

} // namespace quillset::engine
