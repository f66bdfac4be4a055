// The key of names in src/windows/README.md against the windows as they are built and the code as it
// reads: no object name without a row, no row without its name and handlers in the code, and every
// caption of the key the one the user sees.
#include "procedures/DocumentProperties.h"
#include "support/TestContext.h"
#include "windows/FileListView.h"
#include "windows/Form1.h"
#include "windows/Form2.h"
#include "windows/PropertiesWindow.h"
#include "windows/RunResultsWindow.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDirIterator>
#include <QFile>
#include <QGroupBox>
#include <QMenu>
#include <QProgressBar>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

#include <map>
#include <memory>
#include <optional>

using namespace quillset;
using namespace quillset::test;

namespace {

const QString kSource = QStringLiteral(QUILLSET_SOURCE_DIR);

// One row of the key: the window the object sits in (empty for a window or no widget), its name, the
// caption when the key quotes it exactly, and the names of what handles it.
struct KeyRow {
    QString in;
    QString name;
    std::optional<QString> caption;
    QStringList handlers;
};

using Place = std::pair<QString, QString>; // the window's name, the object's name

QString readText(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(path));
    return QString::fromUtf8(file.readAll());
}

QStringList quoted(const QString& cell)
{
    QStringList spans;
    static const QRegularExpression backquoted(QStringLiteral("`([^`]+)`"));
    for (const QRegularExpressionMatch& match : backquoted.globalMatch(cell))
        spans << match.captured(1);
    return spans;
}

// The table under "## Key of names", row by row; a malformed row fails the test that reads it.
std::vector<KeyRow> readKey(const QString& readme, QStringList& problems)
{
    std::vector<KeyRow> rows;
    const QStringList lines = readme.split(QLatin1Char('\n'));
    const qsizetype start = lines.indexOf(QStringLiteral("## Key of names"));
    if (start < 0) {
        problems << QStringLiteral("no \"## Key of names\" in the README");
        return rows;
    }
    static const QRegularExpression exactlyQuoted(QStringLiteral("^`([^`]+)`$"));
    for (qsizetype i = start + 1; i < lines.size() && !lines[i].startsWith(QLatin1Char('#')); ++i) {
        if (!lines[i].startsWith(QLatin1Char('|')) || lines[i].startsWith(QStringLiteral("| In |")) ||
            lines[i].startsWith(QStringLiteral("| ---")))
            continue;
        QStringList cells = lines[i].split(QLatin1Char('|'));
        if (cells.size() != 7) {
            problems << QStringLiteral("not five cells: %1").arg(lines[i]);
            continue;
        }
        for (QString& cell : cells)
            cell = cell.trimmed();
        const QStringList in = quoted(cells[1]);
        const QStringList name = quoted(cells[2]);
        if (name.size() != 1 || in.size() > 1 || (in.isEmpty() && !cells[1].isEmpty())) {
            problems << QStringLiteral("no single name: %1").arg(lines[i]);
            continue;
        }
        KeyRow row{in.value(0), name[0], std::nullopt, quoted(cells[5])};
        const QRegularExpressionMatch caption = exactlyQuoted.match(cells[4]);
        if (caption.hasMatch())
            row.caption = caption.captured(1);
        rows.push_back(row);
    }
    return rows;
}

// The window an object belongs to: empty for a window itself.
QString windowNameOf(QObject* object)
{
    QObject* at = object;
    while (at && !at->isWidgetType())
        at = at->parent();
    if (!at)
        return QString();
    QWidget* window = static_cast<QWidget*>(at)->window();
    return window == object ? QString() : window->objectName();
}

// The text the user reads on the object, when it has one of its own.
std::optional<QString> captionOf(QObject* object, bool windowsToo)
{
    if (auto* button = qobject_cast<QAbstractButton*>(object))
        return button->text();
    if (auto* group = qobject_cast<QGroupBox*>(object))
        return group->title();
    if (auto* action = qobject_cast<QAction*>(object))
        return action->text();
    if (auto* bar = qobject_cast<QProgressBar*>(object))
        return bar->text();
    auto* widget = qobject_cast<QWidget*>(object);
    if (windowsToo && widget && widget->isWindow())
        return widget->windowTitle();
    return std::nullopt;
}

// Every .cpp and .h under the given folders of src, one text.
QString sourcesOf(const QStringList& folders)
{
    QString text;
    for (const QString& folder : folders) {
        QDirIterator files(kSource + QStringLiteral("/src/") + folder, {QStringLiteral("*.cpp"), QStringLiteral("*.h")},
                           QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext())
            text += readText(files.next()) + QLatin1Char('\n');
    }
    return text;
}

bool hasWord(const QString& text, const QString& word)
{
    return text.contains(QRegularExpression(QStringLiteral("\\b%1\\b").arg(QRegularExpression::escape(word))));
}

} // namespace

class WindowNamesTest : public QObject {
    Q_OBJECT

    // Both pages after their load step, a properties window of a file read and one of a file that was
    // not, and the menu of a list entry: every object the windows name.
    std::unique_ptr<TestContext> world_;
    std::unique_ptr<Form1> form1_;
    std::unique_ptr<Form2> form2_;
    std::unique_ptr<PropertiesWindow> readWindow_;
    std::unique_ptr<PropertiesWindow> failedWindow_;
    std::unique_ptr<RunResultsWindow> resultsWindow_;
    QList<QObject*> roots_;
    std::vector<KeyRow> key_;
    QString code_;

    std::map<Place, QObject*> namedObjects() const
    {
        std::map<Place, QObject*> found;
        for (QObject* root : roots_) {
            QList<QObject*> objects = root->findChildren<QObject*>();
            objects.prepend(root);
            for (QObject* object : objects)
                if (!object->objectName().isEmpty() && !object->objectName().startsWith(QStringLiteral("qt_")))
                    found.emplace(Place(windowNameOf(object), object->objectName()), object);
        }
        return found;
    }

private Q_SLOTS:
    void initTestCase()
    {
        world_ = std::make_unique<TestContext>();
        form1_ = std::make_unique<Form1>(world_->context());
        form1_->Form_Load();
        form2_ = std::make_unique<Form2>(world_->context(), *form1_);
        form2_->Form_Load();
        readWindow_ = std::make_unique<PropertiesWindow>(
            world_->context(),
            DocumentProperties{QStringLiteral("/w/A.xlsx"),
                               QStringLiteral("workbook"),
                               QStringList(8, QString()),
                               {{QStringLiteral("Client"), QStringLiteral("text"), QStringLiteral("Ada")}},
                               QStringLiteral("a custom part that cannot be read"),
                               QString()});
        readWindow_->setAttribute(Qt::WA_DeleteOnClose, false);
        failedWindow_ = std::make_unique<PropertiesWindow>(
            world_->context(),
            DocumentProperties{QStringLiteral("/w/B.xlsx"), {}, {}, {}, {}, QStringLiteral("not a document")});
        failedWindow_->setAttribute(Qt::WA_DeleteOnClose, false);
        resultsWindow_ = std::make_unique<RunResultsWindow>(
            RunRecord{QStringLiteral("/w/"), {{QStringLiteral("/w/A.xlsx"), {}, std::string("damaged"), true}}},
            world_->prompts);
        resultsWindow_->setAttribute(Qt::WA_DeleteOnClose, false);

        // The menu key on a list entry opens the entry's menu.
        FileListView* list = form1_->fileList();
        list->addEntry(QStringLiteral("/w/A.xlsx"));
        form1_->show();
        QVERIFY(QTest::qWaitForWindowExposed(form1_.get()));
        list->setFocus();
        list->setCurrentEntry(1);
        QContextMenuEvent menuKey(QContextMenuEvent::Keyboard, QPoint(), QPoint());
        QApplication::sendEvent(list, &menuKey);
        auto* menu = list->findChild<QMenu*>(QStringLiteral("ListMenu"));
        QVERIFY(menu);

        roots_ = {form1_.get(), form2_.get(), readWindow_.get(), failedWindow_.get(), resultsWindow_.get()};
        QStringList problems;
        key_ = readKey(readText(kSource + QStringLiteral("/src/windows/README.md")), problems);
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
        code_ = sourcesOf({QStringLiteral("windows"), QStringLiteral("procedures"), QStringLiteral("platform")});
    }

    void cleanupTestCase()
    {
        roots_.clear();
        resultsWindow_.reset();
        failedWindow_.reset();
        readWindow_.reset();
        form2_.reset();
        form1_.reset(); // and with it the list's menu
        world_.reset();
    }

    void keyHasEachPlaceOnce()
    {
        QVERIFY(key_.size() > 40);
        std::map<Place, int> seen;
        QStringList twice;
        for (const KeyRow& row : key_)
            if (++seen[Place(row.in, row.name)] == 2)
                twice << row.in + QLatin1Char('.') + row.name;
        QVERIFY2(twice.isEmpty(), qPrintable(QStringLiteral("twice in the key: ") + twice.join(QStringLiteral(", "))));
    }

    void everyObjectNameIsInTheKey()
    {
        std::map<Place, bool> inKey;
        for (const KeyRow& row : key_)
            inKey[Place(row.in, row.name)] = true;
        const std::map<Place, QObject*> objects = namedObjects();
        QVERIFY(objects.size() > 40);
        QStringList missing;
        for (const auto& [place, object] : objects)
            if (!inKey.count(place))
                missing << (place.first.isEmpty() ? place.second : place.first + QLatin1Char('.') + place.second);
        QVERIFY2(missing.isEmpty(),
                 qPrintable(QStringLiteral("not in the key: ") + missing.join(QStringLiteral(", "))));
    }

    // A caption the key quotes is the one on the object; an object with a caption of its own has it quoted.
    void captionsAreTheOnesShown()
    {
        const std::map<Place, QObject*> objects = namedObjects();
        QStringList wrong;
        for (const KeyRow& row : key_) {
            const auto found = objects.find(Place(row.in, row.name));
            if (found == objects.end())
                continue;
            const std::optional<QString> shown = captionOf(found->second, row.caption.has_value());
            if (row.caption != shown)
                wrong << QStringLiteral("%1: key \"%2\", shown \"%3\"")
                             .arg(row.name, row.caption.value_or(QStringLiteral("(none)")),
                                  shown.value_or(QStringLiteral("(none)")));
        }
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QLatin1Char('\n'))));
    }

    // Names, handlers and files of the key are in the code; a caption of an object no window here
    // builds is a text of the code.
    void everyNameOfTheKeyIsInTheCode()
    {
        const std::map<Place, QObject*> objects = namedObjects();
        QStringList stale;
        for (const KeyRow& row : key_) {
            if (!hasWord(code_, row.name))
                stale << row.name;
            if (row.caption && !objects.count(Place(row.in, row.name)) &&
                !code_.contains(QLatin1Char('"') + *row.caption + QLatin1Char('"')))
                stale << QStringLiteral("%1's caption \"%2\"").arg(row.name, *row.caption);
            for (const QString& handler : row.handlers) {
                if (handler.endsWith(QStringLiteral(".cpp")) || handler.endsWith(QStringLiteral(".h"))) {
                    const QString under =
                        handler.contains(QLatin1Char('/')) ? QStringLiteral("/src/") : QStringLiteral("/src/windows/");
                    if (!QFile::exists(kSource + under + handler))
                        stale << handler;
                } else if (!hasWord(code_, handler.section(QStringLiteral("::"), -1))) {
                    stale << handler;
                }
            }
        }
        QVERIFY2(stale.isEmpty(), qPrintable(QStringLiteral("not in the code: ") + stale.join(QStringLiteral(", "))));
    }

    // Every name of the design's kind that the windows and the procedures use has its row.
    void everyDesignNameOfTheCodeIsInTheKey()
    {
        QSet<QString> keyNames;
        for (const KeyRow& row : key_)
            keyNames.insert(row.name);
        static const QRegularExpression designName(
            QStringLiteral("\\b(Form|PushButton|ListView|Frame|Text|Option|ProgressBar|SkinFramework|CommonDialog|"
                           "Excel)[0-9]+\\b"));
        QStringList missing;
        int seen = 0;
        for (const QRegularExpressionMatch& match :
             designName.globalMatch(sourcesOf({QStringLiteral("windows"), QStringLiteral("procedures")}))) {
            ++seen;
            if (!keyNames.contains(match.captured()) && !missing.contains(match.captured()))
                missing << match.captured();
        }
        QVERIFY(seen > 40);
        QVERIFY2(missing.isEmpty(),
                 qPrintable(QStringLiteral("not in the key: ") + missing.join(QStringLiteral(", "))));
    }
};

QTEST_MAIN(WindowNamesTest)
#include "tst_windownames.moc"
