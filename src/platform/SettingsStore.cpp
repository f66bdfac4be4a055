#include "SettingsStore.h"

#include "AppError.h"

#include <QSettings>

namespace quillset {

namespace {
const QString kSection = QStringLiteral("Quillset Software");

void throwOnFailure(const QSettings& settings)
{
    if (settings.status() == QSettings::AccessError)
        throw AppError(75, QStringLiteral("Path/File access error: the settings store \"%1\" cannot be written")
                               .arg(settings.fileName()));
    if (settings.status() == QSettings::FormatError)
        throw AppError(75, QStringLiteral("The settings store \"%1\" is damaged").arg(settings.fileName()));
}
} // namespace

SettingsStore::SettingsStore(std::unique_ptr<QSettings> settings)
    : settings_(std::move(settings))
{
}
SettingsStore::~SettingsStore() = default;

std::unique_ptr<SettingsStore> SettingsStore::forCurrentUser()
{
    return std::make_unique<SettingsStore>(
        std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Tarnwick")));
}

std::unique_ptr<SettingsStore> SettingsStore::inFile(const QString& path)
{
    return std::make_unique<SettingsStore>(std::make_unique<QSettings>(path, QSettings::IniFormat));
}

QString SettingsStore::read(const QString& key, const QString& defaultValue) const
{
    throwOnFailure(*settings_);
    return settings_->value(kSection + QLatin1Char('/') + key, defaultValue).toString();
}

bool SettingsStore::contains(const QString& key) const
{
    throwOnFailure(*settings_);
    return settings_->contains(kSection + QLatin1Char('/') + key);
}

void SettingsStore::write(const QString& key, const QString& value)
{
    settings_->setValue(kSection + QLatin1Char('/') + key, value);
    settings_->sync();
    throwOnFailure(*settings_);
}

} // namespace quillset
