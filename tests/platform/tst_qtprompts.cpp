/*
 * Exercises the real Qt dialog layer: QtPrompts opens actual message boxes, input dialogs and file
 * dialogs, and a polling timer answers each one as a user would. Each dialog test arms
 * onNextDialog before calling the prompt, because the prompt call blocks inside the dialog's own
 * event loop. The timer's lambda records what the dialog showed into locals captured by reference,
 * then clicks, types, accepts or rejects. When the call returns, the test compares the answer and
 * the recorded captions, icons, formats and modes. The free functions qtNameFilters and
 * openFileResultTexts are tested directly from tables, and cleanup checks that no top-level window
 * is still visible.
 */
#include "platform/AppError.h"
#include "platform/widgets/QtPrompts.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>

using namespace quillset;

namespace {

// Acts on the next modal dialog once it is shown, as a user would, from inside its event loop.
void onNextDialog(std::function<void(QWidget*)> action)
{
    // The timer has no parent and lives on the heap because it must outlive this function: it
    // fires inside the nested event loop that the prompt call starts later. It deletes itself with
    // deleteLater once it has acted.
    auto* timer = new QTimer;
    // It polls every 10 ms instead of firing once, because on an early tick the dialog may not yet
    // be the active modal widget or may not yet be visible.
    timer->setInterval(10);
    // The timer is also the connection's context object, so the connection ends with it. The
    // action is moved into the lambda, and its by-reference captures point into the test
    // function's frame, which stays alive while the prompt blocks.
    QObject::connect(timer, &QTimer::timeout, timer, [timer, action = std::move(action)] {
        QWidget* dialog = QApplication::activeModalWidget();
        // A tick that finds no visible modal widget does nothing and leaves the timer running for
        // the next tick.
        if (!dialog || !dialog->isVisible())
            return;
        // The timer is stopped before acting, so a later tick cannot act a second time while the
        // action closes this dialog or a following one opens.
        timer->stop();
        timer->deleteLater();
        action(dialog);
    });
    timer->start();
}

// What a shown message box held.
struct SeenBox {
    // This is set only when the callback found a QMessageBox. It lets the test tell that a box was
    // shown at all, instead of comparing default field values.
    bool seen = false;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString text;
    Qt::TextFormat format = Qt::AutoText;
    QString title;
    // The flags start empty; the test expects either Yes|No or Ok alone.
    QMessageBox::StandardButtons buttons;
};

// The paths a set of result texts names, read as the program reads them.
QStringList pathsOf(const QStringList& resultTexts)
{
    // Each result text is either one full path or a NUL-separated run of a folder followed by
    // names. For example, "/w\0a\0b" gives "/w/a" and "/w/b", while "/w/a.xlsx" alone gives
    // itself.
    QStringList paths;
    for (const QString& text : resultTexts) {
        const QStringList parts = text.split(QChar(0));
        // A text without any NUL is taken whole as one path.
        if (parts.size() == 1)
            paths << parts[0];
        // Starting at 1 skips the folder part. For a single-part text this loop does not run.
        for (qsizetype i = 1; i < parts.size(); ++i)
            paths << parts[0] + QLatin1Char('/') + parts[i];
    }
    // The list is sorted so the comparison does not depend on the order in which the dialog
    // returned folders or files.
    paths.sort();
    return paths;
}

// Creates an empty file, or truncates an existing one. A QVERIFY failure here returns only from
// this helper; the caller's test is still marked failed.
void touch(const QString& path)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
}

} // namespace

// The real dialog layer: real boxes and dialogs, shown offscreen and answered from a timer.
class QtPromptsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void cleanup();

    void messageBox_data();
    void messageBox();
    void nameFilters_data();
    void nameFilters();
    void inputBox_data();
    void inputBox();
    void browseForFolder_data();
    void browseForFolder();
    void openFileDialogKeepsEachFilesFolder();
    void openFileDialogShowsAndGivesTheFilter_data();
    void openFileDialogShowsAndGivesTheFilter();
    void saveFileDialogGivesThePath();
    void openFileResultTexts_data();
    void openFileResultTexts();
    void tooLongResultRaisesBufferError();
};

// Runs after every test function and every data row. A visible top-level window means some dialog
// was left open, and it would then be found by the next row's activeModalWidget lookup.
void QtPromptsTest::cleanup()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        QVERIFY2(!widget->isVisible(), qPrintable(QStringLiteral("window left open: ") + widget->objectName()));
}

// Each row gives the text and style passed in, the button text to press (spelled with its mnemonic
// ampersand, as the box shows it), the answer expected, and the icon, text and title the box must
// show.
void QtPromptsTest::messageBox_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("style");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("press"); // a button's text, or "Escape"
    QTest::addColumn<int>("answer");
    QTest::addColumn<int>("icon");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("shownTitle");

    const int none = QMessageBox::NoIcon;
    // An empty title in the call must still produce the title "Quillset", as the last column
    // shows.
    QTest::newRow("plain box: no icon, OK") << "Done." << MsgBox::OkOnly << ""
                                            << "OK" << MsgBox::Ok << none << "Done."
                                            << "Quillset";
    QTest::newRow("Yes/No box: no icon, Yes") << "Go on?" << MsgBox::YesNo << ""
                                              << "&Yes" << MsgBox::Yes << none << "Go on?"
                                              << "Quillset";
    QTest::newRow("Yes/No box: No") << "Go on?" << MsgBox::YesNo << ""
                                    << "&No" << MsgBox::No << none << "Go on?"
                                    << "Quillset";
    // Pressing Escape on a Yes/No box must give No.
    QTest::newRow("Yes/No box closed: No") << "Go on?" << MsgBox::YesNo << ""
                                           << "Escape" << MsgBox::No << none << "Go on?"
                                           << "Quillset";
    QTest::newRow("exclamation: warning icon and own title")
        << "Boom" << MsgBox::Exclamation << "Application Error"
        << "OK" << MsgBox::Ok << int(QMessageBox::Warning) << "Boom"
        << "Application Error";
    // Style values are added together: the button bits and the icon bits are separate, and the
    // test splits them again with MsgBox::ButtonsMask.
    QTest::newRow("Yes/No with exclamation") << "Sure?" << MsgBox::YesNo + MsgBox::Exclamation << ""
                                             << "&Yes" << MsgBox::Yes << int(QMessageBox::Warning) << "Sure?"
                                             << "Quillset";
    // Each CR LF and each lone CR becomes one LF. So "a\r\nb" gives one break, and "c\r\rd" gives
    // two ("c\n\nd").
    QTest::newRow("CR LF and lone CR: one break each") << "a\r\nb\rc\r\rd" << MsgBox::OkOnly << ""
                                                       << "OK" << MsgBox::Ok << none << "a\nb\nc\n\nd"
                                                       << "Quillset";
    // The angle brackets must be shown literally. Together with the PlainText check below, this
    // makes sure a file name is never read as rich text.
    QTest::newRow("markup in a file name stays text")
        << "/w/<b>x</b>.xlsx\r\rwas not added." << MsgBox::OkOnly << ""
        << "OK" << MsgBox::Ok << none << "/w/<b>x</b>.xlsx\n\nwas not added."
        << "Quillset";
}

void QtPromptsTest::messageBox()
{
    QFETCH(QString, text);
    QFETCH(int, style);
    QFETCH(QString, title);
    QFETCH(QString, press);
    QFETCH(int, answer);
    QFETCH(int, icon);
    QFETCH(QString, shown);
    QFETCH(QString, shownTitle);

    SeenBox seen;
    // The callback is armed before prompts.messageBox is called, because that call blocks until
    // the box is answered.
    onNextDialog([&](QWidget* dialog) {
        auto* box = qobject_cast<QMessageBox*>(dialog);
        if (!box)
            return;
        // Everything is recorded before any key or click, since pressing a button closes the box.
        seen = {true, box->icon(), box->text(), box->textFormat(), box->windowTitle(), box->standardButtons()};
        if (press == QLatin1String("Escape")) {
            QTest::keyClick(box, Qt::Key_Escape);
            return;
        }
        // Buttons are matched by their visible text, such as "&Yes". If no button's text matches,
        // nothing is clicked.
        for (QAbstractButton* button : box->buttons())
            if (button->text() == press)
                button->click();
    });
    QtPrompts prompts;
    QCOMPARE(prompts.messageBox(text, style, title), answer);
    QVERIFY(seen.seen);
    QCOMPARE(int(seen.icon), icon);
    QCOMPARE(seen.text, shown);
    // Every row expects PlainText, whatever its text contains.
    QCOMPARE(seen.format, Qt::PlainText);
    QCOMPARE(seen.title, shownTitle);
    // Only the button bits decide which buttons are expected. YesNo plus Exclamation still expects
    // Yes|No; every other row expects Ok alone.
    const bool yesNo = (style & MsgBox::ButtonsMask) == MsgBox::YesNo;
    QCOMPARE(seen.buttons, yesNo ? QMessageBox::Yes | QMessageBox::No : QMessageBox::StandardButtons(QMessageBox::Ok));
}

void QtPromptsTest::inputBox_data()
{
    QTest::addColumn<QString>("prompt");
    QTest::addColumn<QString>("typed"); // empty: the box is cancelled
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("shown");
    // The prompt uses lone CRs; the shown column expects each one turned into one LF.
    const QString extension = QStringLiteral("Enter file extension to load:\r\r(* for all files)");
    QTest::newRow("answered") << extension << "txt"
                              << "txt"
                              << "Enter file extension to load:\n\n(* for all files)";
    // An empty typed value makes the callback reject the dialog, and the expected answer is then
    // the empty string.
    QTest::newRow("cancelled") << extension << ""
                               << ""
                               << "Enter file extension to load:\n\n(* for all files)";
    QTest::newRow("markup stays text") << "<i>name</i>\r\nnext"
                                       << "x"
                                       << "x"
                                       << "<i>name</i>\nnext";
}

void QtPromptsTest::inputBox()
{
    QFETCH(QString, prompt);
    QFETCH(QString, typed);
    QFETCH(QString, answer);
    QFETCH(QString, shown);

    QString label;
    Qt::TextFormat format = Qt::AutoText;
    QString title;
    QString offered;
    // The callback records the title, the text offered in the field and the prompt label before it
    // answers.
    onNextDialog([&](QWidget* dialog) {
        auto* input = qobject_cast<QInputDialog*>(dialog);
        if (!input)
            return;
        title = input->windowTitle();
        offered = input->textValue();
        // The first QLabel child is taken as the prompt label. If there is none, label stays empty
        // and the comparison with shown fails.
        if (auto* text = input->findChild<QLabel*>()) {
            label = text->text();
            format = text->textFormat();
        }
        if (typed.isEmpty()) {
            input->reject();
        } else {
            // The typed value replaces the offered default before accept, so the answer is what
            // was typed, not "xl*".
            input->setTextValue(typed);
            input->accept();
        }
    });
    QtPrompts prompts;
    // "xl*" is the text offered in the field, and the title must come out as "Quillset" with the
    // empty second argument.
    QCOMPARE(prompts.inputBox(prompt, QString(), QStringLiteral("xl*")), answer);
    QCOMPARE(title, QStringLiteral("Quillset"));
    QCOMPARE(offered, QStringLiteral("xl*"));
    QCOMPARE(label, shown);
    QCOMPARE(format, Qt::PlainText);
}

void QtPromptsTest::browseForFolder_data()
{
    QTest::addColumn<bool>("picked");
    QTest::newRow("a folder picked") << true;
    QTest::newRow("cancelled") << false;
}

// The real folder picker opens on the start folder with the title given; cancelling gives "".
void QtPromptsTest::browseForFolder()
{
    QFETCH(bool, picked);
    QTemporaryDir root;
    // mkpath creates both start and start/inner in one call.
    QVERIFY(QDir(root.path()).mkpath(QStringLiteral("start/inner")));
    const QString start = root.filePath(QStringLiteral("start"));
    const QString inner = start + QStringLiteral("/inner");

    QString openedIn;
    QString title;
    bool foldersOnly = false;
    // The callback records where the picker opened, its title and whether it shows folders only,
    // then either picks or cancels.
    onNextDialog([&](QWidget* dialog) {
        auto* files = qobject_cast<QFileDialog*>(dialog);
        if (!files)
            return;
        openedIn = files->directory().absolutePath();
        title = files->windowTitle();
        // Both conditions must hold: directory file mode and the ShowDirsOnly option.
        foldersOnly = files->fileMode() == QFileDialog::Directory && files->testOption(QFileDialog::ShowDirsOnly);
        if (picked) {
            // The picker moves into inner before Choose is pressed, so the expected result is
            // inner rather than start.
            files->setDirectory(inner);
            QMetaObject::invokeMethod(files, "accept"); // the Choose button, with the folder open
        } else {
            files->reject();
        }
    });
    QtPrompts prompts;
    // With a null parent the picker is a top-level window of its own, which cleanup then checks
    // for.
    const QString chosen = prompts.browseForFolder(nullptr, QStringLiteral("Please select folder:"), start);
    QCOMPARE(openedIn, start);
    QCOMPARE(title, QStringLiteral("Please select folder:"));
    QVERIFY(foldersOnly);
    // A cancel must give an empty string.
    QCOMPARE(chosen, picked ? inner : QString());
}

// Files of two folders picked in one real dialog: the name typed with a folder of its own keeps it.
void QtPromptsTest::nameFilters_data()
{
    // The input is the alternating name|pattern| form; the expected output is the Qt name filters.
    QTest::addColumn<QString>("barSeparated");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("one, with its closing bar")
        << QStringLiteral("Excel Files (*.xl*)|*.xl*|") << QStringList{QStringLiteral("Excel Files (*.xl*)")};
    // Semicolon-separated patterns become space-separated inside parentheses after the name. A
    // name that already shows its pattern, such as "Excel Files (*.xl*)", gets no second copy.
    QTest::newRow("two, patterns by semicolons")
        << QStringLiteral("Excel Files (*.xl*)|*.xl*|Office Documents|*.xl*;*.docx;*.odt|")
        << QStringList{QStringLiteral("Excel Files (*.xl*)"), QStringLiteral("Office Documents (*.xl* *.docx *.odt)")};
    // A trailing name with no pattern after it is dropped, so only complete pairs remain.
    QTest::newRow("a name without its pattern is no filter")
        << QStringLiteral("Excel Files (*.xl*)|*.xl*|Lost") << QStringList{QStringLiteral("Excel Files (*.xl*)")};
}

void QtPromptsTest::nameFilters()
{
    QFETCH(QString, barSeparated);
    QFETCH(QStringList, expected);
    QCOMPARE(qtNameFilters(barSeparated), expected);
}

void QtPromptsTest::openFileDialogKeepsEachFilesFolder()
{
    QTemporaryDir root;
    QVERIFY(QDir(root.path()).mkpath(QStringLiteral("a")));
    QVERIFY(QDir(root.path()).mkpath(QStringLiteral("b")));
    const QString a = root.filePath(QStringLiteral("a"));
    const QString b = root.filePath(QStringLiteral("b"));
    // Four empty files are made, two of them named two.xlsx in different folders. Only one.xlsx in
    // a and three.xlsx in b are picked.
    for (const QString& path : {a + QStringLiteral("/one.xlsx"), a + QStringLiteral("/two.xlsx"),
                                b + QStringLiteral("/two.xlsx"), b + QStringLiteral("/three.xlsx")})
        touch(path);

    QStringList filters;
    QString title;
    QFileDialog::FileMode mode = QFileDialog::AnyFile;
    onNextDialog([&](QWidget* dialog) {
        auto* files = qobject_cast<QFileDialog*>(dialog);
        if (!files)
            return;
        filters = files->nameFilters();
        title = files->windowTitle();
        mode = files->fileMode();
        // The dialog opens in folder a, so the bare name one.xlsx resolves there, while the quoted
        // absolute path names three.xlsx in b.
        files->setDirectory(a);
        // "fileNameEdit" is the object name of the file-name field in Qt's own widget-based file
        // dialog.
        auto* name = files->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        QVERIFY(name);
        // Two quoted names in one field is how this dialog takes several files at once in
        // ExistingFiles mode.
        name->setText(QStringLiteral("\"one.xlsx\" \"%1/three.xlsx\"").arg(b));
        QMetaObject::invokeMethod(files, "accept"); // the Open button
    });
    QtPrompts prompts;
    OpenFileRequest request;
    request.title = QStringLiteral("Add File(s) - Hold Ctrl to select multiple files");
    request.filter = QStringLiteral("Excel Files (*.xl*)|*.xl*|");
    // With multiSelect set, the dialog must be in ExistingFiles mode, which is checked below.
    request.multiSelect = true;
    const QStringList texts = prompts.openFileDialog(nullptr, request);
    QCOMPARE(filters, QStringList{QStringLiteral("Excel Files (*.xl*)")});
    QCOMPARE(title, request.title);
    QCOMPARE(mode, QFileDialog::ExistingFiles);
    // The result texts may group files by folder with NULs. pathsOf turns them back into full
    // sorted paths, so the check covers only which files came back.
    QCOMPARE(pathsOf(texts), (QStringList{a + QStringLiteral("/one.xlsx"), b + QStringLiteral("/three.xlsx")}));
}

void QtPromptsTest::openFileDialogShowsAndGivesTheFilter_data()
{
    // shownFirst is the bare filter name in the request before the call. expectedShown is the full
    // filter the dialog must preselect. chosen is a filter to switch to, or empty to keep the one
    // shown.
    QTest::addColumn<QString>("shownFirst");
    QTest::addColumn<QString>("expectedShown");
    QTest::addColumn<QString>("chosen");
    QTest::newRow("none given: the first, another chosen")
        << QString() << QStringLiteral("Excel Files (*.xl*)") << QStringLiteral("Office Documents (*.xl* *.doc*)");
    QTest::newRow("the second given, kept")
        << QStringLiteral("Office Documents") << QStringLiteral("Office Documents (*.xl* *.doc*)") << QString();
    // A name that matches no filter falls back to the first filter.
    QTest::newRow("an unknown one: the first")
        << QStringLiteral("Gone") << QStringLiteral("Excel Files (*.xl*)") << QString();
}

void QtPromptsTest::openFileDialogShowsAndGivesTheFilter()
{
    QFETCH(QString, shownFirst);
    QFETCH(QString, expectedShown);
    QFETCH(QString, chosen);
    QTemporaryDir root;
    touch(root.filePath(QStringLiteral("one.xlsx")));
    QString shown;
    onNextDialog([&](QWidget* dialog) {
        auto* files = qobject_cast<QFileDialog*>(dialog);
        if (!files)
            return;
        // This is read before any change, so it records what the prompt preselected.
        shown = files->selectedNameFilter();
        if (!chosen.isEmpty())
            files->selectNameFilter(chosen);
        files->setDirectory(root.path());
        files->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(QStringLiteral("one.xlsx"));
        QMetaObject::invokeMethod(files, "accept");
    });
    QtPrompts prompts;
    OpenFileRequest request;
    request.filter = QStringLiteral("Excel Files (*.xl*)|*.xl*|Office Documents|*.xl*;*.doc*|");
    request.selectedFilter = shownFirst;
    // One file was picked, so exactly one result text comes back.
    QCOMPARE(prompts.openFileDialog(nullptr, request).size(), 1);
    QCOMPARE(shown, expectedShown);
    // After the call, selectedFilter holds the bare name of the filter last shown: "Office
    // Documents (*.xl* *.doc*)" becomes "Office Documents". In the "Gone" row nothing is switched,
    // so it becomes "Excel Files".
    QCOMPARE(request.selectedFilter, (chosen.isEmpty() ? expectedShown : chosen).section(QStringLiteral(" ("), 0, 0));
}

void QtPromptsTest::saveFileDialogGivesThePath()
{
    QTemporaryDir root;
    const QString suggested = root.filePath(QStringLiteral("report.csv"));
    QString title;
    QFileDialog::AcceptMode mode = QFileDialog::AcceptOpen;
    onNextDialog([&](QWidget* dialog) {
        auto* files = qobject_cast<QFileDialog*>(dialog);
        if (!files)
            return;
        title = files->windowTitle();
        mode = files->acceptMode();
        // Accepting without typing keeps the suggested name; the test never writes the file.
        QMetaObject::invokeMethod(files, "accept"); // the suggested name, as it stands
    });
    QtPrompts prompts;
    // The suggestion holds both the folder and the file name, and the result must be that exact
    // path.
    QCOMPARE(prompts.saveFileDialog(nullptr, QStringLiteral("Save Report"), suggested,
                                    QStringLiteral("CSV Files (*.csv)|*.csv|")),
             suggested);
    QCOMPARE(title, QStringLiteral("Save Report"));
    QCOMPARE(mode, QFileDialog::AcceptSave);
}

void QtPromptsTest::openFileResultTexts_data()
{
    QTest::addColumn<QStringList>("chosen");
    QTest::addColumn<QStringList>("texts");
    // Converts C strings into QStrings as UTF-8, which the non-ASCII-free rows here do not
    // strictly need.
    auto list = [](std::initializer_list<const char*> items) {
        QStringList texts;
        for (const char* item : items)
            texts << QString::fromUtf8(item);
        return texts;
    };
    // Joins a folder and its names with NUL, the multi-file result form.
    auto folderText = [&](std::initializer_list<const char*> folderAndNames) {
        return list(folderAndNames).join(QChar(0));
    };
    QTest::newRow("nothing") << QStringList() << QStringList();
    QTest::newRow("one file: its path") << list({"/w/a.xlsx"}) << list({"/w/a.xlsx"});
    // Files of one folder become one text: the folder without a trailing separator, then each bare
    // name.
    QTest::newRow("one folder: folder and names")
        << list({"/w/a.xlsx", "/w/b.xlsx"}) << QStringList{folderText({"/w", "a.xlsx", "b.xlsx"})};
    // Texts are grouped by folder in order of first appearance, so c.xlsx joins the /w text even
    // though it was chosen after /v/b.xlsx. A folder with a single file gives that file's full
    // path.
    QTest::newRow("two folders: a text each, in order of first appearance")
        << list({"/w/a.xlsx", "/v/b.xlsx", "/w/c.xlsx"})
        << QStringList{folderText({"/w", "a.xlsx", "c.xlsx"}), QStringLiteral("/v/b.xlsx")};
    // Each Book.xlsx is the only file chosen in its folder, so each comes back as its own full
    // path.
    QTest::newRow("same name in two folders")
        << list({"/w/Book.xlsx", "/v/Book.xlsx"}) << list({"/w/Book.xlsx", "/v/Book.xlsx"});
    // In the root the folder part is "/" itself, with no separator added or removed.
    QTest::newRow("the root folder") << list({"/a.xlsx", "/b.xlsx"})
                                     << QStringList{folderText({"/", "a.xlsx", "b.xlsx"})};
}

void QtPromptsTest::openFileResultTexts()
{
    QFETCH(QStringList, chosen);
    QFETCH(QStringList, texts);
    // 30000 is the length limit, the same value the add-files tests expect as maxFileSize. Every
    // row here stays far below it.
    QCOMPARE(quillset::openFileResultTexts(chosen, 30000), texts);
}

void QtPromptsTest::tooLongResultRaisesBufferError()
{
    // Two folders whose texts are short enough each but not together.
    const QString longFolder = QStringLiteral("/") + QString(150, QLatin1Char('f'));
    // The two paths lie in different folders, so they give two separate texts.
    QStringList chosen;
    for (int i = 0; i < 2; ++i)
        chosen << longFolder + QString::number(i) + QStringLiteral("/a.xlsx");
    // With a limit of 400, both texts fit and two come back.
    QCOMPARE(quillset::openFileResultTexts(chosen, 400).size(), 2);
    try {
        // With a limit of 300, each text alone (159) fits but the two together (318) do not. The
        // call must throw instead of returning a partial result.
        quillset::openFileResultTexts(chosen, 300);
        QFAIL("no buffer error");
    } catch (const AppError& error) {
        QCOMPARE(error.number(), kFileNameBufferTooSmall);
    }
}

// QTEST_MAIN creates a QApplication, which the widget dialogs need.
QTEST_MAIN(QtPromptsTest)
#include "tst_qtprompts.moc"
