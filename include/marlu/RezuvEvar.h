#pragma once

// marlu::RezuvEvar plays the animations of a package of .flajson documents.
//
//     auto* view = new marlu::RezuvEvar(parent);
//     view->reload("star", "/path/to/package", 1.0f, false);
//     connect(view, &marlu::RezuvEvar::onEvent, ...);
//     std::string anim = "idle";
//     view->play(anim, 0, false);        // 0 loops: endless
//
// All operations must be called on the GUI thread. Events are delivered synchronously
// from inside the paint handler; see RezuvEvarEventData for the lifetime of the record.

#include <marlu/FlashDataParser.h>
#include <marlu/FrameItem.h>
#include <marlu/RezuvEvarDownloader.h>
#include <marlu/RezuvEvarEventData.h>
#include <marlu/rezuvevar_export.h>

#include <QString>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

namespace marlu {

class REZUVEVAR_EXPORT RezuvEvar : public QWidget
{
    Q_OBJECT
public:
    explicit RezuvEvar(QWidget* parent);
    ~RezuvEvar() override;

    // Play one animation loopTimes times (0 or less: endlessly) over its whole range.
    bool play(std::string& name, int loopTimes, bool mirrored);
    // Play one animation once over its whole range.
    bool play(std::string& name, bool mirrored);
    // Play several animations together on one timeline, frames [startFrame, endFrame);
    // endFrame -1 means the default end (the largest frame index loaded).
    bool play(const std::vector<std::string>& names, int loopTimes, int startFrame, int endFrame, bool mirrored);
    bool play(const std::vector<std::string>& names, int loopTimes, int startFrame, bool mirrored);
    bool play(const std::vector<std::string>& names, int loopTimes, bool mirrored);

    // Load documentName from packageDir; when that fails, download the package archive
    // from zipUrl, install it into packageDir and load it. loadedCallback gets the outcome,
    // synchronously when no download is needed, otherwise later from the event loop.
    void reload(const std::string& documentName, const std::string& packageDir, const std::string& zipUrl,
                std::function<void(bool)> loadedCallback, float scale, bool mirrored);
    // Load packageDir/documentName.flajson and its texture folder packageDir/documentName/.
    bool reload(const std::string& documentName, const std::string& packageDir, float scale, bool mirrored);
    bool reload(const std::vector<std::string>& documentNames, const std::string& packageDir, float scale,
                bool mirrored);

    // Events go to f instead of onEvent; an empty f restores the signal.
    void setEventCallback(const std::function<void(RezuvEvarEvent, RezuvEvarEventData*)>& f);
    // Extra scale of the first animation of the play list, about the view's centre.
    void setExtraScale(float x, float y);
    // Takes over two arrays from new[] of at least one float each; read at every paint.
    void setExtraScale(float* x, float* y);
    void setFlashZipUrl(const std::string& url);
    // Frame to rest on when the last loop ends; -1 restores the default (the end frame).
    void stopWithIndex(int index);
    // The image file shown on a frame of the first animation played:
    // packageDir / animation name / texture name, with native separators.
    QString getImageFileName(int frame);

    // Read-only queries about the loaded package. They change nothing.
    // The names of the loaded animations, sorted.
    std::vector<std::string> animationNames() const;
    // "frameMaxNum" of an animation; 0 when it is not loaded.
    unsigned int frameCount(const std::string& animationName) const;
    // "frameRate" of the last document loaded; 0 when nothing is loaded.
    int frameRate() const;
    // The frame index drawn by the last paint (also inside loop and finish events, where it
    // is the wrapped or the rest frame); -1 before the first paint after a reload.
    int currentFrame() const { return parser.getLastFrame(); }

signals:
    void onEvent(RezuvEvarEvent e, RezuvEvarEventData* data);

protected:
    void callback(RezuvEvarEvent e, RezuvEvarEventData* data);
    void paintEvent(QPaintEvent* event) override;

private:
    EventCallback boundCallback();

    QTimer frameTimer;
    FlashDataParser parser;
    RezuvEvarDownloader downloader;
    qint64 lastPaintMs = 0;
    qint64 currentPaintMs = 0;
    std::string zipUrl;
};

} // namespace marlu
