#pragma once

#include "engine/BuiltinProperty.h"

#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <optional>

namespace quillset {

struct AppContext;

// One custom property as the "Properties..." window lists it.
struct CustomPropertyLine {
    QString name;
    QString type;
    QString value;
};

// One built-in property as the window lists it: present is false where the format has no place for it.
struct BuiltinPropertyLine {
    engine::BuiltinProperty property;
    QString value;
    bool present = false;
};

// What a listed file holds, read through the engine; failure says why it could not be read, and the
// rest is empty then.
struct DocumentProperties {
    QString path;
    QString format;
    QStringList values; // the eight properties, in the order of the property page
    QList<CustomPropertyLine> custom;
    QString customFailure; // why the custom properties could not be read, when only they could not
    QString failure;
    QList<BuiltinPropertyLine> every{}; // every built-in property, in engine::kEveryProperty's order
    qint64 size = -1;
    QDateTime modified{};
};

// Reads a file's format, its eight properties and its custom ones; changes nothing.
DocumentProperties ReadDocumentProperties(AppContext& context, const QString& path);

// Changes to one file's properties: built-in ones to a new text ("" unsets it; an instant as ISO 8601
// text), custom ones by name to a new value, keeping the type each has.
struct PropertyEdits {
    QList<QPair<engine::BuiltinProperty, QString>> builtin;
    QList<QPair<QString, QString>> custom;
};

// Writes the edits into the file itself when target is empty (a whole new file takes its place, or
// nothing does), otherwise into a copy at target; keepModificationTime gives the result the file's
// modification time. Returns why it could not, or "".
QString SaveDocumentProperties(AppContext& context, const QString& path, const PropertyEdits& edits,
                               const QString& target, bool keepModificationTime);

// An instant's ISO 8601 text as local date and time to the second ("yyyy-MM-dd HH:mm:ss"); a text that
// is no instant is given back as it is.
QString LocalDateTimeText(const QString& isoInstant);
// Local "yyyy-MM-dd HH:mm:ss" (or without the seconds) as ISO 8601 text in UTC; nullopt when it is none.
std::optional<QString> InstantOfLocalText(const QString& text);

} // namespace quillset
