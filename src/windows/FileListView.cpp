/*
 * Implements the file list widget: a one-column QTreeView over a model of plain path strings, with
 * entries numbered from 1 in its public calls and rows from 0 inside. A mouse press marks the
 * clicked entry as dragged. Each move while the button is down swaps its text with the entry under
 * the pointer, so the dragged path travels through the list; a release or a mouse context menu
 * disarms it. Double-click and Delete remove the selected entry unless the owning window shows the
 * busy pointer. Drags that carry local files are accepted and reported through filesDropped, and
 * the menu reports its path through propertiesRequested.
 */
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

// URLs that are not local files are dropped silently; the rest keep the drag's order.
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

QVariant FileListModel::data(const QModelIndex& index, int role) const
{
    // Only the display role is answered, so rows carry no tooltip, icon or other data.
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= texts_.size())
        return {};
    return texts_[index.row()];
}

QVariant FileListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (section != 0 || orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    return header_;
}

void FileListModel::append(const QString& text)
{
    const int row = int(texts_.size());
    // An invalid parent means a top-level row, inserted at row == size, that is, appended.
    beginInsertRows({}, row, row);
    texts_.append(text);
    endInsertRows();
}

void FileListModel::setText(int row, const QString& text)
{
    // The row must exist. Only dataChanged is emitted, so persistent indexes such as DraggedItem
    // keep pointing at their rows.
    texts_[row] = text;
    Q_EMIT dataChanged(index(row), index(row), {Qt::DisplayRole});
}

void FileListModel::removeAt(int row)
{
    // Removing a row invalidates persistent indexes on it, which ends a drag of that entry.
    beginRemoveRows({}, row, row);
    texts_.removeAt(row);
    endRemoveRows();
}

void FileListModel::clear()
{
    // A reset invalidates every persistent index.
    beginResetModel();
    texts_ = QStringList();
    endResetModel();
}

void FileListModel::setHeaderText(const QString& text)
{
    header_ = text;
    Q_EMIT headerDataChanged(Qt::Horizontal, 0, 0);
}

FileListView::FileListView(QWidget* parent)
    : QTreeView(parent)
    , model_(new FileListModel(this))
{
    setModel(model_);
    setRootIsDecorated(false);
    setItemsExpandable(false);
    // Uniform heights let the view skip measuring each row, which matters for very long lists.
    setUniformRowHeights(true);
    setHeaderHidden(false);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Without stretching, the column can be widened past the viewport and scrolled to show long
    // paths.
    header()->setStretchLastSection(false);
    // Manual drag mode: the list never starts a drag of its own, and a dragged entry scrolls it only by
    // its own rule. That also stops the list following its current entry, which the keyboard restores.
    setDragEnabled(false);
    setAutoScroll(false);
    // A long entry is cut at the column's edge, never shortened with an ellipsis: paths that share a
    // long beginning must not look alike.
    setTextElideMode(Qt::ElideNone);
    setAcceptDrops(true);
    // Drag events reach the viewport of a scroll area, so it must accept drops as well.
    viewport()->setAcceptDrops(true);
    // Tracking delivers moves without a button held, so mouseMoveEvent can reset the owner's
    // pointer.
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
    // Entry 1 is texts()[0]; 0 or anything past count() gives an empty string.
    return index >= 1 && index <= count() ? model_->texts()[index - 1] : QString();
}

void FileListView::addEntry(const QString& path)
{
    model_->append(path);
}

QString FileListView::headerText() const
{
    return model_->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString();
}

void FileListView::setHeaderText(const QString& text)
{
    model_->setHeaderText(text);
}

QRect FileListView::entryRect(int index) const
{
    // A row out of range gives an invalid index and so an empty rectangle.
    return visualRect(indexOfRow(index - 1));
}

int FileListView::entryAt(QPoint point) const
{
    const QModelIndex index = indexAt(point);
    return index.isValid() ? index.row() + 1 : 0;
}

int FileListView::currentEntry() const
{
    return currentIndex().isValid() ? currentIndex().row() + 1 : 0;
}

void FileListView::setCurrentEntry(int index)
{
    setCurrentIndex(indexOfRow(index - 1));
}

int FileListView::selectedEntry() const
{
    const QModelIndexList rows = selectionModel()->selectedRows();
    // Single selection allows at most one selected row.
    return rows.isEmpty() ? 0 : rows.first().row() + 1;
}

bool FileListView::ownerIsBusy() const
{
    // Busy means the owner shows the hourglass; with no owner set the list is never busy.
    return owner_ && owner_->mousePointer() == Pointer::Hourglass;
}

void FileListView::removeSelectedEntry()
{
    if (ownerIsBusy() || count() == 0)
        return;
    const int selected = selectedEntry();
    if (selected == 0)
        return;
    removeEntry(selected);
}

void FileListView::removeEntry(int index)
{
    model_->removeAt(index - 1);
}

void FileListView::clearEntries()
{
    model_->clear();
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
    // The base class handles selection first. A press on empty space arms MouseIsDown but leaves
    // DraggedItem and the cursor as they were.
    QTreeView::mousePressEvent(event);
    const QModelIndex clicked = indexAt(event->position().toPoint());
    if (!clicked.isValid())
        return;
    // The entry clicked: it is selected now and becomes the dragged entry, shown with the drag cursor.
    setMousePointer(Pointer::Custom);
    setCurrentIndex(clicked);
    DraggedItem = clicked;
}

void FileListView::mouseMoveEvent(QMouseEvent* event)
{
    if (owner_ && !ownerIsBusy())
        owner_->setMousePointer(Pointer::Default);
    if (!MouseIsDown)
        return;
    const QModelIndex under = indexAt(event->position().toPoint());
    if (!under.isValid() || !DraggedItem.isValid())
        return;
    const int underRow = under.row();
    const int draggedRow = DraggedItem.row();
    // The texts are swapped, not the rows moved. With row 2 "b" dragged over row 5 "e", row 2
    // becomes "e", row 5 becomes "b", and row 5 is the dragged row from then on.
    const QString kept = model_->texts()[draggedRow];
    // Equal texts, which includes the dragged row itself, end the move unchanged.
    if (model_->texts()[underRow] == kept)
        return;
    model_->setText(draggedRow, model_->texts()[underRow]);
    model_->setText(underRow, kept);
    setCurrentIndex(under);
    DraggedItem = under;
    scrollAtEdges(underRow, event->position().toPoint().y());
}

// Within one row of the list's top or bottom edge the neighbour beyond is brought into view, wherever
// the window stands on the screen.
void FileListView::scrollAtEdges(int row, int y)
{
    // y is in viewport coordinates. With rows 20 high and a viewport 400 high, y below 20 scrolls
    // to the row above and y above 380 to the row below.
    const int rowHeight = visualRect(indexOfRow(row)).height();
    if (y < rowHeight && row > 0)
        scrollTo(indexOfRow(row - 1));
    else if (y > viewport()->height() - rowHeight && row + 1 < count())
        scrollTo(indexOfRow(row + 1));
}

void FileListView::mouseReleaseEvent(QMouseEvent* event)
{
    // DraggedItem stays set, but it is inert while MouseIsDown is false.
    MouseIsDown = false;
    setMousePointer(Pointer::Arrow);
    QTreeView::mouseReleaseEvent(event);
}

void FileListView::mouseDoubleClickEvent(QMouseEvent* event)
{
    MouseIsDown = true; // a double-click is a button going down as well
    removeSelectedEntry();
    // Accepted without calling the base class, so the view does nothing of its own with the
    // double-click.
    event->accept();
}

void FileListView::keyPressEvent(QKeyEvent* event)
{
    // A persistent index, so the comparison still holds after Delete removes the current row.
    const QPersistentModelIndex before = currentIndex();
    if (event->key() == Qt::Key_Delete) {
        removeSelectedEntry();
        event->accept();
    } else {
        QTreeView::keyPressEvent(event);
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
    // A keyboard menu acts on the current entry, a mouse menu on the entry under the pointer.
    const QModelIndex entry = event->reason() == QContextMenuEvent::Mouse ? indexAt(event->pos()) : currentIndex();
    if (!entry.isValid()) {
        event->ignore();
        return;
    }
    // The lambda captures the path by value, so the signal carries it even if the list changes
    // before the action is chosen.
    const QString path = model_->texts()[entry.row()];
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("ListMenu"));
    // popup does not block; the menu deletes itself once closed.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction* properties = menu->addAction(QStringLiteral("Properties..."));
    properties->setObjectName(QStringLiteral("PropertiesAction"));
    connect(properties, &QAction::triggered, this, [this, path] { Q_EMIT propertiesRequested(path); });
    const QPoint at = event->reason() == QContextMenuEvent::Mouse ? event->globalPos()
                                                                  : viewport()->mapToGlobal(visualRect(entry).center());
    menu->popup(at);
    event->accept();
}

void FileListView::dragEnterEvent(QDragEnterEvent* event)
{
    // Both enter and move events must accept the drag, or no drop is delivered.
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
    // The view adds nothing itself; the receiver decides what to do with the paths.
    Q_EMIT filesDropped(paths);
}

} // namespace quillset
