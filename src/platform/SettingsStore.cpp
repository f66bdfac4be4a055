#include "platform/SettingsStore.h"

#include "platform/AppError.h"

#include <QFile>
#include <QSettings>

namespace quillset {

namespace {
const QString kSection = QStringLiteral("Quillset Software");

QString keyInSection(const QString& key)
{
    return kSection + QLatin1Char('/') + key;
}

} // namespace

SettingsStore::SettingsStore(Opener open)
    : open_(std::move(open))
{
}
SettingsStore::~SettingsStore() = default;

std::unique_ptr<SettingsStore> SettingsStore::forCurrentUser()
{
    return std::make_unique<SettingsStore>([] {
        return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Tarnwick"));
    });
}

std::unique_ptr<SettingsStore> SettingsStore::inFile(const QString& path)
{
    return std::make_unique<SettingsStore>([path] { return std::make_unique<QSettings>(path, QSettings::IniFormat); });
}

// Opening loads the file when it changed since it was last loaded, and a value's section is parsed
// when first asked for. A damaged file is a failure of this read; an access error is one only when
// the file is there and cannot be read: otherwise it comes from Qt retrying an earlier write that
// failed, which that write has reported already.
void SettingsStore::checkRead(const QSettings& settings)
{
    if (settings.status() == QSettings::FormatError)
        throw AppError(75, QStringLiteral("The settings store \"%1\" is damaged").arg(settings.fileName()));
    if (settings.status() == QSettings::AccessError) {
        QFile file(settings.fileName());
        if (file.exists() && !file.open(QIODevice::ReadOnly))
            throw AppError(75, QStringLiteral("Path/File access error: the settings store \"%1\" cannot be read")
                                   .arg(settings.fileName()));
    }
}

QString SettingsStore::read(const QString& key, const QString& defaultValue) const
{
    const auto settings = open_();
    QString value = settings->value(keyInSection(key), defaultValue).toString();
    checkRead(*settings);
    return value;
}

bool SettingsStore::contains(const QString& key) const
{
    const auto settings = open_();
    const bool found = settings->contains(keyInSection(key));
    checkRead(*settings);
    return found;
}

void SettingsStore::write(const QString& key, const QString& value)
{
    // The first object loads and parses the whole file and holds it loaded, so the second one's
    // status tells of the write alone and not of what loading found.
    const auto loaded = open_();
    loaded->allKeys();
    const auto settings = open_();
    settings->setValue(keyInSection(key), value);
    settings->sync();
    if (settings->status() != QSettings::NoError)
        throw AppError(75, QStringLiteral("Path/File access error: the settings store \"%1\" cannot be written")
                               .arg(settings->fileName()));
}

} // namespace quillset
