/*
 * Finds the folder of the program's side files and reads the command line into a ProgramArguments
 * value, whose action the caller acts on. Options are matched exactly; the first unknown one
 * becomes the error, and every other argument becomes an absolute, cleaned path in the order
 * given. The usage text opens the help text, so the two stay in step.
 */
#include "procedures/ProgramFolder.h"

#include <QDir>
#include <QFileInfo>

namespace quillset {

QString programFolderFor(const QString& executableFolder)
{
    // Each of the files is optional, so any one of them marks the folder.
    for (const char* item : {"HAND-M.CUR", "drag.ico", "x/o.cjs", "Samples"}) {
        // The markers are looked for directly in the given folder, relative to it, and the first
        // one found returns that folder unchanged.
        if (QFileInfo::exists(executableFolder + QLatin1Char('/') + QLatin1String(item)))
            return executableFolder;
    }
    // Without any marker the layout is the installed one: "/usr/bin" gives "/usr/share/quillset",
    // with cleanPath folding the "..".
    return QDir::cleanPath(executableFolder + QStringLiteral("/../share/quillset"));
}

ProgramArguments parseProgramArguments(const QStringList& arguments, const QString& currentFolder)
{
    ProgramArguments result;
    // Flags are gathered first and weighed only after the loop, so the position of --help among
    // the arguments does not matter.
    bool optionsEnded = false;
    bool help = false;
    bool version = false;
    bool properties = false;
    for (const QString& argument : arguments) {
        // Only the first "--" ends the options; a later "--", like any argument after it, is taken
        // as a path.
        if (!optionsEnded && argument == QStringLiteral("--")) {
            optionsEnded = true;
        } else if (!optionsEnded && argument == QStringLiteral("--help")) {
            help = true;
        } else if (!optionsEnded && argument == QStringLiteral("--version")) {
            version = true;
        } else if (!optionsEnded && argument == QStringLiteral("--properties")) {
            properties = true;
        } else if (!optionsEnded && argument.startsWith(QLatin1Char('-')) && argument.size() > 1) {
            // Only the first unknown option is reported; the scan still goes on, so a later --help
            // or --version still wins.
            if (result.error.isEmpty())
                result.error = QStringLiteral("unknown option ") + argument;
        } else {
            // A drop gives absolute paths; a relative one is taken from where the program was started.
            result.paths << QDir::cleanPath(QDir(currentFolder).absoluteFilePath(argument));
        }
    }
    // Precedence, highest first: help, version, an unknown option, then --properties, which needs
    // exactly one path. "--bogus --help" gives Help with the error text left in place.
    if (help)
        result.action = ProgramArguments::Action::Help;
    else if (version)
        result.action = ProgramArguments::Action::Version;
    else if (!result.error.isEmpty())
        result.action = ProgramArguments::Action::UsageError;
    else if (properties && result.paths.size() != 1)
        result.error = QStringLiteral("--properties takes one FILE");
    else if (properties)
        result.action = ProgramArguments::Action::Properties;
    // Catches any error still paired with Run; an action already chosen, such as Help, keeps its
    // place.
    if (!result.error.isEmpty() && result.action == ProgramArguments::Action::Run)
        result.action = ProgramArguments::Action::UsageError;
    return result;
}

QString programUsageText()
{
    // One synopsis a line, "or:" before the later one: help2man reads the manual page's synopsis from it.
    return QStringLiteral("Usage: quillset [FILE | FOLDER]...\n"
                          "  or:  quillset --properties FILE\n"
                          "  or:  quillset --help | --version\n");
}

QString programHelpText()
{
    return programUsageText() +
           QStringLiteral(
               "\n"
               "Sets the document properties of office documents in bulk, in a window: list the\n"
               "documents, pick an output folder, choose for each of the eight built-in properties (Title,\n"
               "Subject, Author, Manager, Company, Category, Keywords, Comments) whether and how it changes,\n"
               "and start the run. Every document is saved as a copy with those properties into the output\n"
               "folder; every other byte of it is kept. A file is read by its content; these kinds are\n"
               "edited:\n"
               "  workbooks               .xlsx .xlsm .xltx .xltm .xlam .xlsb .xls .xlt .xla\n"
               "  word-processing         .docx .docm .dotx .dotm .doc .dot\n"
               "  presentations           .pptx .pptm .potx .potm .ppsx .ppsm .ppt .pot .pps\n"
               "  OpenDocument            .odt .ott .ods .ots .odp .otp\n"
               "\n"
               "Each FILE given is added to the file list as it is, and each FOLDER is searched with its\n"
               "subfolders for the files to add, in the order given, as when they are dropped on the list.\n"
               "A file manager's \"Open With\" starts the program this way.\n"
               "\n"
               "  --properties FILE       show only the Properties window of FILE, where every property\n"
               "                          it holds can be edited and saved into it or into a copy\n"
               "  --help                  this text\n"
               "  --version               the program's version\n"
               "  --                      every later argument is a FILE or FOLDER\n"
               "\n"
               "Qt's own options, such as -platform NAME or -style NAME, are taken as well.\n"
               "The settings are kept in $XDG_CONFIG_HOME/Tarnwick.conf (~/.config/Tarnwick.conf).\n"
               "\n"
               "Examples:\n"
               "  quillset                        start with an empty list\n"
               "  quillset Q1.xlsx Q2.xls         start with two workbooks listed\n"
               "  quillset Q1.xlsx ~/Reports      one workbook, then the files found below ~/Reports\n"
               "  quillset --properties Q1.xlsx   edit the properties of Q1.xlsx\n"
               "\n"
               "Exit status: 0 after the window is closed, 2 for a usage error such as an unknown option.\n"
               "Questions? Please contact Team Tarnwick at " QUILLSET_CONTACT_URL "\n");
}

} // namespace quillset
