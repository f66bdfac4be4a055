/*
 * Builds and runs the program's main window, where the user gathers files into a list, picks the
 * folder the results are saved to and moves on to the property page. The constructor creates every
 * control at fixed twip positions, gives each its share of window growth, wires the signals and
 * sets up the skin and hover pointers; the last three steps reach the controls through the member
 * pointers the first one fills. Form_Load is a separate later step that applies the look, restores
 * the saved folder and runs the start-up checks. The list's buttons hand the context, this window
 * and the list to free procedures, and closing asks the property page, once it exists, before
 * ending the program.
 */
#include "windows/Form1.h"

#include "platform/Prompts.h"
#include "platform/SettingsStore.h"
#include "procedures/AddFiles.h"
#include "procedures/AppContext.h"
#include "procedures/DocumentProperties.h"
#include "procedures/ErrorReport.h"
#include "procedures/IsInstalled.h"
#include "procedures/Main.h"
#include "procedures/SampleFiles.h"
#include "windows/FileListView.h"
#include "windows/Form2.h"
#include "windows/HoverPointer.h"
#include "windows/PropertiesWindow.h"
#include "windows/SkinFramework.h"
#include "windows/WindowLook.h"

#include <QCloseEvent>
#include <QGroupBox>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>

namespace quillset {

namespace {

// Gives each button of this window its object name, a bold 11.25 point Arial font and
// auto-default; the parent widget takes ownership of the new button.
QPushButton* makeButton(QWidget* parent, const char* name, const QString& caption)
{
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(QLatin1String(name));
    QFont font(QStringLiteral("Arial"));
    font.setPointSizeF(11.25);
    font.setBold(true);
    button->setFont(font);
    button->setAutoDefault(true); // Return presses the focused button, as in a dialog
    return button;
}

} // namespace

QIcon programIcon()
{
    // Draws on a 64 by 64 pixel transparent image: a green rounded square inset 4 pixels, then a
    // white sheet from (14,16), 36 wide and 32 tall, ruled in green.
    QPixmap pixmap(64, 64);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(0x1f, 0x6f, 0x4a));
    painter.setPen(Qt::NoPen);
    painter.drawRoundedRect(4, 4, 56, 56, 10, 10);
    painter.setBrush(Qt::white);
    painter.drawRect(14, 16, 36, 32);
    painter.setPen(QPen(QColor(0x1f, 0x6f, 0x4a), 2));
    // With y starting at 24 and stepping by 8 while below 48, three rows are ruled, at 24, 32 and
    // 40; the vertical line at x 26 then splits the sheet into two columns.
    for (int y = 24; y < 48; y += 8)
        painter.drawLine(14, y, 50, y);
    painter.drawLine(26, 16, 26, 48);
    // The quill.
    painter.setPen(QPen(QColor(0xf2, 0xb1, 0x34), 4, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(30, 52, 56, 10);
    return QIcon(pixmap);
}

Form1::Form1(AppContext& context, QWidget* parent)
    : Window(parent)
    , context_(context)
{
    setObjectName(QStringLiteral("Form1"));
    QFont font(QStringLiteral("Arial"), 9);
    font.setBold(true);
    setFont(font);
    // The design size, 8040 by 5685 twips, is the size that all the twip geometry in
    // createControls is laid out against.
    setDesignSize(QSize(twipsToPixelsX(8040), twipsToPixelsY(5685)));

    // The order matters: growth rules, connections and hover pointers all use the member pointers
    // that createControls fills, so it must run first.
    createControls();
    growWithWindow();
    connectControls();
    setUpLook();
}

// Created top to bottom, which is the order of the tab chain.
void Form1::createControls()
{
    PushButton5 = makeButton(this, "PushButton5", QStringLiteral("Help"));
    PushButton5->setGeometry(twipsRect(120, 120, 7800, 405));

    ListView1 = new FileListView(this);
    ListView1->setObjectName(QStringLiteral("ListView1"));
    // The list spans 630 to 3165 twips down, leaving room for the two rows of buttons that start
    // at 3250 and 3760.
    ListView1->setGeometry(twipsRect(120, 630, 7800, 2535));

    PushButton1 = makeButton(this, "PushButton1", QStringLiteral("Add Excel File(s)"));
    PushButton1->setGeometry(twipsRect(120, 3250, 3840, 405));
    PushButton4 = makeButton(this, "PushButton4", QStringLiteral("Add All Excel File(s) In Folder"));
    PushButton4->setGeometry(twipsRect(4080, 3250, 3840, 405));
    PushButton8 = makeButton(this, "PushButton8", QStringLiteral("Clear List"));
    PushButton8->setGeometry(twipsRect(120, 3760, 3840, 405));
    PushButton9 = makeButton(this, "PushButton9", QStringLiteral("Load Sample/Example Files"));
    PushButton9->setGeometry(twipsRect(4080, 3760, 3840, 405));

    Frame1 = new QGroupBox(QStringLiteral("Save Results To This Folder"), this);
    Frame1->setObjectName(QStringLiteral("Frame1"));
    Frame1->setGeometry(twipsRect(120, 4230, 7800, 810));
    // Text1 and the "..." button are children of the frame, so their twip positions count from the
    // frame's corner, not the window's.
    Text1 = new QLineEdit(Frame1);
    Text1->setObjectName(QStringLiteral("Text1"));
    Text1->setGeometry(twipsRect(240, 300, 6630, 345));
    PushButton3 = makeButton(Frame1, "PushButton3", QStringLiteral("..."));
    PushButton3->setGeometry(twipsRect(6960, 300, 600, 345));

    PushButton2 = makeButton(this, "PushButton2", QStringLiteral("Next >"));
    PushButton2->setGeometry(twipsRect(120, 5160, 7800, 405));
}

// A larger window gives the list all of its extra room; the controls below it keep their place under it.
void Form1::growWithWindow()
{
    grow(PushButton5, {0, 1, 0, 0});
    grow(ListView1, {0, 1, 0, 1});
    grow(PushButton1, {0, 0.5, 1, 0});
    grow(PushButton4, {0.5, 0.5, 1, 0});
    grow(PushButton8, {0, 0.5, 1, 0});
    grow(PushButton9, {0.5, 0.5, 1, 0});
    grow(Frame1, {0, 1, 1, 0});
    grow(Text1, {0, 1, 0, 0});
    grow(PushButton3, {1, 0, 0, 0});
    grow(PushButton2, {0, 1, 1, 0});
}

void Form1::connectControls()
{
    // Connected in the constructor, before Form_Load fills Text1, so that filling already writes
    // the text back to the settings through Text1_Change.
    connect(Text1, &QLineEdit::textChanged, this, &Form1::Text1_Change);

    // The file list: its busy state is this window's pointer; a drop is expanded after the drag has ended.
    ListView1->setOwner(*this, context_.programFolder);
    connect(PushButton1, &QPushButton::clicked, this, &Form1::PushButton1_Click);
    connect(PushButton4, &QPushButton::clicked, this, &Form1::PushButton4_Click);
    connect(PushButton8, &QPushButton::clicked, this, &Form1::PushButton8_Click);
    connect(ListView1, &FileListView::filesDropped, this, &Form1::ListView1_OLEDragDrop, Qt::QueuedConnection);
    connect(ListView1, &FileListView::propertiesRequested, this, &Form1::ListView1_Properties);

    // Output folder and page change.
    connect(PushButton3, &QPushButton::clicked, this, &Form1::PushButton3_Click);
    connect(PushButton2, &QPushButton::clicked, this, &Form1::PushButton2_Click);

    // Samples and help.
    connect(PushButton9, &QPushButton::clicked, this, &Form1::PushButton9_Click);
    connect(PushButton5, &QPushButton::clicked, this, &Form1::PushButton5_Click);
}

// Look of the window: the skin, and the hand over the push buttons.
void Form1::setUpLook()
{
    SkinFramework1 = new SkinFramework(this);
    SkinFramework1->setObjectName(QStringLiteral("SkinFramework1"));
    hover_ = new HoverPointer(*this);
    // The hand (Pointer::Custom) goes on every push button; the window and the frame get the
    // default pointer, so moving off a button onto either of them turns the hand back.
    for (QPushButton* button :
         {PushButton1, PushButton2, PushButton3, PushButton4, PushButton5, PushButton8, PushButton9})
        hover_->pointerOver(*button, Pointer::Custom);
    hover_->pointerOver(*this, Pointer::Default);
    hover_->pointerOver(*Frame1, Pointer::Default);
}

Form1::~Form1() = default;

QString Form1::outputFolder() const
{
    // The text is returned exactly as typed, with no trimming and no separator added.
    return Text1->text();
}

void Form1::Form_Load()
{
    // Every step below runs inside the guard procedure, each under its own number passed with it.
    Guarded procedure(context_.prompts, appLocation("Form1", "Form_Load"));
    const QString handCursor = context_.programFolder + QStringLiteral("/HAND-M.CUR");

    // The custom cursor is loaded only when HasFileDate reports the hand cursor file in the
    // program folder; otherwise the window keeps its pointer.
    if (procedure.test(102, [&] { return HasFileDate(handCursor); }))
        procedure.line(104, [&] { setMouseIcon(loadCursorFile(handCursor)); });
    procedure.line(106, [&] { ApplySkin(*this); });
    // The sample snapshot is taken only while the stored Snapshot setting is empty; the test and
    // its step share the number 108.
    if (procedure.test(108, [&] { return context_.settings.read(QStringLiteral("Snapshot"), QString()).isEmpty(); }))
        procedure.line(108, [&] { TakeSampleSnapshot(context_); });
    procedure.line(126, [&] {
        setWindowTitle(kDisplayName);
        setWindowIcon(programIcon());
        SetApplicationTitle(context_.prompts);
    });
    procedure.line(128, [&] { ListView1->setHeaderText(QStringLiteral("Excel File(s)")); });
    // Of the list's 7800 twips of width, 7000 go to its single column.
    procedure.line(130, [&] { ListView1->setColumnWidth(0, twipsToPixelsX(7000)); });
    // A stored folder wins, and the desktop folder is only the default when nothing is stored;
    // because textChanged is already connected, a non-empty result is stored again at once.
    procedure.line(132, [&] {
        QString desktop = DesktopFolderPath(context_.environment);
        Text1->setText(context_.settings.read(QStringLiteral("Text1"), desktop));
    });
    procedure.line(134, [&] { IsInstalled::CheckExcelInstalled(context_); });
}

void Form1::PushButton9_Click()
{
    Guarded procedure(context_.prompts, appLocation("Form1", "PushButton9_Click"));
    procedure.line(100, [&] { LoadSampleFiles(*ListView1, context_); });
}

void Form1::PushButton5_Click()
{
    Guarded procedure(context_.prompts, appLocation("Form1", "PushButton5_Click"));
    procedure.line(100, [&] {
        context_.prompts.messageBox(
            QStringLiteral("This software will change the file properties such as Author, Title, Subject, Keywords, "
                           "etc. in Excel files.\r\r"
                           "To see the properties in Excel 2007 and greater, go to Office Button > Prepare > "
                           "Properties.\r\r"
                           "To see the properties in Excel 2003 and lower, go to File > Properties.\r\r"
                           "Questions? Please contact Team Tarnwick at " QUILLSET_CONTACT_URL),
            MsgBox::OkOnly);
    });
}

void Form1::PushButton1_Click()
{
    // Each list handler passes the context, this window and the list together in one
    // brace-initialised argument to its procedure.
    AddExcelFiles({context_, *this, *ListView1});
}
void Form1::PushButton4_Click()
{
    AddAllExcelFilesInFolder({context_, *this, *ListView1});
}
void Form1::PushButton8_Click()
{
    ClearList({context_, *this, *ListView1});
}
void Form1::ListView1_OLEDragDrop(const QStringList& paths)
{
    AddDroppedPaths({context_, *this, *ListView1}, paths);
}

void Form1::ListView1_Properties(const QString& path)
{
    // Not modal: the user can look at several files side by side while the list stays usable.
    auto* window = new PropertiesWindow(context_, ReadDocumentProperties(context_, path), this);
    window->setWindowFlag(Qt::Window);
    window->show();
}

void Form1::addCommandLinePaths(const QStringList& paths)
{
    // Calls the drop handler directly instead of through the queued connection, so the paths are
    // added before this returns.
    ListView1_OLEDragDrop(paths);
}

void Form1::Text1_Change()
{
    try {
        context_.settings.write(QStringLiteral("Text1"), Text1->text());
    } catch (const std::exception&) {
        // Reporting on every keystroke would bury the user in boxes; the box keeps the folder for this run.
    }
}

void Form1::closeEvent(QCloseEvent* event)
{
    // While the property page exists, its mayClose decides, and a refusal ignores the close so the
    // program keeps running; before the first "Next >" there is no page and closing ends the
    // program at once.
    if (form2_ && !form2_->mayClose()) {
        event->ignore();
        return;
    }
    event->accept();
    EndProgram(context_);
}

} // namespace quillset
