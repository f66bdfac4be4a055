#pragma once

#include <QHeaderView>
#include <QTreeWidget>

namespace quillset {

// The file list: one entry per workbook, whose text is its full path and nothing else.
class FileListView : public QTreeWidget {
    Q_OBJECT

public:
    explicit FileListView(QWidget* parent = nullptr);

    int count() const { return topLevelItemCount(); }
    QString entryText(int index) const; // from 1
    void addEntry(const QString& path);  // AddToFileList: appends at the end, checks nothing
    QStringList entries() const;
};

} // namespace quillset
