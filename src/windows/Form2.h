#pragma once

#include "procedures/BatchRun.h"
#include "procedures/PropertyChoice.h"
#include "procedures/RunRecord.h"
#include "windows/RunProgressBar.h"
#include "windows/Window.h"

#include <array>

class QAbstractButton;
class QCheckBox;
class QGroupBox;
class QPushButton;
class QRadioButton;

namespace quillset {

struct AppContext;
class Form1;

// The property page: one frame per built-in property, "< Back", "Start Changing" and the progress bar.
// Its controls are the only store of the choices; the writer reads them afresh through choice().
class Form2 : public Window, public PropertyChoices, public RunProgress {
    Q_OBJECT

public:
    Form2(AppContext& context, Form1& form1);
    ~Form2() override;

    AppContext& context() { return context_; }
    Form1& form1() { return form1_; }
    QProgressBar* progressBar() const { return ProgressBar1; }

    void Form_Load();

    PropertyChoice choice(engine::BuiltinProperty property) const override;
    bool removePersonal() const override;
    void setProgressValue(int percent) override;
    void setProgressText(const QString& text) override;

    bool runInProgress() const { return RunInProgress; }
    // Whether the window may close now: during a run only when the user agrees to stop it.
    bool mayClose();
    // The results window of the last run, not modal.
    void showLastRun();

protected:
    void closeEvent(QCloseEvent* event) override;

private Q_SLOTS:
    void PushButton2_Click();

    // "Start Changing": the batch run over the main window's file list (procedures/BatchRun.cpp).
public Q_SLOTS:
    void PushButton1_Click();
    // "Stop": the run ends after the file at hand.
    void StopButton_Click();
    void LastRunButton_Click();

private:
    bool RunInProgress = false; // the only guard against a second start; no control is disabled

private:
    // One property's frame: its options and its text box, fixed per frame (the option numbers are
    // not in frame order).
    struct PropertyFrame {
        QGroupBox* frame = nullptr;
        QRadioButton* doNotChange = nullptr;
        QRadioButton* changeTo = nullptr;
        QWidget* box = nullptr; // a QLineEdit, or for Comments a QPlainTextEdit
    };
    // Parts of the constructor.
    QPushButton* pushButton(const char* name, const QString& caption, const QRect& geometry);
    QRadioButton* option(QGroupBox* frame, const char* name, const QString& caption, int top, int width) const;
    void createFrames();
    void createProgressBar();
    void createRunControls();
    void growWithWindow();
    void FailuresAtEndCheck_Click();
    void setUpPointers();

    const PropertyFrame& frameOf(engine::BuiltinProperty property) const;
    QString boxText(const PropertyFrame& frame) const;
    void setBoxText(const PropertyFrame& frame, const QString& text);
    void TextChange(const PropertyFrame& frame);

    AppContext& context_;
    Form1& form1_;

    QPushButton* PushButton2;
    QRadioButton* Option1; // "Use filename as title", the Title frame's third option
    QPushButton* PushButton1;
    RunProgressBar* ProgressBar1;
    QCheckBox* RemovePersonalCheck;
    QCheckBox* FailuresAtEndCheck;
    QPushButton* LastRunButton;
    QPushButton* StopButton;

    bool stopRequested_ = false;
    RunRecord lastRun_;

    std::array<PropertyFrame, 8> frames_; // in the writer's order; the other controls are found in them
};

} // namespace quillset
