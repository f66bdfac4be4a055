#pragma once

#include <QString>

#include <functional>
#include <memory>

class QSettings;

namespace quillset {

// The per-user settings store: application "Tarnwick", section "Quillset Software". Every read
// goes to the store with a default; every write goes straight back to disk.
class SettingsStore {
public:
    // Opens the store afresh: a QSettings keeps its first failure for good, so each read and each
    // write gets an object of its own and reports only what went wrong in it.
    using Opener = std::function<std::unique_ptr<QSettings>()>;

    explicit SettingsStore(Opener open);
    ~SettingsStore();

    static std::unique_ptr<SettingsStore> forCurrentUser();
    static std::unique_ptr<SettingsStore> inFile(const QString& path); // tests

    QString read(const QString& key, const QString& defaultValue) const; // throws AppError
    bool contains(const QString& key) const;                             // throws AppError
    void write(const QString& key, const QString& value);                // throws AppError

private:
    static void checkRead(const QSettings& settings);

    Opener open_;
};

} // namespace quillset
