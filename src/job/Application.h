#pragma once

#include "engine/Document.h"
#include "engine/PropertyKey.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The spreadsheet application's object model over engine::Document, as steps: the window's writer and
// FileWork::apply both drive it, so that the two take the same steps and meet the same refusals. Every
// failure of a step is a Failure (Failure.h) with the engine's kind and description.
namespace quillset::job {

class Workbook;

// One item of a workbook's BuiltinDocumentProperties collection.
class DocumentProperty {
public:
    DocumentProperty(Workbook& workbook, engine::BuiltinProperty property)
        : workbook_(&workbook)
        , property_(property)
    {
    }
    std::string value() const;
    void setValue(const std::string& utf8Text);

private:
    Workbook* workbook_;
    engine::BuiltinProperty property_;
};

class Workbook {
public:
    Workbook(std::string path, std::unique_ptr<engine::Document> file);

    std::string name() const; // file name with extension
    const std::string& fullName() const { return path_; }

    // Item by name, matched without regard to case; throws Failure for an unknown name.
    DocumentProperty builtinDocumentProperties(std::string_view name);

    // The file's custom properties and its format, through the opened file; throw Failure.
    std::vector<engine::CustomProperty> customDocumentProperties() const;
    std::string fileFormatName() const;
    // Any property by its key, as the document gives them; throw Failure.
    std::optional<std::string> value(const engine::PropertyKey& key) const;
    void set(const engine::PropertyKey& key, const std::string& utf8Text);
    // A custom property set keeping the type it has (engine::Document::setCustomValue).
    void setKeepingType(const engine::PropertyKey& key, const std::string& utf8Text);
    void remove(const engine::PropertyKey& key);
    // Whether saving the changes made so far would change what a digital signature covers.
    bool changesSignedContent() const;

    // Throws Failure; with DisplayAlerts on, an existing target is refused (nothing can ask).
    void saveAs(const std::string& fileName, const engine::SaveOptions& options = {});

private:
    friend class DocumentProperty;
    friend class Workbooks;
    engine::Document& file() const; // throws Failure once the workbook is closed
    class Application* application_ = nullptr;
    std::string path_;
    std::unique_ptr<engine::Document> file_;
};

class Workbooks {
public:
    // Opens by full path; the workbook becomes the active one and the last of the collection.
    Workbook& open(const std::string& path);
    int count() const;
    Workbook& item(int index); // from 1; throws Failure when out of range

private:
    friend class Application;
    explicit Workbooks(class Application& application)
        : application_(&application)
    {
    }
    void closeAll();

    class Application* application_;
    std::vector<std::unique_ptr<Workbook>> items_;
    // Closed by Quit: kept until the application goes, so references the caller holds stay valid.
    std::vector<std::unique_ptr<Workbook>> closed_;
};

// Stands in for one instance of the spreadsheet application. Nothing is shared between instances.
class Application {
public:
    Application()
        : workbooks_(*this)
    {
    }
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    Workbooks& workbooks() { return workbooks_; }
    bool displayAlerts = true;
    bool askToUpdateLinks = true;
    // Whether a save may invalidate a workbook's digital signature (otherwise refused: FailureKind::Signed).
    bool allowBreakingSignatures = false;
    // Tried in turn on a password-protected file as it opens; nullptr: such a file is refused.
    const engine::PasswordSource* passwords = nullptr;

    Workbook& activeWorkbook(); // throws Failure when no workbook is open
    void quit();                // discards what was not saved

private:
    friend class Workbooks;
    Workbooks workbooks_;
    Workbook* active_ = nullptr;
};

// Creates application objects; the presence check and the writer take one so that tests can fail it.
class ApplicationFactory {
public:
    virtual ~ApplicationFactory() = default;
    virtual std::unique_ptr<Application> create() = 0; // throws when none can be made, saying why
};

class EngineApplicationFactory : public ApplicationFactory {
public:
    std::unique_ptr<Application> create() override { return std::make_unique<Application>(); }
};

} // namespace quillset::job
