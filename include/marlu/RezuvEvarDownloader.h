#pragma once

// The per-view side of the package download and install flow. Declared here only because
// the widget holds it as a direct member; hosts never call it.

#include <QObject>

#include <functional>
#include <string>

namespace marlu {

class RezuvEvarDownloader : public QObject
{
    Q_OBJECT
public:
    RezuvEvarDownloader();
    ~RezuvEvarDownloader() override;

    void setPackageDir(const std::string& dir);
    void setTempDir(const std::string& dir);
    // Completes at once when the package document is on disk; otherwise waits for zipUrl
    // in the process-wide download registry. The registry keeps a copy of this request's
    // fields, so a later request of the same downloader never moves an earlier one's install.
    void requestPackage(const std::string& zipUrl, const std::string& documentName,
                        std::function<void(bool)> done);

    const std::string& getPackageDir() const { return packageDir; }
    const std::string& getTempDir() const { return tempDir; }
    const std::string& getDocumentName() const { return documentName; }
    const std::string& getZipUrl() const { return zipUrl; }
    const std::function<void(bool)>& getInstalledCallback() const { return installedCallback; }

private:
    std::string packageDir;
    std::string tempDir;
    std::string documentName;
    std::string zipUrl;
    std::function<void(bool)> installedCallback;
};

} // namespace marlu
