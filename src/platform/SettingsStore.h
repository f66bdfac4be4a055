#pragma once

#include <QString>

#include <memory>

class QSettings;

namespace quillset {

// The per-user settings store: application "Tarnwick", section "Quillset Software". Every read
// goes to the store with a default; every write goes straight back to disk.
class SettingsStore {
public:
    explicit SettingsStore(std::unique_ptr<QSettings> settings);
    ~SettingsStore();

    static std::unique_ptr<SettingsStore> forCurrentUser();
    static std::unique_ptr<SettingsStore> inFile(const QString& path); // tests

    QString read(const QString& key, const QString& defaultValue) const; // throws AppError
    bool contains(const QString& key) const;
    void write(const QString& key, const QString& value); // throws AppError

private:
    std::unique_ptr<QSettings> settings_;
};

} // namespace quillset
