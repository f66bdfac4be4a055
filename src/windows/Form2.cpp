#include "windows/Form2.h"

#include "procedures/AppContext.h"
#include "procedures/ErrorReport.h"
#include "procedures/Main.h"
#include "windows/FileListView.h"
#include "windows/Form1.h"
#include "windows/HoverPointer.h"
#include "windows/WindowLook.h"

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

QFont buttonFont()
{
    QFont font(QStringLiteral("Arial"));
    font.setPointSizeF(11.25);
    font.setBold(true);
    return font;
}

// Draws its text as set: the run puts file names into it, and a name holding "%p", "%v" or "%m" must
// not have them replaced by numbers as a progress bar's format would.
class PlainTextProgressBar : public QProgressBar {
public:
    using QProgressBar::QProgressBar;
    QString text() const override { return format(); }
};

template <class T>
T* named(T* widget, const char* name)
{
    widget->setObjectName(QLatin1String(name));
    return widget;
}

} // namespace

Form2::Form2(AppContext& context, Form1& form1)
    : Window(nullptr)
    , context_(context)
    , form1_(form1)
{
    setObjectName(QStringLiteral("Form2"));
    QFont font(QStringLiteral("Arial"), 9);
    font.setBold(true);
    setFont(font);
    setFixedSize(twipsToPixelsX(15960), twipsToPixelsY(6510));

    PushButton2 = named(new QPushButton(QStringLiteral("< Back"), this), "PushButton2");
    PushButton2->setFont(buttonFont());
    PushButton2->setGeometry(twipsRect(120, 120, 7800, 405));

    auto frame = [&](const char* name, const QString& caption, int left, int top, int height) {
        auto* groupBox = named(new QGroupBox(caption, this), name);
        groupBox->setGeometry(twipsRect(left, top, 7800, height));
        return groupBox;
    };
    // Options of one frame share it as parent, so they exclude each other and no other frame's.
    auto option = [&](QGroupBox* parent, const char* name, const QString& caption, int top, int width) {
        auto* radio = named(new QRadioButton(caption, parent), name);
        radio->setGeometry(twipsRect(240, top, width, 255));
        return radio;
    };
    auto lineBox = [&](QGroupBox* parent, const char* name, int height) {
        auto* box = named(new QLineEdit(parent), name);
        box->setGeometry(twipsRect(1920, 605, 5640, height));
        box->setMaxLength(std::numeric_limits<int>::max()); // a property's text may be of any length
        return box;
    };
    const QString doNotChange = QStringLiteral("Do not change");
    const QString changeTo = QStringLiteral("Change to:");

    Frame1 = frame("Frame1", QStringLiteral("Title"), 120, 600, 1365);
    Option2 = option(Frame1, "Option2", doNotChange, 300, 1575);
    Option3 = option(Frame1, "Option3", changeTo, 650, 1575);
    Option1 = option(Frame1, "Option1", QStringLiteral("Use filename as title"), 1000, 3135);
    Text1 = lineBox(Frame1, "Text1", 330);

    Frame2 = frame("Frame2", QStringLiteral("Subject"), 120, 2010, 1080);
    Option5 = option(Frame2, "Option5", doNotChange, 300, 1575);
    Option4 = option(Frame2, "Option4", changeTo, 650, 1575);
    Text2 = lineBox(Frame2, "Text2", 330);

    Frame3 = frame("Frame3", QStringLiteral("Author"), 120, 3105, 1080);
    Option6 = option(Frame3, "Option6", doNotChange, 300, 1575);
    Option7 = option(Frame3, "Option7", changeTo, 650, 1575);
    Text3 = lineBox(Frame3, "Text3", 330);

    Frame4 = frame("Frame4", QStringLiteral("Manager"), 120, 4215, 1080);
    Option8 = option(Frame4, "Option8", doNotChange, 300, 1575);
    Option9 = option(Frame4, "Option9", changeTo, 650, 1575);
    Text4 = lineBox(Frame4, "Text4", 330);

    Frame5 = frame("Frame5", QStringLiteral("Company"), 120, 5340, 1080);
    Option10 = option(Frame5, "Option10", doNotChange, 300, 1575);
    Option11 = option(Frame5, "Option11", changeTo, 650, 1575);
    Text5 = lineBox(Frame5, "Text5", 330);

    Frame6 = frame("Frame6", QStringLiteral("Category"), 8040, 60, 1080);
    Option12 = option(Frame6, "Option12", doNotChange, 300, 1575);
    Option13 = option(Frame6, "Option13", changeTo, 650, 1575);
    Text6 = lineBox(Frame6, "Text6", 345);

    Frame7 = frame("Frame7", QStringLiteral("Keywords"), 8040, 1170, 1080);
    Option14 = option(Frame7, "Option14", doNotChange, 300, 1575);
    Option15 = option(Frame7, "Option15", changeTo, 650, 1575);
    Text7 = lineBox(Frame7, "Text7", 330);

    // The tallest box, so comments may run over several lines.
    Frame8 = frame("Frame8", QStringLiteral("Comments"), 8040, 2280, 3075);
    Option16 = option(Frame8, "Option16", doNotChange, 300, 1575);
    Option17 = option(Frame8, "Option17", changeTo, 650, 1575);
    Text8 = named(new QPlainTextEdit(Frame8), "Text8");
    Text8->setGeometry(twipsRect(1920, 605, 5640, 2325));
    Text8->setTabChangesFocus(true);

    PushButton1 = named(new QPushButton(QStringLiteral("Start Changing"), this), "PushButton1");
    PushButton1->setFont(buttonFont());
    PushButton1->setGeometry(twipsRect(8040, 5490, 7800, 405));

    ProgressBar1 = named(new PlainTextProgressBar(this), "ProgressBar1");
    ProgressBar1->setGeometry(twipsRect(8040, 6015, 7800, 405));
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(true);
    ProgressBar1->setAlignment(Qt::AlignCenter);
    ProgressBar1->setFormat(QStringLiteral("Progress Bar"));

    frames_ = {{
        {Frame1, Option2, Option3, Text1},
        {Frame2, Option5, Option4, Text2},
        {Frame3, Option6, Option7, Text3},
        {Frame4, Option8, Option9, Text4},
        {Frame5, Option10, Option11, Text5},
        {Frame6, Option12, Option13, Text6},
        {Frame7, Option14, Option15, Text7},
        {Frame8, Option16, Option17, Text8},
    }};
    for (const PropertyFrame& each : frames_) {
        each.doNotChange->setChecked(true);
        if (auto* line = qobject_cast<QLineEdit*>(each.box))
            connect(line, &QLineEdit::textChanged, this, [this, &each] { TextChange(each); });
        else
            connect(Text8, &QPlainTextEdit::textChanged, this, [this, &each] { TextChange(each); });
    }

    connect(PushButton2, &QPushButton::clicked, this, &Form2::PushButton2_Click);
    connect(PushButton1, &QPushButton::clicked, this, &Form2::PushButton1_Click);

    // The hand over the two push buttons; the default pointer over the page and its frames.
    auto* hover = new HoverPointer(*this);
    hover->pointerOver(*PushButton1, Pointer::Custom);
    hover->pointerOver(*PushButton2, Pointer::Custom);
    hover->pointerOver(*this, Pointer::Default);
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
    int line = 112;
    for (const PropertyFrame& each : frames_) {
        procedure.line(line, [&] { setBoxText(each, QString()); });
        line += 2;
    }
}

PropertyChoice Form2::choice(engine::BuiltinProperty property) const
{
    const PropertyFrame& frame = frameOf(property);
    PropertyChoice result;
    if (frame.changeTo->isChecked())
        result.mode = PropertyMode::ChangeTo;
    else if (property == engine::BuiltinProperty::Title && Option1->isChecked())
        result.mode = PropertyMode::UseFileName;
    result.text = boxText(frame);
    return result;
}

const Form2::PropertyFrame& Form2::frameOf(engine::BuiltinProperty property) const
{
    return frames_.at(std::size_t(property));
}

QString Form2::boxText(const PropertyFrame& frame) const
{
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
    procedure.line(100, [&] { form1_.show(); });
    procedure.line(102, [&] { hide(); });
}

void Form2::PushButton1_Click()
{
    StartChanging({context_, *this, *this, *this, form1_, *form1_.fileList(), RunInProgress});
}

void Form2::setProgressValue(int percent)
{
    ProgressBar1->setValue(percent);
}

void Form2::setProgressText(const QString& text)
{
    ProgressBar1->setFormat(text);
}

void Form2::closeEvent(QCloseEvent* event)
{
    event->accept();
    EndProgram(context_);
}

} // namespace quillset
