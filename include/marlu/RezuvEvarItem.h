// SPDX-License-Identifier: MIT
#pragma once

#include <marlu/RezuvEvarVersion.h>
#include <marlu/rezuvevar_quick_export.h>

#include <QPointF>
#include <QQuickPaintedItem>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantList>

#include <memory>

namespace marlu {

class RezuvEvarItemPrivate;

/*!
    \class marlu::RezuvEvarItem
    \brief The Qt Quick item of the library: \c RezuvEvar in the QML module \c Marlu.RezuvEvar 1.0.

    The item drives the same player, texture loader, timeline and drawing as the widget
    RezuvEvar, so one package gives the same frames and the same events in both. Its width
    and height are the viewport; with fillMode Pad the origin is at the centre and a document
    unit is a pixel, with PreserveAspectFit the bounding box of the played animations is fitted
    into the item. The implicit size is that bounding box, computed once per load and play
    list from the records' texture rectangles. HiDPI follows the window's device pixel ratio.

    \code
    import Marlu.RezuvEvar 1.0
    RezuvEvar {
        source: "anims/star.flajson"  // or qrc:/anims/star.zip, https://example.com/star.zip
        animations: ["star"]
        loops: 0
        running: true
        onMarkReached: console.log(mark, frame)
    }
    \endcode

    \c source is one URL for every place a package lives: a \c .flajson document (its folder is
    the package directory, its base name the document) or a \c .zip package; \c file: URLs and
    plain paths, Qt resources (\c qrc:/ and \c :/), and \c http: or \c https:. A relative URL
    is resolved against the QML file, as Image.source is. Documents are read in place, from the
    resources too; an archive of the file system or the resources is unpacked once into a
    folder named by its content under QStandardPaths::CacheLocation, and one on a server is
    installed as the url reload installs it, into a folder named by the URL there; packageDir,
    when set, says where instead. Without a source, packageDir, documents and url say what to
    load.

    Setting source, packageDir, documents, packageScale or url loads the package once the item
    is complete (after the last of such changes in one pass of the event loop); a non-empty url
    installs the package archive from there when the documents are not on disk yet, as the
    widget's URL reload does, with status() Loading meanwhile. running true plays the
    animations as soon as they are loaded. play() plays animations with loops, startFrame,
    endFrame, stopFrame, mirrored and extraScale as they are then; by default over the length
    of the longest of them, as the widget's PlayOption::OwnLength play: each loop shows every
    frame from startFrame to the last, and the last loop ends on the last frame, shown once.
    A source that is a local or resource .zip is unpacked off the GUI thread, with status()
    Loading until the package is loaded.

    The playback advances on the GUI thread, once per frame of the window before it is
    synchronised: the timeline, the events, the signals and the timer never run on the scene
    graph's render thread, which only turns the frame prepared into nodes (one textured quad
    per record, the textures of one file shared by the items of one window). The timer runs
    only while a playback runs and the item can be seen: not while it or its window is hidden
    or minimised, nor while it is paused, finished or stopped. The events and the plain
    signals have the semantics of the widget's (started(), looped(), finished(),
    markReached()). Every member must be used on the GUI thread, as the widget's: a property
    or function used from another thread does nothing but log one line starting with
    "[Error]", and returns false, an empty value, 0 or -1. Do not delete the item from inside
    a signal emitted from its playback step (the events, started(), looped(), finished(),
    markReached(), and the currentFrameChanged() and runningChanged() of a step); use
    deleteLater(). Deleting it from a signal of a load (statusChanged(), progressChanged()) is
    safe: the load returns at once without touching the item again.

    The item derives from QQuickPaintedItem for binary compatibility only: it draws no painted
    texture, and paint() draws the frame prepared last into a painter of the caller's.
*/
class REZUVEVAR_QUICK_EXPORT RezuvEvarItem : public QQuickPaintedItem
{
    Q_OBJECT
    //! The package: a .flajson document or a .zip package, local, in the resources or on a server.
    Q_PROPERTY(QUrl source READ source WRITE setSource NOTIFY sourceChanged)
    //! The package directory holding the documents and their texture folders.
    Q_PROPERTY(QString packageDir READ packageDir WRITE setPackageDir NOTIFY packageDirChanged)
    //! The names of the documents to load, each name.flajson with its folder name/.
    Q_PROPERTY(QStringList documents READ documents WRITE setDocuments NOTIFY documentsChanged)
    //! The URL of the package archive, installed into packageDir when the documents are missing.
    Q_PROPERTY(QUrl url READ url WRITE setUrl NOTIFY urlChanged)
    //! The animations play() plays together, later ones drawn over earlier ones.
    Q_PROPERTY(QStringList animations READ animations WRITE setAnimations NOTIFY animationsChanged)
    //! The loops of a playback; 0 or less plays endlessly.
    Q_PROPERTY(int loops READ loops WRITE setLoops NOTIFY loopsChanged)
    //! The first frame of the cycle.
    Q_PROPERTY(int startFrame READ startFrame WRITE setStartFrame NOTIFY startFrameChanged)
    //! The end of the cycle, exclusive; -1 is the length of the longest of the animations.
    Q_PROPERTY(int endFrame READ endFrame WRITE setEndFrame NOTIFY endFrameChanged)
    //! The frame the playback rests on after its last loop; -1 is the last frame of the cycle.
    Q_PROPERTY(int stopFrame READ stopFrame WRITE setStopFrame NOTIFY stopFrameChanged)
    //! Whether every texture is drawn mirrored horizontally.
    Q_PROPERTY(bool mirrored READ isMirrored WRITE setMirrored NOTIFY mirroredChanged)
    //! The load-time scale of the artwork's sizes and positions; QQuickItem's scale scales the item.
    Q_PROPERTY(qreal packageScale READ loadScale WRITE setLoadScale NOTIFY loadScaleChanged)
    //! How the artwork is placed in the item.
    Q_PROPERTY(FillMode fillMode READ fillMode WRITE setFillMode NOTIFY fillModeChanged)
    //! The extra horizontal and vertical scale of the first animation, about the centre.
    Q_PROPERTY(QPointF extraScale READ extraScale WRITE setExtraScale NOTIFY extraScaleChanged)
    //! Whether a playback runs (or is paused); true plays as soon as the package is loaded.
    Q_PROPERTY(bool running READ isRunning WRITE setRunning NOTIFY runningChanged)
    //! Whether the playback is paused.
    Q_PROPERTY(bool paused READ isPaused WRITE setPaused NOTIFY pausedChanged)
    //! The playback speed in percent of the document's frame rate.
    Q_PROPERTY(int speed READ speed WRITE setSpeed NOTIFY speedChanged)
    //! The frame index drawn last; -1 before the first paint.
    Q_PROPERTY(int currentFrame READ currentFrame NOTIFY currentFrameChanged)
    //! The frame rate of the package loaded; 0 when nothing is loaded.
    Q_PROPERTY(int frameRate READ frameRate NOTIFY loadedChanged)
    //! The frames of the cycle the item plays: from startFrame to its end; 0 when unloaded.
    Q_PROPERTY(int frameCount READ frameCount NOTIFY frameCountChanged)
    //! Where loading the package stands.
    Q_PROPERTY(Status status READ status NOTIFY statusChanged)
    //! Why the last load failed; empty otherwise, unless texture files are missing (see
    //! missingTextures).
    Q_PROPERTY(QString errorString READ errorString NOTIFY statusChanged)
    /*!
        The texture files, by path, that the documents of the last load list and the package
        lacks, in the order the documents list them; the frames are drawn without them, status
        stays Ready and errorString names them. Each is logged once, as a warning on the category
        \c marlu.rezuvevar.render. The textures load in the background after the load, so the
        list fills later: missingTexturesChanged() and statusChanged() tell when. Empty after a
        load that failed, and after one whose textures are all there.
    */
    Q_PROPERTY(QStringList missingTextures READ missingTextures NOTIFY missingTexturesChanged)
    //! Which way playbacks run, as the widget's RezuvEvar::direction.
    Q_PROPERTY(Direction direction READ direction WRITE setDirection NOTIFY directionChanged)
    //! What a playback does at the end of each loop, as the widget's RezuvEvar::loopMode.
    Q_PROPERTY(LoopMode loopMode READ loopMode WRITE setLoopMode NOTIFY loopModeChanged)
    /*!
        The host's clock, in milliseconds since the playback began, for a binding to a media
        player's position: the frame and the marks follow it, as the widget's
        RezuvEvar::setTimeSource(). -1, the default, follows the wall clock.
    */
    Q_PROPERTY(qint64 position READ playbackPosition WRITE setPlaybackPosition NOTIFY positionChanged)
    //! How far the package archive of the url has downloaded, 0 to 1; -1 while its size is unknown.
    Q_PROPERTY(qreal progress READ progress NOTIFY progressChanged)
public:
    //! The load status, as the widget's.
    enum Status {
        Null,    //!< Nothing loaded yet.
        Loading, //!< A package download for the url is under way.
        Ready,   //!< The documents of the last load are loaded.
        Error,   //!< The last load failed; errorString() says why.
    };
    Q_ENUM(Status)

    //! How the artwork is placed in the item.
    enum FillMode {
        Pad,               //!< Centred, a document unit a pixel (times packageScale).
        PreserveAspectFit, //!< The bounding box of the played animations fitted into the item.
    };
    Q_ENUM(FillMode)

    //! Which way a playback runs, as the widget's.
    enum Direction {
        Forward,  //!< From startFrame towards endFrame.
        Backward, //!< From endFrame down to startFrame.
    };
    Q_ENUM(Direction)

    //! What a playback does at the end of each loop, as the widget's.
    enum LoopMode {
        Restart,  //!< Jumps back to where the loop began.
        PingPong, //!< Runs the next loop the other way.
    };
    Q_ENUM(LoopMode)

    //! Constructs an empty item; nothing loads before packageDir and documents are set.
    explicit RezuvEvarItem(QQuickItem* parent = nullptr);
    //! Stops the timer and releases the documents; a download it waits for runs on only for others.
    ~RezuvEvarItem() override;

    QUrl source() const;                           //!< The package's URL.
    void setSource(const QUrl& source);            //!< Sets source; loads later.
    FillMode fillMode() const;                     //!< How the artwork is placed.
    void setFillMode(FillMode mode);               //!< Sets fillMode.
    QString packageDir() const;                    //!< The package directory.
    void setPackageDir(const QString& packageDir); //!< Sets packageDir; loads later.
    QStringList documents() const;                 //!< The document names loaded.
    void setDocuments(const QStringList& names);   //!< Sets documents; loads later.
    QUrl url() const;                              //!< The package archive URL.
    void setUrl(const QUrl& url);                  //!< Sets url; loads later.
    QStringList animations() const;                //!< The animations play() plays.
    void setAnimations(const QStringList& names);  //!< Sets animations; a running item plays them.
    int loops() const;                             //!< Loops of play(); 0 or less: endless.
    void setLoops(int loops);                      //!< Sets loops.
    int startFrame() const;                        //!< The first frame of the cycle.
    void setStartFrame(int frame);                 //!< Sets startFrame.
    int endFrame() const;                          //!< The end of the cycle; -1: the animations' own.
    void setEndFrame(int frame);                   //!< Sets endFrame.
    int stopFrame() const;                         //!< The rest frame; -1: the cycle's last.
    void setStopFrame(int frame);                  //!< Sets stopFrame, at once.
    bool isMirrored() const;                       //!< Textures drawn mirrored.
    void setMirrored(bool mirrored);               //!< Sets mirrored; for the next load and play.
    qreal loadScale() const;                       //!< packageScale: the load-time scale.
    void setLoadScale(qreal scale);                //!< Sets packageScale; loads again.
    QPointF extraScale() const;                    //!< The extra x, y scale of the first animation.
    void setExtraScale(const QPointF& scale);      //!< Sets extraScale, at once.
    bool isRunning() const;                        //!< A playback runs or is paused.
    void setRunning(bool running);                 //!< true plays once loaded; false stops.
    bool isPaused() const;                         //!< The playback is paused.
    void setPaused(bool paused);                   //!< Pauses or resumes.
    int speed() const;                             //!< Percent of the document's frame rate.
    void setSpeed(int percent);                    //!< Sets speed; 0 or below is refused.
    int currentFrame() const;                      //!< The frame drawn last; -1 before.
    int frameRate() const;                         //!< Frames per second; 0 unloaded.
    int frameCount() const;                        //!< Frames of the cycle played; 0 unloaded.
    Status status() const;                         //!< The load status.
    QString errorString() const;                   //!< Why the last load failed.
    QStringList missingTextures() const;           //!< Texture files the package lacks.
    Direction direction() const;                   //!< Which way playbacks run.
    void setDirection(Direction direction);        //!< Sets direction; a playback under way turns.
    LoopMode loopMode() const;                     //!< Restart or PingPong.
    void setLoopMode(LoopMode mode);               //!< Sets loopMode; a playback under way follows.
    //! The position property: the host's clock; -1: the wall clock. (QQuickItem::position() is the item's
    //! place.)
    qint64 playbackPosition() const;
    //! Sets the position property and shows the frame of that time.
    void setPlaybackPosition(qint64 ms);
    /*!
        The download of the package archive for the last load: 0 when it starts (and after a
        load that needed none), the share received while it runs, -1 while the server has not
        announced the size, 1 once the whole archive is here. status() stays Loading until the
        package is installed. Changes on the GUI thread, at most about ten times a second.
    */
    qreal progress() const;

    //! Plays the animations with the current settings; false when nothing is loaded or one is not there.
    Q_INVOKABLE bool play();
    //! Ends the playback; the item draws nothing until the next play().
    Q_INVOKABLE void stop();
    //! Plays from the start of the cycle, now or as soon as the package is loaded.
    Q_INVOKABLE void start();
    //! Pauses the playback on the frame shown.
    Q_INVOKABLE void pause();
    //! Resumes a paused playback.
    Q_INVOKABLE void resume();
    //! Pauses a running playback, resumes a paused one.
    Q_INVOKABLE void togglePause();
    //! Shows \a frame of the cycle and plays on from there; false outside the cycle or unloaded.
    Q_INVOKABLE bool gotoAndPlay(int frame);
    //! Shows the first frame marked \a mark in the animations and plays on; false when none is.
    Q_INVOKABLE bool gotoAndPlay(const QString& mark);
    //! Shows \a frame of the cycle and pauses there; false outside the cycle or unloaded.
    Q_INVOKABLE bool gotoAndStop(int frame);
    //! Shows the first frame marked \a mark in the animations and pauses; false when none is.
    Q_INVOKABLE bool gotoAndStop(const QString& mark);
    //! Shows \a frame of the cycle next; false outside the cycle or without a playback.
    Q_INVOKABLE bool jumpToFrame(int frame);
    //! Loads the package now with the current settings.
    Q_INVOKABLE void reload();
    //! The path of the image file shown on \a frame, as the widget's getImageFileName().
    Q_INVOKABLE QString imageFileName(int frame) const;
    /*!
        The marks of the loaded animation \a animation in frame order, each an object with the
        members \c name and \c frame, as the widget's RezuvEvar::marks().
    */
    Q_INVOKABLE QVariantList marks(const QString& animation) const;
    /*!
        Plays \a animation from the frame of its mark \a fromMark to that of \a toMark (backwards
        when \a toMark comes first), \a loops times, as the widget's RezuvEvar::playSegment().
    */
    Q_INVOKABLE bool playSegment(const QString& animation, const QString& fromMark, const QString& toMark,
                                 int loops = 1);

public slots:
    /*!
        Ends the item's waiting for the package of its url: status() becomes Error and
        errorString() "aborted", and nothing is installed for this item. The transfer ends
        when no other view waits for the same URL. Does nothing when no download waits.
    */
    void abortDownload();

public:
    //! Reimplemented from QQuickPaintedItem: draws the frame prepared last; no playback step.
    void paint(QPainter* painter) override;

signals:
    void packageDirChanged();   //!< packageDir changed.
    void documentsChanged();    //!< documents changed.
    void urlChanged();          //!< url changed.
    void animationsChanged();   //!< animations changed.
    void loopsChanged();        //!< loops changed.
    void startFrameChanged();   //!< startFrame changed.
    void endFrameChanged();     //!< endFrame changed.
    void stopFrameChanged();    //!< stopFrame changed.
    void mirroredChanged();     //!< mirrored changed.
    void loadScaleChanged();    //!< packageScale changed.
    void extraScaleChanged();   //!< extraScale changed.
    void runningChanged();      //!< running changed.
    void pausedChanged();       //!< paused changed.
    void speedChanged();        //!< speed changed.
    void currentFrameChanged(); //!< The frame drawn changed.
    void loadedChanged();       //!< A load loaded documents anew or left none loaded.
    void frameCountChanged();   //!< frameCount changed.
    void statusChanged();       //!< status or errorString changed.
    void progressChanged();     //!< progress changed.
    void started();             //!< The clock of a playback started.
    void looped(int loopCount); //!< A loop completed; counts the loops of this playback.
    void finished();            //!< The last loop was played.
    void markReached(const QString& mark, int frame); //!< Once per passage through a marked frame.
    void sourceChanged();                             //!< source changed.
    void fillModeChanged();                           //!< fillMode changed.
    void directionChanged();                          //!< direction changed.
    void loopModeChanged();                           //!< loopMode changed.
    void positionChanged();                           //!< position changed.
    void missingTexturesChanged();                    //!< missingTextures changed.

protected:
    //! Reimplemented from QQmlParserStatus: loads what the declaration set.
    void componentComplete() override;
    //! Reimplemented from QQuickItem: follows the item's visibility and its window.
    void itemChange(ItemChange change, const ItemChangeData& value) override;

private:
    // All of the item's state: later additions leave its size and layout as hosts were built
    // against.
    std::unique_ptr<RezuvEvarItemPrivate> d;
};

/*!
    Registers RezuvEvarItem as \c RezuvEvar in \c Marlu.RezuvEvar 1.0, for a host without the
    plugin; call it before the first engine imports the module. The import also works where the
    QML module is installed as well: with Qt 5 the engine registers the type when it imports the
    module; with Qt 6 the type is registered at once and the module locked, so that engines take
    it from this registration and load no plugin of it. Further calls do nothing.
*/
REZUVEVAR_QUICK_EXPORT void registerRezuvEvarQmlType();

} // namespace marlu
