// SPDX-License-Identifier: MIT
#pragma once

#include <marlu/RezuvEvarVersion.h>
#include <marlu/rezuvevar_export.h>

#include <QPointF>
#include <QQuickPaintedItem>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>

namespace marlu {

class RezuvEvarItemPrivate;

/*!
    \class marlu::RezuvEvarItem
    \brief The Qt Quick item of the library: \c RezuvEvar in the QML module \c Marlu.RezuvEvar 1.0.

    The item drives the same player, texture loader, timeline and drawing as the widget
    RezuvEvar, so one package gives the same frames and the same events in both. Its width
    and height are the viewport, with the origin at the centre; its implicit size is 0, as a
    package declares no size. HiDPI follows the window's device pixel ratio.

    \code
    import Marlu.RezuvEvar 1.0
    RezuvEvar {
        anchors.fill: parent
        packageDir: "/data/anims/star"
        documents: ["star"]
        animations: ["star"]
        loops: 0
        running: true
        onMarkReached: console.log(mark, frame)
    }
    \endcode

    Setting packageDir, documents, scale or url loads the package once the item is complete
    (after the last of such changes in one pass of the event loop); a non-empty url installs the
    package archive from there when the documents are not on disk yet, as the widget's URL
    reload does, with status() Loading meanwhile. running true plays the animations as soon as
    they are loaded. play() plays animations with loops, startFrame, endFrame, stopFrame,
    mirrored and extraScale as they are then.

    The repaint timer runs only while a playback runs and the item can be seen: not while it
    or its window is hidden or minimised, nor while it is paused, finished or stopped. The
    events and the plain signals have the semantics of the widget's (started(), looped(),
    finished(), markReached()). Every member must be used on the GUI thread, as the widget's:
    a property or function used from another thread does nothing but log one line starting
    with "[Error]", and returns false, an empty value, 0 or -1. Do not delete the item from
    inside a signal emitted from its paint (the events, started(), looped(), finished(),
    markReached(), and the currentFrameChanged() and runningChanged() of a paint); use
    deleteLater(). Deleting it from a signal of a load (statusChanged(), progressChanged())
    is safe: the load returns at once without touching the item again.
*/
class REZUVEVAR_EXPORT RezuvEvarItem : public QQuickPaintedItem
{
    Q_OBJECT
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
    //! The end of the cycle, exclusive; -1 is the default end of the documents.
    Q_PROPERTY(int endFrame READ endFrame WRITE setEndFrame NOTIFY endFrameChanged)
    //! The frame the playback rests on after its last loop; -1 is endFrame.
    Q_PROPERTY(int stopFrame READ stopFrame WRITE setStopFrame NOTIFY stopFrameChanged)
    //! Whether every texture is drawn mirrored horizontally.
    Q_PROPERTY(bool mirrored READ isMirrored WRITE setMirrored NOTIFY mirroredChanged)
    //! The load-time scale of the artwork's sizes and positions (hides QQuickItem's scale).
    Q_PROPERTY(qreal scale READ loadScale WRITE setLoadScale NOTIFY loadScaleChanged)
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
    //! The frame count of the first animation; 0 when unknown.
    Q_PROPERTY(int frameCount READ frameCount NOTIFY frameCountChanged)
    //! Where loading the package stands.
    Q_PROPERTY(Status status READ status NOTIFY statusChanged)
    //! Why the last load failed; empty otherwise.
    Q_PROPERTY(QString errorString READ errorString NOTIFY statusChanged)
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

    //! Constructs an empty item; nothing loads before packageDir and documents are set.
    explicit RezuvEvarItem(QQuickItem* parent = nullptr);
    //! Stops the timer and releases the documents; a download it waits for runs on only for others.
    ~RezuvEvarItem() override;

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
    int endFrame() const;                          //!< The end of the cycle; -1: the default end.
    void setEndFrame(int frame);                   //!< Sets endFrame.
    int stopFrame() const;                         //!< The rest frame; -1: endFrame.
    void setStopFrame(int frame);                  //!< Sets stopFrame, at once.
    bool isMirrored() const;                       //!< Textures drawn mirrored.
    void setMirrored(bool mirrored);               //!< Sets mirrored; for the next load and play.
    qreal loadScale() const;                       //!< The load-time scale of the artwork.
    void setLoadScale(qreal scale);                //!< Sets scale; loads again.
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
    int frameCount() const;                        //!< Frames of the first animation; 0 unknown.
    Status status() const;                         //!< The load status.
    QString errorString() const;                   //!< Why the last load failed.
    /*!
        The download of the package archive for the last load: 0 when it starts (and after a
        load that needed none), the share received while it runs, -1 while the server has not
        announced the size, 1 once the whole archive is here. status() stays Loading until the
        package is installed. Changes on the GUI thread, at most about ten times a second.
    */
    qreal progress() const;

    //! Plays the animations with the current settings; false when nothing is loaded.
    Q_INVOKABLE bool play();
    //! Ends the playback; the item draws nothing until the next play().
    Q_INVOKABLE void stop();
    //! Shows \a frame of the cycle next; false outside the cycle or without a playback.
    Q_INVOKABLE bool jumpToFrame(int frame);
    //! Loads the package now with the current settings.
    Q_INVOKABLE void reload();
    //! The path of the image file shown on \a frame, as the widget's getImageFileName().
    Q_INVOKABLE QString imageFileName(int frame) const;

public slots:
    /*!
        Ends the item's waiting for the package of its url: status() becomes Error and
        errorString() "aborted", and nothing is installed for this item. The transfer ends
        when no other view waits for the same URL. Does nothing when no download waits.
    */
    void abortDownload();

public:
    //! Reimplemented from QQuickPaintedItem: advances the timeline and draws its frame.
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
    void loadScaleChanged();    //!< scale changed.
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
    plugin; call it before the first engine imports the module. The engine registers the type
    when it imports the module, so the import also works where the QML module is installed as
    well. Further calls do nothing.
*/
REZUVEVAR_EXPORT void registerRezuvEvarQmlType();

} // namespace marlu
