#pragma once

#include <QString>
#include <QStringList>

class QWidget;

namespace quillset {

// Message box styles and answers, with the values the program's procedures are written in. A style
// adds one choice of buttons (the low three bits) and at most one icon.
namespace MsgBox {
inline constexpr int OkOnly = 0;
inline constexpr int YesNo = 4;
inline constexpr int ButtonsMask = 7;

inline constexpr int Critical = 16;
inline constexpr int Question = 32;
inline constexpr int Exclamation = 48;
inline constexpr int Information = 64;
inline constexpr int IconMask = 112;

inline constexpr int Ok = 1;
inline constexpr int Yes = 6;
inline constexpr int No = 7;
} // namespace MsgBox

// What the open-file dialog is set up with before it opens.
struct OpenFileRequest {
    QString title;
    QString filter; // e.g. "Excel Files (*.xl*)|*.xl*|"
    bool multiSelect = false;
    int maxFileSize = 30000; // characters the result text may hold
    // The name of the filter shown first ("" for the first one); on return, the one last chosen.
    QString selectedFilter;
};

// Error number the open-file dialog raises when the result text exceeds maxFileSize.
inline constexpr int kFileNameBufferTooSmall = 20476;

// The one way the program asks or tells the user something. Tests answer from a script.
class Prompts {
public:
    virtual ~Prompts() = default;

    // A box without a title of its own shows the application title. Returns the button pressed.
    int messageBox(const QString& text, int style, const QString& title = {});

    // The application title every box without a title of its own shows.
    const QString& applicationTitle() const { return applicationTitle_; }
    void setApplicationTitle(const QString& title) { applicationTitle_ = title; }

    // "" on Cancel.
    virtual QString inputBox(const QString& prompt, const QString& title, const QString& defaultText) = 0;
    // "" on cancel.
    virtual QString browseForFolder(QWidget* owner, const QString& title, const QString& startFolder) = 0;
    // Empty on cancel; otherwise one result text for each folder the chosen files are in (see
    // openFileResultTexts). Throws AppError kFileNameBufferTooSmall when the texts exceed request.maxFileSize.
    virtual QStringList openFileDialog(QWidget* owner, OpenFileRequest& request) = 0;
    // "" on cancel: where to save a file, starting at a suggested path; filter as for opening.
    virtual QString saveFileDialog(QWidget* owner, const QString& title, const QString& suggestedPath,
                                   const QString& filter) = 0;
    virtual void openFolderInShell(const QString& folder) = 0;

protected:
    virtual int showMessage(const QString& text, int style, const QString& title) = 0;

private:
    QString applicationTitle_ = QStringLiteral("Quillset");
};

// Builds the dialog's result texts from the chosen files: one per folder, in the order the folders
// first appear, each one path or the folder followed by NUL and a bare name per file. A dialog may
// hand back files of several folders, and a bare name only keeps its folder beside the others of
// that folder. Raises the buffer error when the texts together are longer than maxFileSize.
QStringList openFileResultTexts(const QStringList& chosenPaths, int maxFileSize);

} // namespace quillset
