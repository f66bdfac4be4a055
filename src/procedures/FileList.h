#pragma once

#include "platform/FileSystem.h"

#include <QString>
#include <QStringList>

namespace quillset {

// The file list as the procedures see it: one entry per workbook, whose text is its full path.
class FileList {
public:
    virtual ~FileList() = default;

    virtual int count() const = 0;
    virtual QString entryText(int index) const = 0; // from 1
    virtual void addEntry(const QString& path) = 0; // AddToFileList: appends at the end, checks nothing
    virtual QStringList entries() const = 0;
    // Removes every entry; callers decide whether the window's state allows it.
    virtual void clearEntries() = 0;
    // The file system the folder routines working for the list use.
    virtual FileSystem& fileSystem() const = 0;
};

} // namespace quillset
