#pragma once

// The engine behind one RezuvEvar. It is declared here only because the widget holds it
// as a direct member; hosts never call it.

#include <marlu/FrameItem.h>
#include <marlu/RezuvEvarEventData.h>

#include <QString>
#include <QTransform>

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class QPainter;
namespace Json { class Value; }

namespace marlu {

class TintCache;
class vFlashThread;
struct Anim;

using EventCallback = std::function<void(RezuvEvarEvent, RezuvEvarEventData*)>;

class FlashDataParser
{
public:
    FlashDataParser();
    ~FlashDataParser();
    FlashDataParser(const FlashDataParser&) = delete;
    FlashDataParser& operator=(const FlashDataParser&) = delete;

    bool reload(const std::vector<std::string>& names, const std::string& dir, float scale, bool mirrored);
    bool loadDocuments();
    bool play(const std::vector<std::string>& names, int loopTimes, int startFrame, int endFrame, bool mirrored);
    void pause();

    // Timeline, driven once per paint by the widget.
    void raiseStartEvent();
    void increaseTotalTime(double seconds);
    bool tick(QPainter* painter);
    void redrawLastFrame(QPainter* painter);
    void raiseFrameMarks(const std::string& name, int frameIndex);

    // Drawing and the loop accounting.
    void drawCanvas(QPainter* painter, int frameIndex, const std::vector<std::string>& names);
    void drawFrameItem(QPainter* painter, const FrameItem& item);

    QString getImageFileName(int frameIndex) const;

    void setEventCallback(const EventCallback& callback);
    void setExtraScale(float* x, float* y);
    void setStopIndex(int index);

    bool isInitOk() const;
    double getFrameInterval() const;
    unsigned int getMaxFrameIndex() const;
    std::vector<std::string> getPlayList() const;
    bool isPaused() const;
    bool isPlaying() const;
    bool isStopped() const;

    // Read-only views of the loaded state, for the widget's queries and for tests.
    int getFrameRate() const { return frameRate; }
    const std::unordered_map<std::string, Anim*>& getAnims() const { return anims; }
    const std::vector<std::string>& getDocumentNames() const { return documentNames; }
    const std::string& getPackageDir() const { return packageDir; }
    vFlashThread* getTextureThread() const { return textureThread; }
    double getTotalTime() const { return totalTime; }
    int getLoopTimes() const { return loopTimes; }
    int getLoopCount() const { return loopCount; }
    int getStartFrame() const { return startFrame; }
    int getEndFrame() const { return endFrame; }
    int getLastFrame() const { return lastFrame; }
    int getStopIndex() const { return stopIndex; }
    float getContentScale() const { return contentScale; }
    bool isMirrored() const { return mirrored; }
    const float* getExtraScaleX() const { return extraScaleX; }
    const float* getExtraScaleY() const { return extraScaleY; }

    // Loader steps; all document input passes through these.
    void parseDocument(const Json::Value& root, const std::string& textureFolder);
    void parseAnims(const Json::Value& animsArray);
    void parseKeyFrame(const Json::Value& current, Anim* anim, const Json::Value& next);
    FrameItem* readFrameItem(const Json::Value& keyframe, bool withMark);

private:
    void clearAnims();
    // The frame the clock points at: the nearest frame count wrapped into [startFrame, endFrame).
    int frameOfClock() const;
    // raiseFrameMarks for every frame of [first, last], ascending.
    void raiseFramesMarks(const std::string& name, int first, int last);
    void raiseMark(int frameIndex, const FrameItem& item);
    void raise(RezuvEvarEvent event);

    vFlashThread* textureThread;
    std::unordered_map<std::string, Anim*> anims;
    int frameRate = -1;
    unsigned int maxFrameIndex = 0;
    std::vector<std::string> documentNames;
    std::string packageDir;
    double frameInterval = -1.0;
    bool initOk = false;
    bool paused = true;
    bool stopped = true;
    double totalTime = 0.0;
    std::vector<std::string> playList;
    int loopTimes = 1;
    int loopCount = 0;
    int startFrame = 0;
    int endFrame = 0;
    int lastFrame = -1;
    int stopIndex = -1;
    float* extraScaleX = nullptr;
    float* extraScaleY = nullptr;
    float contentScale = 1.0f;
    bool mirrored = false;
    QTransform matrix;  // scratch of drawFrameItem, reset for every item
    std::shared_ptr<TintCache> tintCache; // made at the first tint; shared_ptr: TintCache.h stays out
    EventCallback eventCallback;
    std::size_t frameItemCount = 0; // records made since the current load began; the loader caps it
};

} // namespace marlu
