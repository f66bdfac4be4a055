#pragma once

#include "procedures/OutputFolder.h"
#include "windows/Window.h"

#include <memory>

class QGroupBox;
class QLineEdit;
class QPushButton;

namespace quillset {

struct AppContext;
class FileListView;
class HoverPointer;
class SkinFramework;
class Form2;

// The main window: the file list and the ways of filling it, the output folder, "Help" and "Next >".
class Form1 : public Window, public OutputFolder {
    Q_OBJECT

public:
    explicit Form1(AppContext& context, QWidget* parent = nullptr);
    ~Form1() override;

    AppContext& context() { return context_; }
    FileListView* fileList() const { return ListView1; }
    QString outputFolder() const override; // the text of Text1

    void Form_Load();

    // Look of the window: its skin, and the pointer over its buttons.
    SkinFramework& skinFramework() { return *SkinFramework1; }

    // The property page, created by the first "Next >"; null before that.
    Form2* form2() const { return form2_.get(); }

    // Samples and help.
    void PushButton9_Click();
    void PushButton5_Click();

    // Files and folders named on the program's command line: added as a drop of them would be.
    void addCommandLinePaths(const QStringList& paths);

protected:
    void closeEvent(QCloseEvent* event) override;

private Q_SLOTS:
    // Output folder and page change (OutputAndPageChange.cpp).
    void PushButton3_Click();
    void PushButton2_Click();
    // Filling and clearing the file list (procedures/AddFiles.cpp).
    void PushButton1_Click();
    void PushButton4_Click();
    void PushButton8_Click();
    void ListView1_OLEDragDrop(const QStringList& paths);
    // An entry's "Properties...": reads the file and shows what it holds.
    void ListView1_Properties(const QString& path);

private:
    // Parts of the constructor.
    void createControls();
    void connectControls();
    void growWithWindow();
    void setUpLook();

    void Text1_Change();

    AppContext& context_;

    QPushButton* PushButton5;
    FileListView* ListView1;
    QPushButton* PushButton1;
    QPushButton* PushButton4;
    QPushButton* PushButton8;
    QPushButton* PushButton9;
    QGroupBox* Frame1;
    QLineEdit* Text1;
    QPushButton* PushButton3;
    QPushButton* PushButton2;

    // Look of the window.
    SkinFramework* SkinFramework1;
    HoverPointer* hover_;

    std::unique_ptr<Form2> form2_;
};

// The program's own icon, drawn rather than shipped.
QIcon programIcon();

} // namespace quillset
