#pragma once

#include <QString>
#include <QStringList>

namespace quillset {

// The program folder: the folder holding the files that stand beside the program. In the build tree
// they are beside the executable; an installed program keeps only executables in bin/ and finds them
// in ../share/quillset from there.
QString programFolderFor(const QString& executableFolder);

// What the command line of the program asks for. Qt's own options are taken out before.
struct ProgramArguments {
    enum class Action { Run, Properties, Help, Version, UsageError };
    Action action = Action::Run;
    QStringList paths; // files and folders to add to the list, absolute, in the order given; for
                       // Properties the one file whose Properties window is all the program shows
    QString error;     // for UsageError
};

// Asking for help or the version is answered whatever else the line holds; "--" ends the options.
ProgramArguments parseProgramArguments(const QStringList& arguments, const QString& currentFolder);
QString programUsageText();
QString programHelpText();

} // namespace quillset
