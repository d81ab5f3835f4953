#include "GateImageFormat.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QImage>
#include <QImageIOHandler>
#include <QImageIOPlugin>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>
#include <QWaitCondition>

#include <algorithm>

namespace {

struct GateState
{
    QMutex mutex;
    QWaitCondition changed;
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
        if (!device() || device()->peek(4) != "GATE")
            return false;
        setFormat("gate");
        return true;
    }

    bool read(QImage* image) override
    {
        auto* file = qobject_cast<QFile*>(device());
        const QString path = file ? file->fileName() : QString();
        GateState& s = state();
        {
            QMutexLocker lock(&s.mutex);
            s.decodes << path;
            s.inside << path;
            s.maxInside = std::max(s.maxInside, int(s.inside.size()));
            s.changed.wakeAll();
            while (s.held.contains(path))
                s.changed.wait(&s.mutex);
            s.inside.removeOne(path);
            s.changed.wakeAll();
        }
        const QList<QByteArray> fields = device()->readAll().simplified().split(' ');
        if (fields.size() != 4 || fields.at(0) != "GATE")
            return false;
        const int width = fields.at(1).toInt();
        const int height = fields.at(2).toInt();
        const QColor colour(QString::fromLatin1(fields.at(3)));
        if (width <= 0 || height <= 0 || !colour.isValid())
            return false;
        *image = QImage(width, height, QImage::Format_ARGB32);
        image->fill(colour);
        return true;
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
    const QByteArray text = "GATE " + QByteArray::number(width) + ' ' + QByteArray::number(height) + ' '
        + colour.name().toLatin1() + '\n';
    return file.write(text) == text.size();
}

void hold(const QString& path)
{
    QMutexLocker lock(&state().mutex);
    state().held.insert(path);
}

void release(const QString& path)
{
    QMutexLocker lock(&state().mutex);
    state().held.remove(path);
    state().changed.wakeAll();
}

bool waitUntilDecoding(const QString& path, int timeoutMs)
{
    GateState& s = state();
    QDeadlineTimer deadline(timeoutMs);
    QMutexLocker lock(&s.mutex);
    while (!s.inside.contains(path)) {
        if (!s.changed.wait(&s.mutex, deadline))
            return s.inside.contains(path);
    }
    return true;
}

QStringList decodes()
{
    QMutexLocker lock(&state().mutex);
    return state().decodes;
}

int maxConcurrent()
{
    QMutexLocker lock(&state().mutex);
    return state().maxInside;
}

void reset()
{
    GateState& s = state();
    QMutexLocker lock(&s.mutex);
    s.held.clear();
    s.decodes.clear();
    s.maxInside = 0;
    s.changed.wakeAll();
}

} // namespace GateImageFormat

#include "GateImageFormat.moc"
