#pragma once

// Where a package and its download live on disk. Paths are UTF-8 and joined with "/".
//
//     {packageDir}/{documentName}.flajson     the document; its presence means "installed"
//     {packageDir}/__{documentName}.flajson   the document as the archive delivers it
//     {tempDir}/{documentName}                the downloaded archive

#include <string>

namespace marlu {

// The download directory of a package directory: the text before its last "/" or
// backslash (nothing when it has neither) followed by "/tmp".
std::string packageTempDir(const std::string& packageDir);

// {packageDir}/{documentName}.flajson
std::string packageDocumentPath(const std::string& packageDir, const std::string& documentName);

// {packageDir}/__{documentName}.flajson
std::string deliveredDocumentPath(const std::string& packageDir, const std::string& documentName);

// {tempDir}/{documentName}
std::string packageArchivePath(const std::string& tempDir, const std::string& documentName);

} // namespace marlu
