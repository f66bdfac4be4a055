#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace quillset {

struct AppContext;

// One custom property as the "Properties..." window lists it.
struct CustomPropertyLine {
    QString name;
    QString type;
    QString value;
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
};

// Reads a file's format, its eight properties and its custom ones; changes nothing.
DocumentProperties ReadDocumentProperties(AppContext& context, const QString& path);

} // namespace quillset
