// SPDX-License-Identifier: MIT
#include "document/PackageLayout.h"

namespace marlu {

namespace {

bool isSeparator(char c)
{
    return c == '/' || c == '\\';
}

// Only ASCII letters make a drive; "é:" is an ordinary name on Windows too.
bool isDriveLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

} // namespace

std::string packageTempDir(const std::string& packageDir)
{
    // "a/b/pkg" gives "a/b/tmp" and "pkg" gives "/tmp". With a trailing separator the cut falls
    // there: "a/pkg/" gives "a/pkg/tmp".
    const std::string::size_type cut = packageDir.find_last_of("/\\");
    const std::string parent = cut == std::string::npos ? std::string() : packageDir.substr(0, cut);
    return parent + "/tmp";
}

std::string packageDocumentPath(const std::string& packageDir, const std::string& documentName)
{
    return packageDir + "/" + documentName + ".flajson";
}

std::string documentTextureFolder(const std::string& packageDir, const std::string& documentName)
{
    return packageDir + "/" + documentName;
}

std::string deliveredDocumentPath(const std::string& packageDir, const std::string& documentName)
{
    return packageDir + "/__" + documentName + ".flajson";
}

std::string packageArchivePath(const std::string& tempDir, const std::string& documentName)
{
    return tempDir + "/" + documentName;
}

bool staysInsideFolder(const std::string& name)
{
    if (name.empty())
        return true;
    if (isSeparator(name[0]))
        return false;
    // The prefix is refused with or without a separator after it, so both "C:/x" and "C:x" fail.
    if (name.size() >= 2 && name[1] == ':' && isDriveLetter(name[0]))
        return false;
    std::string::size_type start = 0;
    for (;;) {
        std::string::size_type end = start;
        while (end < name.size() && !isSeparator(name[end]))
            ++end;
        // Only a component that is exactly ".." is refused: "a/../b" fails, while "..a" and "a..b"
        // pass. The name is never normalised, so "a/.." fails too.
        if (end - start == 2 && name.compare(start, 2, "..") == 0)
            return false;
        // After a trailing separator start equals the size, so the last component is empty and the
        // loop ends here.
        if (end == name.size())
            return true;
        start = end + 1;
    }
}

} // namespace marlu
