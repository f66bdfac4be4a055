#pragma once

#include <map>
#include <string>

namespace quillset::test {

// The new values the corpus runs give the eight properties, by name: non-ASCII, control characters,
// markup characters, 2,000 characters, an empty text.
const std::map<std::string, std::string>& corpusNewValues();

// text as a JSON string, for the files the independent readers take.
std::string jsonString(const std::string& text);

} // namespace quillset::test
