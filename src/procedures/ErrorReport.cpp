/*
 * Builds location and failure texts and runs guarded statements. Guarded::line catches any
 * exception a statement throws and turns it into an AppError. report then lets the handler end the
 * procedure, hands the failure to the sink and shows the box. test and value run through line, so
 * each failure of theirs is reported once.
 */
#include "procedures/ErrorReport.h"

#include "platform/AppError.h"
#include "platform/Prompts.h"

#include <new>

namespace quillset {

namespace {
const char* const kBuildDate = "2021/08/31";
}

QString appLocation(const char* module, const char* procedure)
{
    // The location ends with a space so that applicationErrorText can append "at line" directly.
    return QStringLiteral("in QuillsetApp%1.%2.%3 ")
        .arg(QLatin1String(kBuildDate), QLatin1String(module), QLatin1String(procedure));
}

QString folderScanLocation(const char* module, const char* procedure)
{
    return QStringLiteral("in Brenfold%1.%2.%3 ")
        .arg(QLatin1String(kBuildDate), QLatin1String(module), QLatin1String(procedure));
}

QString applicationErrorText(const QString& description, const QString& location, int line)
{
    return description + QStringLiteral("\r\n") + location + QStringLiteral("at line ") + QString::number(line) +
           QStringLiteral("\r\r") + QStringLiteral("Please email screenshot of this message to ") +
           QStringLiteral(QUILLSET_SUPPORT_EMAIL);
}

void ShowApplicationError(Prompts& prompts, const QString& description, const QString& location, int line)
{
    prompts.messageBox(applicationErrorText(description, location, line), MsgBox::Exclamation,
                       QStringLiteral("Application Error"));
}

bool Guarded::line(int number, const std::function<void()>& statement)
{
    // Once a handler has ended the procedure, each later statement is skipped and gives false.
    if (ended_)
        return false;
    try {
        statement();
        return true;
    } catch (const AppError& error) {
        report(number, error);
    } catch (const std::bad_alloc&) {
        // Its what() names no reason a person could act on.
        report(number, AppError(7, QStringLiteral("Out of memory")));
    } catch (const std::exception& error) {
        report(number, AppError(0, QString::fromUtf8(error.what())));
    } catch (...) {
        report(number, AppError(0, QStringLiteral("Unexpected failure")));
    }
    return false;
}

bool Guarded::test(int number, const std::function<bool()>& condition)
{
    if (ended_)
        return false;
    // result starts true, so a condition that throws counts as true. The check of ended_ still
    // turns it false when the handler ended the procedure.
    bool result = true;
    line(number, [&] { result = condition(); });
    return result && !ended_;
}

void Guarded::report(int number, const AppError& error)
{
    // Failures are counted even when the handler ends the procedure.
    ++failures_;
    if (handler_ && handler_(error)) {
        ended_ = true;
        return;
    }
    if (sink_)
        sink_(number, error);
    // The box depends only on boxes_, which is true unless a failure sink was set without boxes.
    if (boxes_)
        ShowApplicationError(prompts_, error.description(), location_, number);
}

} // namespace quillset
