#pragma once

// Small helpers for tests that need a package on disk or the log lines of the library.

#include <QByteArray>
#include <QColor>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <algorithm>

namespace testsupport {

inline bool writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// dir/name.flajson holding json.
inline bool writeDocument(const QString& dir, const QString& name, const QByteArray& json)
{
    return writeFile(dir + "/" + name + ".flajson", json);
}

// A texture of one colour at dir/document/texture.
inline bool writeTexture(const QString& dir, const QString& document, const QString& texture, QSize size,
                         QColor color)
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(color);
    const QString path = dir + "/" + document + "/" + texture;
    QDir().mkpath(QFileInfo(path).absolutePath());
    return image.save(path, "PNG");
}

// A tree as sorted text: "dir/" for directories, "file=content" for files, "link->target"
// for symbolic links (never followed).
inline QStringList listTree(const QString& root, const QString& skip = QString())
{
    QStringList out;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString rel = QDir(root).relativeFilePath(path);
        if (!skip.isEmpty() && (rel == skip || rel.startsWith(skip + "/")))
            continue;
        const QFileInfo info(path);
        if (info.isSymLink()) {
            out << rel + "->" + QFile::symLinkTarget(path);
        } else if (info.isDir()) {
            out << rel + "/";
        } else {
            QFile file(path);
            file.open(QIODevice::ReadOnly);
            out << rel + "=" + QString::fromUtf8(file.readAll());
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

// The same tree as names only: "dir/" and "file".
inline QStringList listNames(const QString& root)
{
    QStringList out;
    for (const QString& entry : listTree(root))
        out << entry.section('=', 0, 0).section("->", 0, 0);
    return out;
}

// Records every message of the process while it lives.
class MessageCapture
{
public:
    MessageCapture()
    {
        QMutexLocker lock(&mutex());
        lines().clear();
        previous = qInstallMessageHandler(&MessageCapture::handler);
    }
    ~MessageCapture() { qInstallMessageHandler(previous); }

    QStringList all() const
    {
        QMutexLocker lock(&mutex());
        return lines();
    }
    int count(const QString& text) const
    {
        int n = 0;
        for (const QString& line : all())
            n += line.contains(text) ? 1 : 0;
        return n;
    }
    bool contains(const QString& text) const { return count(text) > 0; }
    void clear()
    {
        QMutexLocker lock(&mutex());
        lines().clear();
    }

private:
    static void handler(QtMsgType, const QMessageLogContext&, const QString& message)
    {
        QMutexLocker lock(&mutex());
        lines().append(message);
    }
    static QStringList& lines()
    {
        static QStringList list;
        return list;
    }
    static QMutex& mutex()
    {
        static QMutex m;
        return m;
    }
    QtMessageHandler previous;
};

} // namespace testsupport
