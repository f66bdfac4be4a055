#pragma once

#include <QString>

#include <exception>
#include <string>

namespace quillset {

// A failure of the program's own routines: an error number and the description a report shows.
class AppError : public std::exception {
public:
    AppError(int number, QString description)
        : number_(number)
        , description_(std::move(description))
        , utf8_(description_.toStdString())
    {
    }
    int number() const { return number_; }
    const QString& description() const { return description_; }
    const char* what() const noexcept override { return utf8_.c_str(); }

    // The runtime's standard errors the design relies on.
    static AppError invalidArgument() { return {5, QStringLiteral("Invalid procedure call or argument")}; }
    static AppError fileNotFound() { return {53, QStringLiteral("File not found")}; }
    static AppError permissionDenied() { return {70, QStringLiteral("Permission denied")}; }
    static AppError pathNotFound() { return {76, QStringLiteral("Path not found")}; }

private:
    int number_;
    QString description_;
    std::string utf8_;
};

} // namespace quillset
