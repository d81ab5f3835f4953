// SPDX-License-Identifier: MIT
#pragma once

// Where a package and its download live on disk, and which names may be joined below its
// folders. Paths are UTF-8 and joined with "/".
//
//     {packageDir}/{documentName}.flajson     the document; its presence means "installed"
//     {packageDir}/{documentName}/            the document's texture folder
//     {packageDir}/__{documentName}.flajson   the document as the archive delivers it
//     {tempDir}/{documentName}                the downloaded archive
//
// Plain standard C++, so that the package checker builds the same rules in.

#include "common/PrivateExport.h"
#include <string>

namespace marlu {

// The download directory of a package directory: the text before its last "/" or
// backslash (nothing when it has neither) followed by "/tmp".
REZUVEVAR_PRIVATE_EXPORT std::string packageTempDir(const std::string& packageDir);

// {packageDir}/{documentName}.flajson
REZUVEVAR_PRIVATE_EXPORT std::string packageDocumentPath(const std::string& packageDir,
                                                         const std::string& documentName);

// {packageDir}/{documentName}: the folder the document's texture names are joined below.
REZUVEVAR_PRIVATE_EXPORT std::string documentTextureFolder(const std::string& packageDir,
                                                           const std::string& documentName);

// {packageDir}/__{documentName}.flajson
std::string deliveredDocumentPath(const std::string& packageDir, const std::string& documentName);

// {tempDir}/{documentName}
REZUVEVAR_PRIVATE_EXPORT std::string packageArchivePath(const std::string& tempDir,
                                                        const std::string& documentName);

// True when name, joined below a folder as folder + "/" + name, stays inside that folder: it
// is not absolute (a leading "/" or backslash, or a drive prefix such as "C:") and has no ".."
// component. Both separators count on every platform, so that a name made for Windows cannot
// climb out on Windows either. The empty name names the folder itself and stays inside.
// Texture names of a document and entry names of an archive both come from outside.
bool staysInsideFolder(const std::string& name);

} // namespace marlu
