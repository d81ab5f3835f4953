// SPDX-License-Identifier: MIT
#pragma once

#include <marlu/RezuvEvar.h>

#include <QElapsedTimer>
#include <QMainWindow>
#include <QStringList>

class QCheckBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QSlider;
class QSpinBox;

// What one press of Play does; the command line fills it too.
struct PlaySettings
{
    QStringList animations; // drawn together, later ones over earlier ones
    int loops = 0;          // 0: endless
    int startFrame = 0;
    int endFrame = -1;  // -1: the largest frame index loaded
    int stopFrame = -1; // frame to rest on after the last loop; -1: the end frame
    bool mirrored = false;
    double scale = 1.0;
    double extraScaleX = 1.0;
    double extraScaleY = 1.0;
};

// A window around one RezuvEvar: open a package (directory or URL), pick animations and
// playback settings, play, and watch the events in a log.
class PlayerWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit PlayerWindow(QWidget* parent = nullptr);

    // Every event log line also goes to stdout, for scripts and tests.
    void setLogToStdout(bool on) { logStdout = on; }
    void setViewSize(const QSize& size);

    // Lists the documents of dir and loads `documents` (all of them when empty).
    bool openPackage(const QString& dir, const QStringList& documents = {});
    // Loads `document` of `dir`, downloading and installing it from `url` first when it is
    // not there; `done` gets the outcome, also logged.
    void openUrl(const QString& url, const QString& dir, const QString& document,
                 std::function<void(bool)> done = {});
    bool play(const PlaySettings& settings);
    // Whether a load or a play has failed so far.
    bool hadFailure() const { return failed; }

private:
    // Each builds one part of the window, fills in its members and connects its controls.
    QWidget* buildControls();
    QWidget* buildPackageBox();
    QWidget* buildUrlBox();
    QWidget* buildPlayBox();
    QWidget* buildTransportBox();
    QWidget* buildStageAndLog();
    QWidget* buildStage();

    void browse();
    void loadChecked();
    void loadUrlFromFields();
    // The download of a URL reload: received bytes of total (-1: not announced).
    void showDownloadProgress(qint64 received, qint64 total);
    void playFromControls();
    void showSettings(const PlaySettings& settings);
    void listDocuments(const QString& dir, const QStringList& checked);
    void listAnimations();
    void onEvent(marlu::RezuvEvarEvent event, marlu::RezuvEvarEventData* eventData);
    // The slider follows the frame shown; moving it seeks.
    void showFrameOnSlider(int frame);
    void setSliderRange(const PlaySettings& settings);
    void showCurrentFrame();
    void log(const QString& text);
    QString imageOf(int frame);

    marlu::RezuvEvar* view;
    QLineEdit* packageEdit;
    QListWidget* documentList;
    QLineEdit* urlEdit;
    QLineEdit* urlDirEdit;
    QLineEdit* urlDocumentEdit;
    QLabel* urlStatus;
    QProgressBar* urlProgress = nullptr; // shown while a package downloads and installs
    QPushButton* urlAbort = nullptr;
    QListWidget* animationList;
    QLabel* rateLabel;
    QSpinBox* loopsSpin;
    QSpinBox* startSpin;
    QSpinBox* endSpin;
    QSpinBox* stopSpin;
    QCheckBox* mirroredCheck;
    QPushButton* pauseButton;
    QSlider* frameSlider;
    QSpinBox* speedSpin;
    QDoubleSpinBox* scaleSpin;
    QDoubleSpinBox* extraXSpin;
    QDoubleSpinBox* extraYSpin;
    QLabel* currentLabel;
    QPlainTextEdit* eventLog;

    QString packageDir;
    QStringList loadedDocuments;
    PlaySettings playing;
    int loopCount = 0;
    int shownFrame = -2;
    bool logStdout = false;
    bool failed = false;
    QElapsedTimer clock;
};
