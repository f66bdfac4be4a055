/*
 * Reads and writes one listed file's properties through the engine's FileWork, turning its UTF-8
 * strings into Qt text and back. Reading gathers the format, the eight values, the custom
 * properties and every built-in one into a DocumentProperties, and keeps any exception's text as
 * its failure. Saving turns the edits into a FilePlan and hands it to FileWork::apply with a
 * SaveTo that names the copy or the file itself. The two remaining helpers convert between ISO
 * 8601 instants and the local date-and-time text the window shows.
 */
#include "procedures/DocumentProperties.h"

#include "engine/ValueText.h"
#include "job/FileWork.h"
#include "job/RunSaves.h"
#include "procedures/AppContext.h"
#include "procedures/PathHelpers.h"

#include <QFileInfo>
#include <QTimeZone>

namespace quillset {

DocumentProperties ReadDocumentProperties(AppContext& context, const QString& path)
{
    DocumentProperties read;
    read.path = path;
    try {
        job::FileWork work(context.spreadsheet);
        const job::FileDetails details = work.inspect(NativePath(path));
        read.format = QString::fromUtf8(details.format);
        for (const std::string& value : details.values)
            read.values << QString::fromUtf8(value);
        for (const engine::CustomProperty& property : details.custom)
            read.custom.append({QString::fromUtf8(property.name), QString::fromUtf8(property.type),
                                QString::fromUtf8(property.value)});
        // details.every is read by the same index as kEveryProperty. A property without a value
        // becomes "" with present false, so the window can tell an empty value from a missing
        // place.
        for (std::size_t i = 0; i < engine::kEveryProperty.size(); ++i) {
            const std::optional<std::string>& value = details.every[i];
            read.every.append(
                {engine::kEveryProperty[i], QString::fromUtf8(value.value_or(std::string())), value.has_value()});
        }
        if (details.customFault)
            read.customFailure = QString::fromUtf8(*details.customFault);
        const QFileInfo file(path);
        read.size = file.size();
        read.modified = file.lastModified();
    } catch (const std::exception& e) {
        read.failure = QString::fromUtf8(e.what());
    }
    // A failure empties what was read so that only the failure is shown. path, customFailure, size
    // and modified stay as they are, and size is still -1 when the throw came before it.
    if (!read.failure.isEmpty()) {
        read.format.clear();
        read.values.clear();
        read.custom.clear();
        read.every.clear();
    }
    return read;
}

QString SaveDocumentProperties(AppContext& context, const QString& path, const PropertyEdits& edits,
                               const QString& target, bool keepModificationTime)
{
    job::FilePlan plan;
    for (const auto& [property, text] : edits.builtin) {
        job::Choice& choice = plan.choices[property];
        // An empty text unsets the property instead of writing an empty value.
        choice.mode = text.isEmpty() ? job::ChoiceMode::Unset : job::ChoiceMode::ChangeTo;
        choice.text = text.toStdString();
    }
    for (const auto& [name, text] : edits.custom)
        plan.custom.push_back({name.toStdString(), text.toStdString()});
    plan.asShown = true; // a typed custom property keeps its type
    // This save's own RunSaves, so no earlier batch run's saves or signature answer apply to it.
    RunSaves run;
    job::SaveTo saveTo;
    saveTo.run = &run;
    saveTo.inPlace = target.isEmpty();
    // For an in-place save the target is the file's own path.
    saveTo.target = NativePath(target.isEmpty() ? path : target);
    saveTo.keepTimes = keepModificationTime;
    job::FileResult result;
    try {
        job::FileWork(context.spreadsheet).apply(NativePath(path), plan, &saveTo, result);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}

QString LocalDateTimeText(const QString& isoInstant)
{
    const std::optional<engine::Ticks> ticks = engine::instantOfText(isoInstant.toStdString());
    if (!ticks)
        return isoInstant;
    // Ticks divided by ticks per millisecond give the milliseconds taken from 1970 UTC. Integer
    // division drops any finer part.
    const QDateTime utc = QDateTime::fromMSecsSinceEpoch(*ticks / (engine::kTicksPerSecond / 1000), QTimeZone::utc());
    return utc.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

std::optional<QString> InstantOfLocalText(const QString& text)
{
    const QString trimmed = text.trimmed();
    QDateTime local = QDateTime::fromString(trimmed, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    // Text without seconds is accepted too, and its seconds are zero.
    if (!local.isValid())
        local = QDateTime::fromString(trimmed, QStringLiteral("yyyy-MM-dd HH:mm"));
    if (!local.isValid())
        return std::nullopt;
    // The local time is shifted to UTC, so the ISO text carries the UTC mark.
    return local.toUTC().toString(Qt::ISODate);
}

} // namespace quillset
