// "Remove personal information" on the property page, through the real pages: every personal property a
// file holds is removed from its copy, the frames' values are written after the clean, and without the
// box the copy keeps them.
#include "engine/Document.h"
#include "procedures/PathHelpers.h"
#include "support/ScriptedPrompts.h"
#include "support/TestContext.h"
#include "support/WorkbookFixtures.h"
#include "windows/FileListView.h"
#include "windows/Form1.h"
#include "windows/Form2.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>

using namespace quillset;
using namespace quillset::test;
using engine::BuiltinProperty;

namespace {

// What the source holds before the run, and whether a clean removes it.
struct SourceValue {
    BuiltinProperty property;
    std::string value;
    bool personal;
};
const SourceValue kSourceValues[] = {{BuiltinProperty::Author, "Grace Hopper", true},
                                     {BuiltinProperty::LastModifiedBy, "Alan Turing", true},
                                     {BuiltinProperty::Manager, "Ada Lovelace", true},
                                     {BuiltinProperty::Company, "Analytical Engines", true},
                                     {BuiltinProperty::HyperlinkBase, "file:///home/", true},
                                     {BuiltinProperty::Subject, "Tables", false},
                                     {BuiltinProperty::Keywords, "cards", false}};

// The source with kSourceValues set where its format has a place for them.
QString writeSource(const char* corpusName, const QString& folder)
{
    const QString copy = copyCorpusWorkbook(corpusName, folder, QStringLiteral("source.bin"));
    const QString path = folder + QLatin1Char('/') + QLatin1String(corpusName);
    std::unique_ptr<engine::Document> document = engine::openDocument(NativePath(copy));
    for (const SourceValue& each : kSourceValues)
        document->setProperty(each.property, each.value);
    document->saveAs(NativePath(path));
    return path;
}

} // namespace

class RemovePersonalTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void cleanAppliesAndFramesWin_data();
    void cleanAppliesAndFramesWin();
};

void RemovePersonalTest::cleanAppliesAndFramesWin_data()
{
    QTest::addColumn<QString>("workbook");
    QTest::addColumn<bool>("clean");
    for (const char* name : {kExcelWorkbook, kCalcWorkbook}) {
        QTest::addRow("%s, cleaned", name) << QString::fromLatin1(name) << true;
        QTest::addRow("%s, box not checked", name) << QString::fromLatin1(name) << false;
    }
}

void RemovePersonalTest::cleanAppliesAndFramesWin()
{
    QFETCH(QString, workbook);
    QFETCH(bool, clean);
    TestContext world;
    QTemporaryDir sources, output;
    const QString source = writeSource(workbook.toLatin1().constData(), sources.path());
    QVERIFY(!source.isEmpty());
    Form1 form1(world.context());
    form1.Form_Load();
    form1.findChild<QLineEdit*>(QStringLiteral("Text1"))->setText(output.path() + QLatin1Char('/'));
    form1.fileList()->addEntry(source);
    Form2 form2(world.context(), form1);
    form2.Form_Load();
    form2.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form2));
    // The company frame writes its value after the clean; the check box is clicked as a user would.
    QTest::keyClicks(form2.findChild<QLineEdit*>(QStringLiteral("Text5")), QStringLiteral("Difference Ltd"));
    QVERIFY(form2.findChild<QRadioButton*>(QStringLiteral("Option11"))->isChecked());
    auto* box = form2.findChild<QCheckBox*>(QStringLiteral("RemovePersonalCheck"));
    QVERIFY(box && !box->isChecked());
    if (clean)
        QTest::mouseClick(box, Qt::LeftButton);
    QCOMPARE(box->isChecked(), clean);
    world.prompts.answerMessage(MsgBox::Ok);
    QTest::mouseClick(form2.findChild<QPushButton*>(QStringLiteral("PushButton1")), Qt::LeftButton);
    QVERIFY(world.prompts.unexpected().isEmpty());
    QVERIFY(world.prompts.scriptDone());

    const QString copy = output.filePath(workbook);
    std::unique_ptr<engine::Document> written = engine::openDocument(NativePath(copy));
    std::unique_ptr<engine::Document> read = engine::openDocument(NativePath(source));
    int removed = 0;
    for (const SourceValue& each : kSourceValues) {
        // Where the format has no place for a property, the source holds none and the copy neither.
        std::string expected = read->value(each.property).value_or("");
        if (each.property == BuiltinProperty::Company)
            expected = "Difference Ltd";
        else if (clean && each.personal && !expected.empty()) {
            expected.clear();
            ++removed;
        }
        QCOMPARE(QString::fromStdString(written->value(each.property).value_or("")), QString::fromStdString(expected));
    }
    QCOMPARE(removed > 0, clean);
}

QTEST_MAIN(RemovePersonalTest)
#include "tst_removepersonal.moc"
