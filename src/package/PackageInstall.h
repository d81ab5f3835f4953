// SPDX-License-Identifier: MIT
#pragma once

// Installing a downloaded package archive into its package directory, so that a failed
// install leaves that directory exactly as it was.

#include <QString>

#include <string>

namespace marlu {

namespace PackageInstall {

// Installs the complete archive at archivePath, a file of the caller's own in tempDir, into
// packageDir for the document documentName (the package layout of PackageLayout.h). True when
// the package is installed: also when another process installed it while this one waited.
//
// Installs of one document into one tmp folder take turns, also across processes, through a
// lock file in tempDir. The archive is extracted into a fresh folder of its own in tempDir,
// where every entry is checked; only then are its files moved into packageDir, replacing
// files of the same names, with the document last, under its final name ("__name.flajson"
// becomes "name.flajson"; an archive may also carry "name.flajson" itself). An archive
// without the document installs nothing. On any failure, logged with what and where, the
// folder is removed and packageDir is left as it was.
//
// The archive is taken over: removed after a success; after a failure it is kept as
// {tempDir}/{documentName}, replacing whatever entry (file or link) has that name, never
// writing through it. Paths are UTF-8. Runs in the GUI thread and blocks it meanwhile.
bool install(const std::string& archivePath, const std::string& packageDir, const std::string& tempDir,
             const std::string& documentName);

// Renames the file from to the name to in one step, replacing the file or link there without
// following it. False, with errno (GetLastError on Windows) set, when it cannot.
bool renameReplacing(const QString& from, const QString& to);

} // namespace PackageInstall

} // namespace marlu
