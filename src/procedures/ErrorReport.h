#pragma once

#include <QString>

#include <functional>

namespace quillset {

class AppError;
class Prompts;

// Location texts of the guarded procedures: "in QuillsetApp2021/08/31.Form1.Form_Load ".
QString appLocation(const char* module, const char* procedure);
QString folderScanLocation(const char* module, const char* procedure); // project "Brenfold"

// The uniform failure report: description, location, line, and the request for a screenshot.
QString applicationErrorText(const QString& description, const QString& location, int line);
void ShowApplicationError(Prompts& prompts, const QString& description, const QString& location, int line);

// One guarded procedure. Each numbered statement runs through it: a failure (an exception) is reported
// with that statement's number and the procedure goes on with its next statement. A failure inside a
// called routine surfaces here, so it is reported under the caller's number.
class Guarded {
public:
    Guarded(Prompts& prompts, QString location)
        : prompts_(prompts)
        , location_(std::move(location))
    {
    }

    // A handler that looks at an error first; returning true ends the procedure without a report.
    void setErrorHandler(std::function<bool(const AppError&)> handler) { handler_ = std::move(handler); }

    // Each failure reported is handed to the sink too; without boxes it is shown no more.
    void setFailureSink(std::function<void(int, const AppError&)> sink, bool boxes)
    {
        sink_ = std::move(sink);
        boxes_ = boxes;
    }

    // Runs a statement; false when it failed or the procedure has ended.
    bool line(int number, const std::function<void()>& statement);

    // A numbered test. When the test itself fails, the report is shown and the statement it guards
    // runs all the same, so the result is true.
    bool test(int number, const std::function<bool()>& condition);

    // A statement giving a value; fallback when it failed.
    template <class T>
    T value(int number, const std::function<T()>& statement, T fallback)
    {
        T result = std::move(fallback);
        line(number, [&] { result = statement(); });
        return result;
    }

    bool ended() const { return ended_; }
    int failures() const { return failures_; }

private:
    void report(int number, const AppError& error);

    Prompts& prompts_;
    QString location_;
    std::function<bool(const AppError&)> handler_;
    std::function<void(int, const AppError&)> sink_;
    bool boxes_ = true;
    bool ended_ = false;
    int failures_ = 0;
};

} // namespace quillset
