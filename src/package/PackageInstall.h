// SPDX-License-Identifier: MIT
#pragma once

// Installing a downloaded package archive into its package directory, so that a failed
// install leaves that directory exactly as it was.

#include "common/PrivateExport.h"

#include <QString>

#include <string>

namespace marlu {

namespace PackageInstall {

// Installs the complete archive at archivePath, a file of the caller's own in tempDir, into
// packageDir for the document documentName (the package layout of PackageLayout.h). True when
// the package is installed: also when another process installed it while this one waited.
//
// Installs of one document into one tmp folder take turns, also across processes and threads,
// through a lock file in tempDir; a lock file whose owner cannot be read (empty, or garbage)
// and that has not changed for a few seconds is taken over, with a log line, as is one whose
// process is gone. Holding it, the install first removes what a killed install of the same
// document left in tempDir (its staging folders, its archive, and temporary archives
// {documentName}.XXXXXX nobody claims any more; see claimArchive), then moves its archive to
// {documentName}.install there. The archive is extracted into a fresh folder of its own in tempDir,
// where every entry is checked; only then are its files moved into packageDir, replacing
// files of the same names, with the document last, under its final name ("__name.flajson"
// becomes "name.flajson"; an archive may also carry "name.flajson" itself). An archive
// without the document installs nothing. On any failure, logged with what and where, the
// folder is removed and packageDir is left as it was.
//
// The archive is taken over: removed after a success; after a failure it is kept as
// {tempDir}/{documentName}, replacing whatever entry (file or link) has that name, never
// writing through it. A tempDir the install had to create is removed again when it is empty.
// Paths are UTF-8. Blocks for the whole install, lock wait included: never call it on the GUI
// thread (the download service runs it on its install worker). Reentrant.
REZUVEVAR_PRIVATE_EXPORT bool install(const std::string& archivePath, const std::string& packageDir,
                                      const std::string& tempDir, const std::string& documentName);

// A copy of the archive at archivePath under a new unique name in tempDir (created when
// missing), for another install of the same archive; empty when it cannot be made.
std::string copyArchive(const std::string& archivePath, const std::string& tempDir,
                        const std::string& documentName);

// Marks the temporary archive at path, a new file of this process, as in use until
// releaseArchive(path), so that an install of the same document in another process or
// thread never takes it for the leftover of a dead download. False when it cannot be marked.
bool claimArchive(const QString& path);
// Ends the claim of claimArchive(path); does nothing for a path not claimed. Any thread.
void releaseArchive(const QString& path);

// While set, an install that waits for a lock gives up at once (the process is ending).
void setStopping(bool stopping);

// Renames the file from to the name to in one step, replacing the file or link there without
// following it. False, with errno (GetLastError on Windows) set, when it cannot.
bool renameReplacing(const QString& from, const QString& to);

} // namespace PackageInstall

} // namespace marlu
