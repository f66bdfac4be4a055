/*
 * Builds and runs the property page: one frame per built-in property, each with "Do not change"
 * and "Change to:" options and a text box, plus the controls that start, stop and review a batch
 * run. The frames are made from the kFrameLayouts table and stored in frames_ at the index of
 * their property, so frameOf, choice and the text helpers find them by property. "Start Changing"
 * calls StartChanging with a site that points back at this page for choices, progress and the stop
 * flag, and keeps the run's record for the "Last Run..." window. Closing the page asks mayClose
 * before ending the whole program.
 */
#include "windows/Form2.h"

#include "platform/Prompts.h"
#include "platform/SettingsStore.h"
#include "procedures/AppContext.h"
#include "procedures/ErrorReport.h"
#include "procedures/Main.h"
#include "windows/FileListView.h"
#include "windows/Form1.h"
#include "windows/HoverPointer.h"
#include "windows/RunResultsWindow.h"
#include "windows/WindowLook.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QGroupBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>

#include <limits>

namespace quillset {

namespace {

// The same bold 11.25 point Arial as the main window's buttons.
QFont buttonFont()
{
    QFont font(QStringLiteral("Arial"));
    font.setPointSizeF(11.25);
    font.setBold(true);
    return font;
}

// Sets the object name and hands the widget back with its own type, so creating and naming fit in
// one expression.
template <class T>
T* named(T* widget, const char* name)
{
    widget->setObjectName(QLatin1String(name));
    return widget;
}

// One property's frame on the page, in twips, with the object names of its options and its box. The
// options and the box sit at the same places in every frame; the option numbers are not in frame order.
struct FrameLayout {
    // The property's enum value is also the frame's index in frames_.
    engine::BuiltinProperty property;
    const char* frame;
    const char* caption;
    int left;
    int top;
    int height;
    const char* doNotChange;
    const char* changeTo;
    const char* box;
    int boxHeight;
};

using engine::BuiltinProperty;
// Table order is creation order and therefore tab order; a left of 120 twips puts a frame in the
// left column, 8040 in the right. The Title frame is 1365 twips tall rather than 1080 to hold its
// third option at top 1000.
constexpr FrameLayout kFrameLayouts[] = {
    {BuiltinProperty::Title, "Frame1", "Title", 120, 600, 1365, "Option2", "Option3", "Text1", 330},
    {BuiltinProperty::Subject, "Frame2", "Subject", 120, 2010, 1080, "Option5", "Option4", "Text2", 330},
    {BuiltinProperty::Author, "Frame3", "Author", 120, 3105, 1080, "Option6", "Option7", "Text3", 330},
    {BuiltinProperty::Manager, "Frame4", "Manager", 120, 4215, 1080, "Option8", "Option9", "Text4", 330},
    {BuiltinProperty::Company, "Frame5", "Company", 120, 5340, 1080, "Option10", "Option11", "Text5", 330},
    {BuiltinProperty::Category, "Frame6", "Category", 8040, 60, 1080, "Option12", "Option13", "Text6", 345},
    {BuiltinProperty::Keywords, "Frame7", "Keywords", 8040, 1170, 1080, "Option14", "Option15", "Text7", 330},
    // The tallest box, so comments may run over several lines.
    {BuiltinProperty::Comments, "Frame8", "Comments", 8040, 2280, 2625, "Option16", "Option17", "Text8", 1875},
};

} // namespace

// Window(nullptr) makes the page a top-level window of its own rather than a child of the main
// window; its lifetime comes from the main window's form2_ pointer.
Form2::Form2(AppContext& context, Form1& form1)
    : Window(nullptr)
    , context_(context)
    , form1_(form1)
{
    setObjectName(QStringLiteral("Form2"));
    QFont font(QStringLiteral("Arial"), 9);
    font.setBold(true);
    setFont(font);
    setDesignSize(QSize(twipsToPixelsX(15960), twipsToPixelsY(6510)));

    // Created before the frames so that "< Back" comes first in the tab chain.
    PushButton2 = pushButton("PushButton2", QStringLiteral("< Back"), twipsRect(120, 120, 7800, 405));
    createFrames();
    createRunControls();
    createProgressBar();
    growWithWindow();

    // Connected only after every control exists, since the slots and setUpPointers use them.
    connect(PushButton2, &QPushButton::clicked, this, &Form2::PushButton2_Click);
    connect(PushButton1, &QPushButton::clicked, this, &Form2::PushButton1_Click);
    connect(StopButton, &QPushButton::clicked, this, &Form2::StopButton_Click);
    connect(LastRunButton, &QPushButton::clicked, this, &Form2::LastRunButton_Click);
    connect(FailuresAtEndCheck, &QCheckBox::clicked, this, &Form2::FailuresAtEndCheck_Click);
    setUpPointers();
}

QPushButton* Form2::pushButton(const char* name, const QString& caption, const QRect& geometry)
{
    auto* button = named(new QPushButton(caption, this), name);
    button->setFont(buttonFont());
    button->setAutoDefault(true); // Return presses the focused button, as in a dialog
    button->setGeometry(geometry);
    return button;
}

// Options of one frame share it as parent, so they exclude each other and no other frame's.
QRadioButton* Form2::option(QGroupBox* frame, const char* name, const QString& caption, int top, int width) const
{
    auto* radio = named(new QRadioButton(caption, frame), name);
    // Every option sits 240 twips in from its frame's edge and is 255 twips tall; only its top and
    // width differ.
    radio->setGeometry(twipsRect(240, top, width, 255));
    return radio;
}

// Created frame by frame, each with its options and then its box, which is the order of the tab chain.
void Form2::createFrames()
{
    for (const FrameLayout& layout : kFrameLayouts) {
        // at() throws for a property whose value is 8 or more, the size of frames_.
        PropertyFrame& each = frames_.at(std::size_t(layout.property));
        each.frame = named(new QGroupBox(QLatin1String(layout.caption), this), layout.frame);
        each.frame->setGeometry(twipsRect(layout.left, layout.top, 7800, layout.height));
        each.doNotChange = option(each.frame, layout.doNotChange, QStringLiteral("Do not change"), 300, 1575);
        each.changeTo = option(each.frame, layout.changeTo, QStringLiteral("Change to:"), 650, 1575);
        if (layout.property == BuiltinProperty::Title)
            Option1 = option(each.frame, "Option1", QStringLiteral("Use filename as title"), 1000, 3135);
        if (layout.property == BuiltinProperty::Comments) {
            auto* box = named(new QPlainTextEdit(each.frame), layout.box);
            // With tabChangesFocus, Tab leaves the comments box for the next control instead of
            // inserting a tab character.
            box->setTabChangesFocus(true);
            // The lambda keeps a reference to an element of frames_, which lives as long as the
            // page, so it stays valid for every later change.
            connect(box, &QPlainTextEdit::textChanged, this, [this, &each] { TextChange(each); });
            each.box = box;
        } else {
            auto* box = named(new QLineEdit(each.frame), layout.box);
            // QLineEdit otherwise caps its text at 32767 characters.
            box->setMaxLength(std::numeric_limits<int>::max()); // a property's text may be of any length
            connect(box, &QLineEdit::textChanged, this, [this, &each] { TextChange(each); });
            each.box = box;
        }
        // Every box starts 1920 twips in and is 5640 wide, ending at 7560 inside the 7800-twip
        // frame; only the height differs, 1875 twips for Comments.
        each.box->setGeometry(twipsRect(1920, 605, 5640, layout.boxHeight));
        // Each frame starts on "Do not change"; checking a radio emits no textChanged, so this
        // does not run TextChange.
        each.doNotChange->setChecked(true);
    }
}

// The run's controls under the comments: the option, the last run's results, start and stop.
void Form2::createRunControls()
{
    // Not kept in the settings: a later session should not strip files because of an earlier one.
    RemovePersonalCheck =
        named(new QCheckBox(QStringLiteral("Remove personal information"), this), "RemovePersonalCheck");
    RemovePersonalCheck->setGeometry(twipsRect(8160, 4935, 4860, 270));
    FailuresAtEndCheck =
        named(new QCheckBox(QStringLiteral("List failures only at the end"), this), "FailuresAtEndCheck");
    FailuresAtEndCheck->setGeometry(twipsRect(8160, 5205, 4860, 270));
    LastRunButton = pushButton("LastRunButton", QStringLiteral("Last Run..."), twipsRect(13140, 4965, 2700, 405));
    LastRunButton->setEnabled(false); // until a run has ended
    PushButton1 = pushButton("PushButton1", QStringLiteral("Start Changing"), twipsRect(8040, 5490, 5820, 405));
    StopButton = pushButton("StopButton", QStringLiteral("Stop"), twipsRect(13980, 5490, 1860, 405));
}

// The two columns share the extra width; the comments take the extra height, the run's controls
// staying under them.
void Form2::growWithWindow()
{
    grow(PushButton2, {0, 0.5, 0, 0});
    for (const PropertyFrame& each : frames_) {
        // If the window has its design width of 15960 twips, half is 7980, so frames at 8040 count
        // as the right column and those at 120 as the left.
        const bool right = each.frame->x() > width() / 2;
        // Compared by frame pointer, so the Comments frame alone takes the extra height.
        const bool comments = each.frame == frameOf(BuiltinProperty::Comments).frame;
        grow(each.frame, {right ? 0.5 : 0, 0.5, 0, comments ? 1.0 : 0});
        grow(each.box, {0, 0.5, 0, comments ? 1.0 : 0});
    }
    grow(RemovePersonalCheck, {0.5, 0, 1, 0});
    grow(FailuresAtEndCheck, {0.5, 0, 1, 0});
    grow(LastRunButton, {1, 0, 1, 0});
    grow(PushButton1, {0.5, 0.5, 1, 0});
    grow(StopButton, {1, 0, 1, 0});
    grow(ProgressBar1, {0.5, 0.5, 1, 0});
}

void Form2::createProgressBar()
{
    ProgressBar1 = named(new RunProgressBar(this), "ProgressBar1");
    ProgressBar1->setGeometry(twipsRect(8040, 6015, 7800, 405));
    // The bar counts from 0 to 100, the percent that setProgressValue passes on.
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(true);
    ProgressBar1->setAlignment(Qt::AlignCenter);
    ProgressBar1->setFormat(QStringLiteral("Progress Bar"));
}

// The hand over the two push buttons; the default pointer over the page and its frames.
void Form2::setUpPointers()
{
    // HoverPointer is a QObject child of the page, so it is deleted with it.
    auto* hover = new HoverPointer(*this);
    hover->pointerOver(*PushButton1, Pointer::Custom);
    hover->pointerOver(*PushButton2, Pointer::Custom);
    hover->pointerOver(*StopButton, Pointer::Custom);
    hover->pointerOver(*LastRunButton, Pointer::Custom);
    hover->pointerOver(*this, Pointer::Default);
    // The frames are registered so that moving out of a button over a frame brings back the
    // default pointer, not the hand.
    for (const PropertyFrame& each : frames_)
        hover->pointerOver(*each.frame, Pointer::Default);
}

Form2::~Form2() = default;

void Form2::Form_Load()
{
    Guarded procedure(context_.prompts, appLocation("Form2", "Form_Load"));
    const QString handCursor = context_.programFolder + QStringLiteral("/HAND-M.CUR");

    procedure.line(102, [&] { UseStandardBackColors(*this); });
    procedure.line(104, [&] { setWindowIcon(programIcon()); });
    if (procedure.test(106, [&] { return HasFileDate(handCursor); }))
        procedure.line(108, [&] { setMouseIcon(loadCursorFile(handCursor)); });
    procedure.line(110, [&] { setWindowTitle(kDisplayName); });
    // Each frame's clearing gets its own number: starting at 112 and adding 2, the eight frames
    // take 112 to 126.
    int line = 112;
    for (const PropertyFrame& each : frames_) {
        // Clearing a box does not select "Change to:", since TextChange ignores empty text.
        procedure.line(line, [&] { setBoxText(each, QString()); });
        line += 2;
    }
    try {
        // Only the stored text "1" checks the box; anything else, including no entry at all,
        // leaves it unchecked.
        FailuresAtEndCheck->setChecked(context_.settings.read(QStringLiteral("FailuresAtEnd"), QString()) ==
                                       QLatin1String("1"));
    } catch (const std::exception&) {
        // Unreadable settings leave the boxes of the run as they always were.
    }
}

bool Form2::removePersonal() const
{
    return RemovePersonalCheck->isChecked();
}

PropertyChoice Form2::choice(engine::BuiltinProperty property) const
{
    const PropertyFrame& frame = frameOf(property);
    PropertyChoice result;
    // The radios of one frame exclude each other, so at most one of these tests holds; with
    // neither checked, mode keeps PropertyChoice's default.
    if (frame.changeTo->isChecked())
        result.mode = PropertyMode::ChangeTo;
    else if (property == engine::BuiltinProperty::Title && Option1->isChecked())
        result.mode = PropertyMode::UseFileName;
    // The text is read whatever the mode, so it is returned even under "Do not change".
    result.text = boxText(frame);
    return result;
}

const Form2::PropertyFrame& Form2::frameOf(engine::BuiltinProperty property) const
{
    return frames_.at(std::size_t(property));
}

QString Form2::boxText(const PropertyFrame& frame) const
{
    // Relies on createFrames making every box either a QLineEdit or a QPlainTextEdit; the second
    // kind is cast without a check.
    if (auto* line = qobject_cast<const QLineEdit*>(frame.box))
        return line->text();
    return static_cast<const QPlainTextEdit*>(frame.box)->toPlainText();
}

void Form2::setBoxText(const PropertyFrame& frame, const QString& text)
{
    if (auto* line = qobject_cast<QLineEdit*>(frame.box))
        line->setText(text);
    else
        static_cast<QPlainTextEdit*>(frame.box)->setPlainText(text);
}

// Any text selects the frame's "Change to:"; emptying the box leaves the selection as it is.
void Form2::TextChange(const PropertyFrame& frame)
{
    if (!boxText(frame).isEmpty())
        frame.changeTo->setChecked(true);
}

void Form2::PushButton2_Click()
{
    Guarded procedure(context_.prompts, appLocation("Form2", "PushButton2_Click"));
    // The main window is shown centred on this page before the page hides.
    procedure.line(100, [&] { form1_.showCentredOn(*this); });
    procedure.line(102, [&] { hide(); });
}

void Form2::PushButton1_Click()
{
    // The run's own flag tells a click made while a run is active from a fresh start; only a fresh
    // start clears the stop request.
    const bool secondClick = RunInProgress;
    if (!secondClick)
        stopRequested_ = false;
    RunRecord record;
    BatchRunSite site{context_, *this, *this, *this, form1_, *form1_.fileList(), RunInProgress};
    // The stop flag is handed over by address, so StopButton_Click can reach the run while it is
    // going.
    site.stopRequested = &stopRequested_;
    site.record = &record;
    site.failuresAtEnd = FailuresAtEndCheck->isChecked();
    StartChanging(site);
    // A second click, a run that recorded no file, or a program that is ending keep the previous
    // record; otherwise the new one replaces lastRun_ and the results open by themselves when any
    // file failed.
    if (secondClick || record.files.empty() || ProgramIsEnding(context_))
        return;
    lastRun_ = std::move(record);
    LastRunButton->setEnabled(true);
    if (lastRun_.anyFailed())
        showLastRun();
}

void Form2::StopButton_Click()
{
    // Only sets the flag; the run reads it through site.stopRequested and ends itself.
    if (RunInProgress)
        stopRequested_ = true;
}

void Form2::LastRunButton_Click()
{
    showLastRun();
}

void Form2::showLastRun()
{
    // Parented to the page with Qt::Window, the results window is top-level and is deleted with
    // the page.
    auto* window = new RunResultsWindow(lastRun_, context_.prompts, this);
    window->setWindowFlag(Qt::Window);
    window->show();
}

void Form2::FailuresAtEndCheck_Click()
{
    try {
        // Stored as "1" or "0", the form Form_Load reads back.
        context_.settings.write(QStringLiteral("FailuresAtEnd"),
                                FailuresAtEndCheck->isChecked() ? QStringLiteral("1") : QStringLiteral("0"));
    } catch (const std::exception&) {
        // The box keeps the choice for this session.
    }
}

void Form2::setProgressValue(int percent)
{
    ProgressBar1->showValue(percent);
}

void Form2::setProgressText(const QString& text)
{
    ProgressBar1->showText(text);
}

bool Form2::mayClose()
{
    // With no run, or once the program is already ending, closing needs no question; otherwise
    // only a Yes answer lets it close.
    if (!RunInProgress || ProgramIsEnding(context_))
        return true;
    return context_.prompts.messageBox(
               QStringLiteral("Properties are still being changed. Stop now and close the program?"),
               MsgBox::YesNo | MsgBox::Question) == MsgBox::Yes;
}

void Form2::closeEvent(QCloseEvent* event)
{
    if (!mayClose()) {
        event->ignore();
        return;
    }
    // Accepting a close here ends the whole program, not only this page; "< Back" is the way back
    // to the main window.
    event->accept();
    EndProgram(context_);
}

} // namespace quillset
