#include "windows/FileListView.h"

#include "windows/Window.h"

#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QUrl>

namespace quillset {

QStringList droppedLocalPaths(const QMimeData* data)
{
    QStringList paths;
    if (!data || !data->hasUrls())
        return paths;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile())
            paths << url.toLocalFile();
    return paths;
}

FileListView::FileListView(QWidget* parent)
    : QTreeWidget(parent)
{
    setRootIsDecorated(false);
    setUniformRowHeights(true);
    setColumnCount(1);
    setHeaderHidden(false);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    header()->setStretchLastSection(false);
    // Manual drag mode: the list never starts a drag of its own, and a dragged entry scrolls it only by
    // its own rule. That also stops the list following its current entry, which the keyboard restores.
    setDragEnabled(false);
    setAutoScroll(false);
    // A long entry is cut at the column's edge, never shortened with an ellipsis: paths that share a
    // long beginning must not look alike.
    setTextElideMode(Qt::ElideNone);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    setMouseTracking(true);
    setToolTip(hoverHint());
}

QString FileListView::hoverHint()
{
    return QStringLiteral("Drag and drop files here. Double-click item to remove it. Move | line to right and "
                          "out of window to reveal full names.");
}

void FileListView::setOwner(Window& window, const QString& programFolder)
{
    owner_ = &window;
    programFolder_ = programFolder;
}

QString FileListView::entryText(int index) const
{
    QTreeWidgetItem* item = topLevelItem(index - 1);
    return item ? item->text(0) : QString();
}

void FileListView::addEntry(const QString& path)
{
    addTopLevelItem(new QTreeWidgetItem(QStringList{path}));
}

QStringList FileListView::entries() const
{
    QStringList texts;
    texts.reserve(topLevelItemCount());
    for (int i = 0; i < topLevelItemCount(); ++i)
        texts << topLevelItem(i)->text(0);
    return texts;
}

bool FileListView::ownerIsBusy() const
{
    return owner_ && owner_->mousePointer() == Pointer::Hourglass;
}

void FileListView::removeSelectedEntry()
{
    if (ownerIsBusy() || count() == 0)
        return;
    const QList<QTreeWidgetItem*> selected = selectedItems();
    if (selected.isEmpty())
        return;
    delete takeTopLevelItem(indexOfTopLevelItem(selected.first()));
}

void FileListView::clearEntries()
{
    clear();
}

int FileListView::draggedIndex() const
{
    return DraggedItem.isValid() ? DraggedItem.row() + 1 : 0;
}

void FileListView::setMousePointer(int value)
{
    mousePointer_ = value;
    if (value == Pointer::Custom) {
        // The cursor file is expected beside the program; without it the platform's dragging hand shows.
        try {
            viewport()->setCursor(loadCursorFile(programFolder_ + QStringLiteral("/drag.ico")));
        } catch (const std::exception&) {
            viewport()->setCursor(Qt::ClosedHandCursor);
        }
    } else if (value == Pointer::Arrow) {
        viewport()->setCursor(Qt::ArrowCursor);
    } else {
        viewport()->unsetCursor();
    }
}

void FileListView::mousePressEvent(QMouseEvent* event)
{
    MouseIsDown = true;
    QTreeWidget::mousePressEvent(event);
    QTreeWidgetItem* clicked = itemAt(event->position().toPoint());
    if (!clicked)
        return;
    // The entry clicked: it is selected now and becomes the dragged entry, shown with the drag cursor.
    setMousePointer(Pointer::Custom);
    setCurrentItem(clicked);
    DraggedItem = indexFromItem(clicked);
}

void FileListView::mouseMoveEvent(QMouseEvent* event)
{
    if (owner_ && !ownerIsBusy())
        owner_->setMousePointer(Pointer::Default);
    if (!MouseIsDown)
        return;
    QTreeWidgetItem* under = itemAt(event->position().toPoint());
    QTreeWidgetItem* dragged = DraggedItem.isValid() ? itemFromIndex(DraggedItem) : nullptr;
    if (!under || !dragged || under->text(0) == dragged->text(0))
        return;
    const QString kept = dragged->text(0);
    dragged->setText(0, under->text(0));
    under->setText(0, kept);
    setCurrentItem(under);
    DraggedItem = indexFromItem(under);
    scrollAtEdges(under, event->position().toPoint().y());
}

// Within one row of the list's top or bottom edge the neighbour beyond is brought into view, wherever
// the window stands on the screen.
void FileListView::scrollAtEdges(QTreeWidgetItem* under, int y)
{
    const int row = indexOfTopLevelItem(under);
    const int rowHeight = visualItemRect(under).height();
    if (y < rowHeight && row > 0)
        scrollToItem(topLevelItem(row - 1));
    else if (y > viewport()->height() - rowHeight && row + 1 < count())
        scrollToItem(topLevelItem(row + 1));
}

void FileListView::mouseReleaseEvent(QMouseEvent* event)
{
    MouseIsDown = false;
    setMousePointer(Pointer::Arrow);
    QTreeWidget::mouseReleaseEvent(event);
}

void FileListView::mouseDoubleClickEvent(QMouseEvent* event)
{
    MouseIsDown = true; // a double-click is a button going down as well
    removeSelectedEntry();
    event->accept();
}

void FileListView::keyPressEvent(QKeyEvent* event)
{
    const QPersistentModelIndex before = currentIndex();
    if (event->key() == Qt::Key_Delete) {
        removeSelectedEntry();
        event->accept();
    } else {
        QTreeWidget::keyPressEvent(event);
    }
    // What the keyboard selects, and so what Delete removes next, is brought into view.
    if (currentIndex().isValid() && currentIndex() != before)
        scrollTo(currentIndex());
}

void FileListView::contextMenuEvent(QContextMenuEvent* event)
{
    // The menu takes the button's release, so the list disarms as that release would have: a right-click
    // must not leave the list reordering on the next movement.
    if (event->reason() == QContextMenuEvent::Mouse && MouseIsDown) {
        MouseIsDown = false;
        setMousePointer(Pointer::Arrow);
    }
    QTreeWidgetItem* entry = event->reason() == QContextMenuEvent::Mouse ? itemAt(event->pos()) : currentItem();
    if (!entry) {
        event->ignore();
        return;
    }
    const QString path = entry->text(0);
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("ListMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction* properties = menu->addAction(QStringLiteral("Properties..."));
    properties->setObjectName(QStringLiteral("PropertiesAction"));
    connect(properties, &QAction::triggered, this, [this, path] { Q_EMIT propertiesRequested(path); });
    const QPoint at = event->reason() == QContextMenuEvent::Mouse
                          ? event->globalPos()
                          : viewport()->mapToGlobal(visualItemRect(entry).center());
    menu->popup(at);
    event->accept();
}

void FileListView::dragEnterEvent(QDragEnterEvent* event)
{
    if (droppedLocalPaths(event->mimeData()).isEmpty())
        event->ignore();
    else
        event->acceptProposedAction();
}

void FileListView::dragMoveEvent(QDragMoveEvent* event)
{
    if (droppedLocalPaths(event->mimeData()).isEmpty())
        event->ignore();
    else
        event->acceptProposedAction();
}

void FileListView::dropEvent(QDropEvent* event)
{
    const QStringList paths = droppedLocalPaths(event->mimeData());
    if (paths.isEmpty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    Q_EMIT filesDropped(paths);
}

} // namespace quillset
