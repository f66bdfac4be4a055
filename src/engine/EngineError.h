#pragma once

#include <stdexcept>
#include <string>

namespace quillset::engine {

// Every failure of the engine: the description says what failed and for which file.
class EngineError : public std::runtime_error {
public:
    explicit EngineError(const std::string& description)
        : std::runtime_error(description)
    {
    }
    std::string description() const { return what(); }
};

} // namespace quillset::engine
