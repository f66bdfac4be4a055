#pragma once

#include "procedures/FileList.h"

#include <QAbstractListModel>
#include <QHeaderView>
#include <QPersistentModelIndex>
#include <QTreeView>

namespace quillset {

class Window;

// The list's entries: one path each, in one column under one header text. A model of bare texts
// rather than a tree of items: an item of the item widgets costs more than its path, and a scan may
// list a hundred thousand.
class FileListModel : public QAbstractListModel {
    Q_OBJECT

public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(texts_.size()); }
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    const QStringList& texts() const { return texts_; }
    void append(const QString& text);
    void setText(int row, const QString& text);
    void removeAt(int row);
    void clear();
    void setHeaderText(const QString& text);

private:
    QStringList texts_;
    QString header_;
};

// The file list: one entry per workbook, whose text is its full path and nothing else. Besides the
// entries it handles its own operations: removal by double-click or Delete, reordering by dragging an
// entry with the mouse, accepting drops of local files and folders, and an entry's menu ("Properties...")
// by the right button or the menu key.
class FileListView : public QTreeView, public FileList {
    Q_OBJECT

public:
    explicit FileListView(QWidget* parent = nullptr);

    // The window whose pointer tells whether the program is busy, and the folder holding drag.ico.
    void setOwner(Window& window, const QString& programFolder);
    // The file system the folder routines of the list's procedures use.
    FileSystem& fileSystem() const override { return *fileSystem_; }
    void setFileSystem(FileSystem& fileSystem) { fileSystem_ = &fileSystem; }

    int count() const override { return model_->rowCount(); }
    QString entryText(int index) const override; // from 1
    void addEntry(const QString& path) override; // AddToFileList: appends at the end, checks nothing
    QStringList entries() const override { return model_->texts(); }

    // The column's header, and entries by their position from 1 (0 stands for none).
    QString headerText() const;
    void setHeaderText(const QString& text);
    QRect entryRect(int index) const; // in the viewport
    int entryAt(QPoint point) const;  // in the viewport
    int currentEntry() const;
    void setCurrentEntry(int index); // and selects it
    int selectedEntry() const;

    // Removes the selected entry unless the window is busy or the list is empty.
    void removeSelectedEntry();
    void removeEntry(int index); // from 1; checks nothing
    // Removes every entry; callers decide whether the window's state allows it.
    void clearEntries() override;
    bool ownerIsBusy() const;

    // Reordering state.
    bool mouseIsDown() const { return MouseIsDown; }
    int draggedIndex() const; // from 1; 0 when no entry is being dragged
    int mousePointer() const { return mousePointer_; }

    static QString hoverHint();

Q_SIGNALS:
    // Local files and folders dropped on the list, in the drag source's order.
    void filesDropped(const QStringList& paths);
    // "Properties..." chosen in an entry's menu.
    void propertiesRequested(const QString& path);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void setMousePointer(int value);
    void scrollAtEdges(int underRow, int y);
    QModelIndex indexOfRow(int row) const { return model_->index(row, 0); }

    FileListModel* model_;

    Window* owner_ = nullptr;
    QString programFolder_;
    FileSystem* fileSystem_ = &FileSystem::system();
    int mousePointer_ = 0;

    bool MouseIsDown = false;
    // A persistent index forgets an entry that is removed or cleared, so it is no longer dragged.
    QPersistentModelIndex DraggedItem;
};

// The paths of a drag that carries a list of local files; empty for any other drag.
QStringList droppedLocalPaths(const QMimeData* data);

} // namespace quillset
