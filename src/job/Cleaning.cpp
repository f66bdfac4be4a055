/*
 * Turns a clean level into plan choices: only untouched properties of the level become Unset.
 */
#include "job/Cleaning.h"

#include <algorithm>

namespace quillset::job {

bool isPersonal(engine::BuiltinProperty property)
{
    return std::ranges::find(kPersonalProperties, property) != kPersonalProperties.end();
}

void addClean(CleanLevel level, FilePlan& plan)
{
    if (level == CleanLevel::None)
        return;
    for (engine::BuiltinProperty property : engine::kEveryProperty) {
        Choice& choice = plan.choices[property];
        // Author at ChangeTo "X" stays; an untouched Company becomes Unset under Personal.
        if (choice.mode == ChoiceMode::DoNotChange && (level == CleanLevel::All || isPersonal(property)))
            choice.mode = ChoiceMode::Unset;
    }
    // An earlier request survives a Personal clean.
    plan.removeEveryCustom = plan.removeEveryCustom || level == CleanLevel::All;
}

} // namespace quillset::job
