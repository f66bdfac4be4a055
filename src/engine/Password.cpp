/*
 * Keeps passwords in owned buffers that are wiped on destruction and before move assignment, and
 * tries a list of them in order.
 */
#include "engine/Password.h"

#include <openssl/crypto.h>

namespace quillset::engine {

void wipe(void* data, std::size_t size)
{
    if (data && size > 0)
        OPENSSL_cleanse(data, size);
}

void wipe(std::string& text)
{
    // The whole capacity: a shorter text may have left older characters behind its end.
    wipe(text.data(), text.capacity());
    text.clear();
}

Password::Password(std::string_view text)
    : bytes_(text.begin(), text.end())
{
}

Password::~Password()
{
    wipe();
}

Password::Password(Password&& other) noexcept
    : bytes_(std::move(other.bytes_))
{
    // Clearing gives the moved-from vector a definite empty state, with no bytes left for its own
    // wipe.
    other.bytes_.clear();
}

Password& Password::operator=(Password&& other) noexcept
{
    // Without this check, a self-move would wipe the password before assigning it to itself.
    if (this != &other) {
        wipe();
        bytes_ = std::move(other.bytes_);
        other.bytes_.clear();
    }
    return *this;
}

void Password::wipe()
{
    engine::wipe(bytes_.data(), bytes_.capacity());
    bytes_.clear();
}

// The path is unused: passwords are tried in list order, and the first one tryOne accepts ends the
// loop.
bool PasswordList::offer(const std::string&, const std::function<bool(std::string_view)>& tryOne) const
{
    for (const Password& password : passwords_) {
        if (tryOne(password.text()))
            return true;
    }
    return false;
}

} // namespace quillset::engine
