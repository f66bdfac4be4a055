#pragma once

#include "engine/BuiltinProperty.h"
#include "job/FilePlan.h"

#include <array>

namespace quillset::job {

// What a clean removes: nothing, the personal properties, or everything a user could set.
enum class CleanLevel { None, Personal, All };

// The properties that name people, organisations or the places they keep their files: what a clean
// of personal information removes and what an audit looks for. OpenDocument's initial creator is its
// Author.
inline constexpr std::array<engine::BuiltinProperty, 7> kPersonalProperties{
    engine::BuiltinProperty::Author,       engine::BuiltinProperty::LastModifiedBy, engine::BuiltinProperty::Manager,
    engine::BuiltinProperty::Company,      engine::BuiltinProperty::PrintedBy,      engine::BuiltinProperty::Template,
    engine::BuiltinProperty::HyperlinkBase};

bool isPersonal(engine::BuiltinProperty property);

// Lays a clean over a plan: each property of the level that the plan leaves alone is unset (where the
// format has no place for one, nothing happens), and All removes every custom property too. What the
// plan sets is written after the clean, so it stays.
void addClean(CleanLevel level, FilePlan& plan);

} // namespace quillset::job
