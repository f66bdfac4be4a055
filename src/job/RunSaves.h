#pragma once

#include "job/Failure.h"

#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>

namespace quillset {

// A save that the run refuses, so that a copy already written or another listed workbook is kept: a
// failure of the job (FailureKind::RefusedByRun) that says which refusal it is.
class SaveRefused : public job::Failure {
public:
    enum class Kind {
        AlreadyWritten, // the target is a copy this run saved from another workbook
        ListedWorkbook, // the target is another workbook listed in this run
        ExistingFile    // the target exists and the run may not replace files (no clobbering)
    };
    SaveRefused(Kind refusal, const std::string& description)
        : job::Failure(job::FailureKind::RefusedByRun, description)
        , refusal_(refusal)
    {
    }
    Kind refusal() const { return refusal_; }

private:
    Kind refusal_;
};

// What one run over a list of workbooks has saved and must not save over. A target is the same file
// as another when both exist and share device and inode, or when their folders resolve to the same
// folder and the names match. Saving a workbook over itself stays allowed, and so does replacing a
// file that is neither listed nor written by the run. Paths are native (bytes as the file system has
// them); no Qt here, so both front ends share it. Not safe to share between threads without a lock.
class RunSaves {
public:
    // Every workbook of the run, before the first is saved; a file that does not exist is skipped.
    void addListed(const std::string& path);

    // Throws SaveRefused when the copy of source may not be saved as target; keepExisting: any existing
    // file but the source itself is refused too.
    void checkTarget(const std::string& source, const std::string& target, bool keepExisting = false) const;

    // After a save succeeded: the target is now a copy of this run.
    void recordSaved(const std::string& source, const std::string& target);

    // The folder resolved through its links and the name as it is, as targets are compared here; the
    // path as given when its folder cannot be resolved. Folders resolved before may be passed in, and
    // the ones resolved now are added, for callers that resolve many paths in few folders.
    static std::string resolvedTarget(const std::string& target, std::map<std::string, std::string>* folders = nullptr);

    // Whether this run's saves may invalidate digital signatures: unset until the window has asked, at
    // the first signed file; the answer holds for the rest of the run.
    std::optional<bool> breakSignatures;

private:
    using Identity = std::pair<dev_t, ino_t>; // device and inode

    static bool identityOf(const std::string& path, Identity& identity);

    std::map<Identity, std::string> listed_;            // identity -> the path first listed with it
    std::map<std::string, std::string> writtenTargets_; // resolved target -> source
    std::map<Identity, std::string> writtenCopies_;     // identity of a copy -> source
    // Folders resolved once a run: a run writes many copies into few folders.
    mutable std::map<std::string, std::string> resolvedFolders_;
};

} // namespace quillset
