/*
 * Keeps entries as rows of a single-column flat list with one selectable row at a time; entries
 * are appended and read back by position.
 */
#include "FileListView.h"

namespace quillset {

FileListView::FileListView(QWidget* parent) : QTreeWidget(parent)
{
    setRootIsDecorated(false);
    setUniformRowHeights(true);
    setColumnCount(1);
    setHeaderHidden(false);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    header()->setStretchLastSection(false);
}

QString FileListView::entryText(int index) const
{
    // Positions count from 1, so 1 reads row 0; 0 or a position past the end finds no item and
    // yields an empty string.
    QTreeWidgetItem* item = topLevelItem(index - 1);
    return item ? item->text(0) : QString();
}

void FileListView::addEntry(const QString& path) { addTopLevelItem(new QTreeWidgetItem(QStringList{path})); }

QStringList FileListView::entries() const
{
    QStringList texts;
    for (int i = 0; i < topLevelItemCount(); ++i)
        texts << topLevelItem(i)->text(0);
    return texts;
}

} // namespace quillset
