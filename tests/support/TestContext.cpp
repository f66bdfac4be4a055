/*
 * Builds each test's world inside a temporary directory: program and Desktop subfolders, a
 * settings store over settings.ini there, and an AppContext joining prompts, settings, environment
 * and the chosen engine factory. restart rebuilds both the store and the context, while
 * useFailingEngine rebuilds only the context.
 */
#include "support/TestContext.h"

#include "platform/AppError.h"
#include "windows/Window.h"

#include <QApplication>
#include <QDir>
#include <QTest>
#include <QWidget>

namespace quillset::test {

QStringList FakeEnvironment::runningProcessNames()
{
    // Lets a test make the process listing fail with a permission error.
    if (processListFails)
        throw AppError::permissionDenied();
    return processes;
}

TestContext::TestContext()
{
    QDir(dir_.path()).mkpath(QStringLiteral("program"));
    QDir(dir_.path()).mkpath(QStringLiteral("Desktop"));
    environment.desktop = dir_.path() + QStringLiteral("/Desktop");
    rebuild();
}

void TestContext::restart()
{
    prompts.clear();
    rebuild();
}

void TestContext::useFailingEngine()
{
    factory_ = &failingEngine;
    makeContext();
}

void TestContext::rebuild()
{
    // The old store is destroyed before a new one opens the same file.
    settings_.reset();
    settings_ = SettingsStore::inFile(settingsFile());
    makeContext();
}

// As the program's start sets it up: ending closes every window.
void TestContext::makeContext()
{
    context_ = std::make_unique<AppContext>(AppContext{prompts, *settings_, environment, *factory_, programFolder()});
    context_->ending.setEndAction(closeEveryWindow);
}

void typeText(QWidget* widget, const QString& text)
{
    // Key_unknown with the character as its text makes the widget take the text itself, so
    // characters that have no key code can be typed too.
    for (QChar character : text)
        QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(character), Qt::NoModifier);
}

void verifyNoWindowsLeft()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        QVERIFY2(!widget->isVisible(), qPrintable(QStringLiteral("window left open: ") + widget->objectName()));
}

} // namespace quillset::test
