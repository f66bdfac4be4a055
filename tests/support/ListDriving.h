/*
 * Helpers that drive a Form1's file list as a user would, going through the same event handlers
 * the platform reaches. They find widgets by object name, send raw mouse events straight to the
 * list's viewport, and push a full drag-and-drop sequence through it. Points come from the list's
 * own entry rectangles, so they follow its layout.
 */
#pragma once

#include "windows/FileListView.h"
#include "windows/Form1.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <QUrl>

#include <memory>

namespace quillset::test {

// Looks the list up by object name, so the result is null when no child has that name.
inline FileListView* listOf(Form1& form)
{
    return form.findChild<FileListView*>(QStringLiteral("ListView1"));
}
inline QPushButton* buttonOf(Form1& form, const char* name)
{
    return form.findChild<QPushButton*>(QLatin1String(name));
}
inline void click(Form1& form, const char* name)
{
    QTest::mouseClick(buttonOf(form, name), Qt::LeftButton);
}

// Adds the texts one at a time, in the order given.
inline void fill(FileListView* list, const QStringList& texts)
{
    for (const QString& text : texts)
        list->addEntry(text);
}

// Mouse events straight to the list's viewport, as the platform delivers them.
inline void mouse(FileListView* list, QEvent::Type type, QPoint at, Qt::MouseButtons buttons)
{
    const QPointF local(at);
    // The screen position is mapped from the same viewport point, so the local and global
    // positions agree.
    const QPointF global(list->viewport()->mapToGlobal(at));
    // The button that changed: none for a move, left for a press, release or double-click.
    // `buttons` is the state after the event, so a release names the left button here but passes
    // NoButton as the state.
    Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, local, local, global, button, buttons, Qt::NoModifier);
    QApplication::sendEvent(list->viewport(), &event);
}
inline QPoint centreOf(FileListView* list, int index) // from 1
{
    return list->entryRect(index).center();
}
inline void press(FileListView* list, QPoint at)
{
    mouse(list, QEvent::MouseButtonPress, at, Qt::LeftButton);
}
inline void moveTo(FileListView* list, QPoint at, bool buttonDown = true)
{
    mouse(list, QEvent::MouseMove, at, buttonDown ? Qt::LeftButton : Qt::NoButton);
}
inline void release(FileListView* list, QPoint at)
{
    mouse(list, QEvent::MouseButtonRelease, at, Qt::NoButton);
}
inline void doubleClick(FileListView* list, QPoint at)
{
    // Follows the order the platform delivers a double-click: a press and release, then a
    // double-click event in place of the second press, then its release.
    press(list, at);
    release(list, at);
    mouse(list, QEvent::MouseButtonDblClick, at, Qt::LeftButton);
    release(list, at);
}

// The data is returned by pointer because the drag events keep only a pointer to it, so the caller
// must keep it alive across dropOn.
inline std::unique_ptr<QMimeData> localFiles(const QStringList& paths)
{
    auto data = std::make_unique<QMimeData>();
    QList<QUrl> urls;
    for (const QString& path : paths)
        urls << QUrl::fromLocalFile(path);
    data->setUrls(urls);
    return data;
}

// A drag entering the list and dropped on it; false when the list refused the drag. The queued
// expansion of the drop has run when this returns.
inline bool dropOn(FileListView* list, const QMimeData& data)
{
    // Every stage aims at the viewport's centre, and each stage must be accepted before the next
    // is sent, as a real drag would stop there.
    const QPoint at = list->viewport()->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list->viewport(), &enter);
    if (!enter.isAccepted())
        return false;
    QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list->viewport(), &move);
    if (!move.isAccepted())
        return false;
    QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list->viewport(), &drop);
    QCoreApplication::processEvents();
    return drop.isAccepted();
}

} // namespace quillset::test
