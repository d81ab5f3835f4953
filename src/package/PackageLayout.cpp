/*
 * Builds the package paths by joining strings, without touching the disk.
 */
#include "package/PackageLayout.h"

namespace marlu {

std::string packageTempDir(const std::string& packageDir)
{
    // Only the last separator counts: "data/pkg" gives "data/tmp", but "data/pkg/" gives
    // "data/pkg/tmp".
    const std::string::size_type cut = packageDir.find_last_of("/\\");
    const std::string parent = cut == std::string::npos ? std::string() : packageDir.substr(0, cut);
    return parent + "/tmp";
}

std::string packageDocumentPath(const std::string& packageDir, const std::string& documentName)
{
    return packageDir + "/" + documentName + ".flajson";
}

std::string deliveredDocumentPath(const std::string& packageDir, const std::string& documentName)
{
    // The "__" keeps a delivered document from passing for an installed one.
    return packageDir + "/__" + documentName + ".flajson";
}

std::string packageArchivePath(const std::string& tempDir, const std::string& documentName)
{
    return tempDir + "/" + documentName;
}

} // namespace marlu
