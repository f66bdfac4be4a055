#pragma once

#include "engine/BuiltinProperty.h"
#include "procedures/OutputFolder.h"
#include "procedures/PropertyChoice.h"

#include <QByteArray>
#include <QString>

#include <map>

namespace quillset::test {

// Real workbooks of the corpus, small and readable, from different producers.
inline const char* const kExcelWorkbook = "56295.xlsx";     // Microsoft Excel
inline const char* const kExcel2007Workbook = "49872.xlsx"; // Microsoft Excel 12
inline const char* const kCalcWorkbook = "59775.xlsx";      // LibreOffice
inline const char* const kMacroWorkbook = "47026.xlsm";     // Microsoft Excel 12, with macros

// Copies a corpus file into folder (under asName when given) and returns the copy's path; fails the
// test through QVERIFY in the caller when it returns "".
QString copyCorpusWorkbook(const char* corpusName, const QString& folder, const QString& asName = {});

// A file that is not a workbook at all, under a workbook's name.
QString writeNotAWorkbook(const QString& folder, const QString& name);

// A property as the engine reads it back from a saved file; throws engine::EngineError.
QString propertyOf(const QString& path, engine::BuiltinProperty property);

QByteArray fileBytes(const QString& path);

// The property page as the writer sees it, set directly by a test.
class ChoicesStandIn : public PropertyChoices {
public:
    PropertyChoice choice(engine::BuiltinProperty property) const override
    {
        ++reads;
        auto found = choices.find(property);
        return found == choices.end() ? PropertyChoice{} : found->second;
    }
    void changeTo(engine::BuiltinProperty property, const QString& text)
    {
        choices[property] = {PropertyMode::ChangeTo, text};
    }

    std::map<engine::BuiltinProperty, PropertyChoice> choices;
    mutable int reads = 0;
};

class OutputFolderStandIn : public OutputFolder {
public:
    QString outputFolder() const override { return folder; }
    QString folder;
};

} // namespace quillset::test
