// SPDX-License-Identifier: MIT
#include "GateImageFormat.h"

#include <QFile>
#include <QImage>
#include <QImageIOHandler>
#include <QImageIOPlugin>
#include <QSet>
#include <QSize>
#include <QVariant>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

// Plain standard primitives, which ThreadSanitizer sees without help: the decodes wait here on
// the pool's threads.
struct GateState
{
    // Guards every field below; the decodes on the pool's threads and the test's own calls both
    // take it.
    std::mutex mutex;
    // Shared by two kinds of waiter, decodes held in read() and waitUntilDecoding(), so each
    // change is announced with notify_all: notify_one could wake the wrong one.
    std::condition_variable changed;
    QSet<QString> held;
    QStringList decodes;
    QStringList inside;
    int maxInside = 0;
};

GateState& state()
{
    static GateState s;
    return s;
}

class GateHandler : public QImageIOHandler
{
public:
    bool canRead() const override
    {
        // Peeking leaves the four bytes in the device, so read() still gets the whole header.
        if (!device() || device()->peek(4) != "GATE")
            return false;
        setFormat("gate");
        return true;
    }

    bool supportsOption(ImageOption option) const override { return option == Size; }

    // The size from the first line, read without consuming it, as real formats read a header.
    QVariant option(ImageOption option) const override
    {
        if (option != Size || !device())
            return QVariant();
        // The first line has to end within these 256 bytes or the size is unknown; a path cut
        // short does no harm, as only the size is used here.
        const Header header = parse(device()->peek(256));
        return header.valid() ? QVariant(header.size) : QVariant();
    }

    bool read(QImage* image) override
    {
        const Header header = parse(device()->readAll());
        GateState& s = state();
        {
            std::unique_lock<std::mutex> lock(s.mutex);
            s.decodes << header.path;
            s.inside << header.path;
            // Counts this decode and those waiting at the gate. With two paths held and both
            // inside, a third decode entering makes it 3.
            s.maxInside = std::max(s.maxInside, int(s.inside.size()));
            s.changed.notify_all();
            // Waiting gives up the mutex, so other decodes can enter meanwhile. A path that is not
            // held passes without giving it up, so no other thread ever sees it in inside.
            s.changed.wait(lock, [&] { return !s.held.contains(header.path); });
            s.inside.removeOne(header.path);
            s.changed.notify_all();
        }
        // Checked only after the gate, so a malformed file is still recorded in decodes.
        if (!header.valid())
            return false;
        *image = QImage(header.size, QImage::Format_ARGB32);
        image->fill(header.colour);
        return true;
    }

private:
    struct Header
    {
        QSize size;
        QColor colour;
        QString path;
        bool valid() const { return !size.isEmpty() && colour.isValid(); }
    };

    // "GATE <width> <height> <#rrggbb>\n<path>": the path names the file for the test, since
    // the loader hands the decoder an open file, not a name.
    static Header parse(const QByteArray& text)
    {
        Header header;
        const int lineEnd = text.indexOf('\n');
        // "GATE 16 8 #ff0000" gives four fields. Without a newline lineEnd is -1, left() and mid()
        // both take the whole text, and the header comes back without a size, hence not valid.
        const QList<QByteArray> fields = text.left(lineEnd).simplified().split(' ');
        header.path = QString::fromUtf8(text.mid(lineEnd + 1)).trimmed();
        if (lineEnd < 0 || fields.size() != 4 || fields.at(0) != "GATE")
            return header;
        // A field that is not a number becomes 0, which makes the size empty and the header
        // invalid.
        header.size = QSize(fields.at(1).toInt(), fields.at(2).toInt());
        header.colour = QColor(QString::fromLatin1(fields.at(3)));
        return header;
    }
};

class GatePlugin : public QImageIOPlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QImageIOHandlerFactoryInterface_iid FILE "gate.json")
public:
    Capabilities capabilities(QIODevice* device, const QByteArray& format) const override
    {
        if (format == "gate")
            return CanRead;
        // With no format named, the content decides, so a gate file is recognised under any file
        // extension.
        if (format.isEmpty() && device && device->isReadable() && device->peek(4) == "GATE")
            return CanRead;
        return {};
    }

    QImageIOHandler* create(QIODevice* device, const QByteArray& format) const override
    {
        auto* handler = new GateHandler;
        handler->setDevice(device);
        handler->setFormat(format);
        return handler;
    }
};

} // namespace

namespace GateImageFormat {

bool write(const QString& path, int width, int height, const QColor& colour)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // The path is written as given, and hold() and release() must use the same spelling, since
    // paths are compared as plain strings.
    const QByteArray text = "GATE " + QByteArray::number(width) + ' ' + QByteArray::number(height) + ' '
                            + colour.name().toLatin1() + '\n' + path.toUtf8() + '\n';
    return file.write(text) == text.size();
}

// Call this before the decode starts; one that has already passed the gate is not stopped. Holding
// a path twice still takes one release.
void hold(const QString& path)
{
    std::lock_guard<std::mutex> lock(state().mutex);
    state().held.insert(path);
}

void release(const QString& path)
{
    std::lock_guard<std::mutex> lock(state().mutex);
    state().held.remove(path);
    state().changed.notify_all();
}

void releaseAll()
{
    std::lock_guard<std::mutex> lock(state().mutex);
    state().held.clear();
    state().changed.notify_all();
}

bool waitUntilDecoding(const QString& path, int timeoutMs)
{
    GateState& s = state();
    std::unique_lock<std::mutex> lock(s.mutex);
    // Returns false on timeout. Only a held path can be seen here, so call hold() first.
    return s.changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return s.inside.contains(path); });
}

QStringList decodes()
{
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().decodes;
}

int maxConcurrent()
{
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().maxInside;
}

// Opens the gate for decodes still waiting. The list inside is left alone because each of them
// removes its own entry as it wakes.
void reset()
{
    GateState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.held.clear();
    s.decodes.clear();
    s.maxInside = 0;
    s.changed.notify_all();
}

} // namespace GateImageFormat

#include "GateImageFormat.moc"
