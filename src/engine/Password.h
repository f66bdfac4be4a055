#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quillset::engine {

// A password in memory of its own, wiped (OPENSSL_cleanse) when it goes; it cannot be copied, only
// moved, so that no stray copy outlives it.
class Password {
public:
    explicit Password(std::string_view text);
    ~Password();
    Password(Password&& other) noexcept;
    Password& operator=(Password&& other) noexcept;
    Password(const Password&) = delete;
    Password& operator=(const Password&) = delete;

    std::string_view text() const { return {bytes_.data(), bytes_.size()}; }

private:
    void wipe();
    std::vector<char> bytes_;
};

// Wipes a buffer that held a password or a key.
void wipe(void* data, std::size_t size);
void wipe(std::string& text);

// Where the passwords tried on a password-protected file come from: a list (the command line's), or
// something that asks for them one at a time.
class PasswordSource {
public:
    virtual ~PasswordSource() = default;
    // Hands each password in turn to tryOne until it returns true (the password opened the file at
    // path), or the source has no more; returns whether one did. A password lives no longer than its try.
    virtual bool offer(const std::string& path, const std::function<bool(std::string_view)>& tryOne) const = 0;
    // Whether the source has any password at all: without one, an encrypted file is refused as before.
    virtual bool empty() const = 0;
};

// Passwords tried in their order on every file.
class PasswordList : public PasswordSource {
public:
    void add(std::string_view text) { passwords_.emplace_back(text); }
    bool offer(const std::string& path, const std::function<bool(std::string_view)>& tryOne) const override;
    bool empty() const override { return passwords_.empty(); }
    std::size_t size() const { return passwords_.size(); }

private:
    std::vector<Password> passwords_;
};

// What an open is given besides the path.
struct OpenOptions {
    // Tried on a password-protected file; nullptr: none (the file is refused as password-protected).
    const PasswordSource* passwords = nullptr;
};

} // namespace quillset::engine
