#pragma once

#include "engine/EngineError.h"
#include "job/Application.h"
#include "platform/Environment.h"
#include "platform/SettingsStore.h"
#include "procedures/AppContext.h"
#include "support/ScriptedPrompts.h"

#include <QTemporaryDir>

#include <memory>

namespace quillset::test {

class FakeEnvironment : public Environment {
public:
    QString desktop;
    QStringList processes;
    bool processListFails = false;

    QString desktopFolder() override { return desktop; }
    QStringList runningProcessNames() override;
};

class FailingApplicationFactory : public job::ApplicationFactory {
public:
    std::unique_ptr<job::Application> create() override
    {
        throw engine::EngineError("The spreadsheet engine could not be started");
    }
};

// A hermetic world for one test: a temporary program folder, settings file and desktop, scripted
// prompts, and the real engine unless a test swaps the factory.
class TestContext {
public:
    TestContext();

    QString root() const { return dir_.path(); }
    QString programFolder() const { return dir_.path() + QStringLiteral("/program"); }
    QString settingsFile() const { return dir_.path() + QStringLiteral("/settings.ini"); }

    // A fresh store over the same file, as the next start of the program would see it.
    void restart();

    AppContext& context() { return *context_; }
    ScriptedPrompts prompts;
    FakeEnvironment environment;
    job::EngineApplicationFactory engine;
    FailingApplicationFactory failingEngine;
    SettingsStore& settings() { return *settings_; }
    void useFailingEngine();

private:
    void rebuild();
    void makeContext();

    QTemporaryDir dir_;
    std::unique_ptr<SettingsStore> settings_;
    job::ApplicationFactory* factory_ = &engine;
    std::unique_ptr<AppContext> context_;
};

// Types text into a widget key by key, as a user would, non-ASCII characters included.
void typeText(QWidget* widget, const QString& text);

// Fails the current test when a top-level widget is still open.
void verifyNoWindowsLeft();

} // namespace quillset::test
