// SPDX-License-Identifier: MIT
#include "PlayerWindow.h"

#include <QCheckBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMetaEnum>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QSplitter>
#include <QTabWidget>
#include <QTextStream>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr int kMaxLogLines = 5000; // the log keeps the latest lines only
// The window fits an 800 x 600 screen with its title bar and a panel, every control in sight.
constexpr QSize kWindowSize(780, 540);
// 40 ms makes 25 looks a second. A frame that comes and goes between two looks does not reach the
// label; the slider is driven by frameChanged instead and does not depend on this interval.
constexpr int kFramePollMs = 40;       // how often the current frame label is refreshed
constexpr int kMaxFrameSpin = 1000000; // frame numbers the spin boxes accept
constexpr int kMinSpeed = 10;          // percent: slower shows little but single frames
constexpr int kMaxSpeed = 1000;        // percent: faster skips most frames anyway

// Converts each name to UTF-8, keeping order and duplicates. The order matters for animations,
// where later names are drawn over earlier ones.
std::vector<std::string> toStd(const QStringList& list)
{
    std::vector<std::string> out;
    for (const QString& s : list)
        out.push_back(s.toStdString());
    return out;
}

// The special text stands in for the minimum value alone, so a caller that passes one must make
// the minimum its sentinel: 0 reads "endless" for the loops, -1 reads "default" for the end frame.
// value() still returns the number. With an empty text the minimum shows as an ordinary number.
QSpinBox* frameSpin(int minimum, const QString& specialText)
{
    auto* spin = new QSpinBox;
    spin->setRange(minimum, kMaxFrameSpin);
    if (!specialText.isEmpty())
        spin->setSpecialValueText(specialText);
    return spin;
}

// A factor from 0.05 to 20, kept to two decimals. A new spin box holds 0, which the range would
// lift to 0.05, so 1.0 has to be set explicitly to start unscaled.
QDoubleSpinBox* scaleSpinBox()
{
    auto* spin = new QDoubleSpinBox;
    spin->setRange(0.05, 20.0);
    spin->setSingleStep(0.1);
    spin->setDecimals(2);
    spin->setValue(1.0);
    return spin;
}

} // namespace

PlayerWindow::PlayerWindow(QWidget* parent)
    : QMainWindow(parent)
{
    setWindowTitle("RezuvEvar player");
    // The controls are built before the view exists, because buildStage() creates it during the
    // next call. Code reached from buildControls() may therefore use the view inside slots, which
    // run later, but not while building.
    QWidget* controls = buildControls();
    QWidget* stageAndLog = buildStageAndLog();
    auto* split = new QSplitter(Qt::Horizontal);
    split->addWidget(controls);
    split->addWidget(stageAndLog);
    // Index 1 is the stage side: it takes the extra width when the window grows, while the
    // controls keep theirs.
    split->setStretchFactor(1, 1);
    setCentralWidget(split);
    resize(kWindowSize);

    auto* poll = new QTimer(this);
    connect(poll, &QTimer::timeout, this, &PlayerWindow::showCurrentFrame);
    poll->start(kFramePollMs);
    // log() stamps its lines with the time since this call, so the log counts from the end of
    // construction.
    clock.start();
}

// Where the package comes from (a folder or a URL, one tab each) above what to play; the
// playback controls sit under the stage.
QWidget* PlayerWindow::buildControls()
{
    auto* sources = new QTabWidget;
    sources->addTab(buildPackageBox(), "Package folder");
    sources->addTab(buildUrlBox(), "Package URL");
    QWidget* playBox = buildPlayBox();
    auto* controls = new QWidget;
    auto* layout = new QVBoxLayout(controls);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(sources);
    layout->addWidget(playBox);
    layout->addStretch();
    auto* scroll = new QScrollArea;
    scroll->setWidget(controls);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // As wide as the controls need, so that only a short screen makes it scroll, and upwards.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The hint is complete only once the boxes are in the layout, so this has to stay after the
    // addWidget calls. The scroll bar's own width is added because a vertical bar takes its room
    // from the controls, and with the horizontal bar switched off the part cut away could not be
    // reached.
    scroll->setMinimumWidth(controls->minimumSizeHint().width()
                            + scroll->verticalScrollBar()->sizeHint().width());
    return scroll;
}

// A directory and its documents.
QWidget* PlayerWindow::buildPackageBox()
{
    packageEdit = new QLineEdit;
    packageEdit->setPlaceholderText("package directory");
    auto* browseButton = new QPushButton("Browse…");
    auto* packageRow = new QHBoxLayout;
    packageRow->addWidget(packageEdit);
    packageRow->addWidget(browseButton);
    documentList = new QListWidget;
    documentList->setMaximumHeight(60);
    auto* loadButton = new QPushButton("Load checked documents");
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->addLayout(packageRow);
    layout->addWidget(documentList);
    layout->addWidget(loadButton);

    connect(browseButton, &QPushButton::clicked, this, &PlayerWindow::browse);
    // Return passes no document names, which openPackage() takes as all documents of the
    // directory. The load button goes through loadChecked() and keeps to the ticked ones.
    connect(packageEdit, &QLineEdit::returnPressed, this, [this] { openPackage(packageEdit->text()); });
    connect(loadButton, &QPushButton::clicked, this, &PlayerWindow::loadChecked);
    return box;
}

// A package downloaded from a URL into a directory.
QWidget* PlayerWindow::buildUrlBox()
{
    urlEdit = new QLineEdit;
    urlEdit->setPlaceholderText("https://…/package.zip");
    urlDirEdit = new QLineEdit;
    urlDirEdit->setPlaceholderText("directory to install into");
    urlDocumentEdit = new QLineEdit;
    urlDocumentEdit->setPlaceholderText("document name");
    urlStatus = new QLabel("—");
    urlStatus->setWordWrap(true);
    auto* urlButton = new QPushButton("Load from URL");
    auto* box = new QWidget;
    auto* layout = new QFormLayout(box);
    layout->addRow("URL", urlEdit);
    layout->addRow("Directory", urlDirEdit);
    layout->addRow("Document", urlDocumentEdit);
    layout->addRow(urlButton);
    // The bar and its button share the outcome's row: the window keeps its height.
    urlProgress = new QProgressBar;
    // The bar and the abort button start hidden. The statusChanged handler in buildStage() shows
    // both while the view is loading and hides them on any other status.
    urlProgress->setVisible(false);
    urlAbort = new QPushButton("Abort");
    urlAbort->setVisible(false);
    auto* outcome = new QWidget;
    auto* outcomeLayout = new QHBoxLayout(outcome);
    outcomeLayout->setContentsMargins(0, 0, 0, 0);
    outcomeLayout->addWidget(urlStatus, 1);
    outcomeLayout->addWidget(urlProgress, 2);
    outcomeLayout->addWidget(urlAbort);
    layout->addRow("Outcome", outcome);

    connect(urlButton, &QPushButton::clicked, this, &PlayerWindow::loadUrlFromFields);
    // The view is looked up when the button is clicked. It is not created yet when this box is
    // built, so connecting straight to it here would use a pointer that has not been set.
    connect(urlAbort, &QPushButton::clicked, this, [this] { view->abortDownload(); });
    return box;
}

// The animations and the playback settings.
QWidget* PlayerWindow::buildPlayBox()
{
    animationList = new QListWidget;
    animationList->setMaximumHeight(70);
    animationList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    rateLabel = new QLabel("nothing loaded");
    loopsSpin = frameSpin(0, "endless");
    startSpin = frameSpin(0, QString());
    endSpin = frameSpin(-1, "default");
    // A range from -1 leaves a new spin box at 0, which would mean frame 0. The sentinel has to be
    // chosen explicitly, here and for the stop frame below.
    endSpin->setValue(-1);
    stopSpin = frameSpin(-1, "end frame");
    stopSpin->setValue(-1);
    mirroredCheck = new QCheckBox("mirrored");
    scaleSpin = scaleSpinBox();
    extraXSpin = scaleSpinBox();
    extraYSpin = scaleSpinBox();
    auto* playButton = new QPushButton("Play");
    playButton->setDefault(true);
    auto* box = new QGroupBox("Animations");
    auto* layout = new QGridLayout(box);
    // Two settings a row, each with its label, so that the box fits beside the stage.
    const auto addPair = [layout](int row, const QString& leftLabel, QWidget* left, const QString& rightLabel,
                                  QWidget* right) {
        layout->addWidget(new QLabel(leftLabel), row, 0);
        layout->addWidget(left, row, 1);
        if (!rightLabel.isEmpty())
            layout->addWidget(new QLabel(rightLabel), row, 2);
        // Without a right label the right widget starts in column 2 and spans two columns, as the
        // mirrored check box does in row 2. With a label, the label takes column 2 and the widget
        // column 3, as "End" and its spin box do in row 3.
        layout->addWidget(right, row, rightLabel.isEmpty() ? 2 : 3, 1, rightLabel.isEmpty() ? 2 : 1);
    };
    layout->addWidget(animationList, 0, 0, 1, 4);
    layout->addWidget(new QLabel("Frame rate"), 1, 0);
    layout->addWidget(rateLabel, 1, 1, 1, 3);
    addPair(2, "Loops", loopsSpin, QString(), mirroredCheck);
    addPair(3, "Start", startSpin, "End", endSpin);
    addPair(4, "Stop", stopSpin, "Scale", scaleSpin);
    addPair(5, "Extra", extraXSpin, "×", extraYSpin);
    layout->addWidget(playButton, 6, 0, 1, 4);

    connect(playButton, &QPushButton::clicked, this, &PlayerWindow::playFromControls);
    // A plain double click has already reduced the selection to the row under the mouse, so going
    // through the controls plays that one animation with the current settings.
    connect(animationList, &QListWidget::itemDoubleClicked, this, &PlayerWindow::playFromControls);
    return box;
}

// The view on its stage, the current frame and the playback controls below it and the event
// log at the bottom.
QWidget* PlayerWindow::buildStageAndLog()
{
    QWidget* stage = buildStage();
    QWidget* transportBox = buildTransportBox();
    currentLabel = new QLabel("frame —");
    currentLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    eventLog = new QPlainTextEdit;
    eventLog->setReadOnly(true);
    eventLog->setMaximumBlockCount(kMaxLogLines);
    eventLog->setLineWrapMode(QPlainTextEdit::NoWrap);
    eventLog->setFont(QFont("monospace"));

    auto* split = new QSplitter(Qt::Vertical);
    auto* top = new QWidget;
    auto* topLayout = new QVBoxLayout(top);
    topLayout->setContentsMargins(0, 0, 0, 0);
    topLayout->addWidget(stage, 1);
    topLayout->addWidget(currentLabel);
    topLayout->addWidget(transportBox);
    split->addWidget(top);
    split->addWidget(eventLog);
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 1);
    return split;
}

// Pause, stop, seek and speed of the playback under way.
QWidget* PlayerWindow::buildTransportBox()
{
    pauseButton = new QPushButton("Pause");
    pauseButton->setCheckable(true);
    auto* stopButton = new QPushButton("Stop");
    frameSlider = new QSlider(Qt::Horizontal);
    // With the range 0 to 0 the handle cannot move, so no seek can be asked for until play() sets
    // the range of a cycle.
    frameSlider->setRange(0, 0);
    speedSpin = new QSpinBox;
    speedSpin->setRange(kMinSpeed, kMaxSpeed);
    speedSpin->setSingleStep(10);
    speedSpin->setSuffix(" %");
    // The value is set before valueChanged is connected below, so building the box does not call
    // setSpeed().
    speedSpin->setValue(100);
    auto* box = new QGroupBox("Playback");
    auto* layout = new QGridLayout(box);
    layout->addWidget(pauseButton, 0, 0);
    layout->addWidget(stopButton, 0, 1);
    layout->addWidget(new QLabel("Speed"), 0, 3);
    layout->addWidget(speedSpin, 0, 4);
    layout->setColumnStretch(2, 1);
    layout->addWidget(new QLabel("Frame"), 1, 0);
    layout->addWidget(frameSlider, 1, 1, 1, 4);

    // toggled fires for changes made by code as well as by clicks. That is why the pausedChanged
    // handler in buildStage() blocks the button's signals while it copies the view's state back.
    connect(pauseButton, &QPushButton::toggled, this, [this](bool on) { view->setPaused(on); });
    connect(stopButton, &QPushButton::clicked, this, [this] { view->stop(); });
    // valueChanged does not tell a drag from a setValue() call, and every change that arrives here
    // becomes a seek. Code that moves the slider to follow the playback must block its signals
    // first, as showFrameOnSlider() and setSliderRange() do.
    connect(frameSlider, &QSlider::valueChanged, this, [this](int frame) {
        if (!view->jumpToFrame(frame))
            log(QString("seek to frame %1 refused").arg(frame));
    });
    connect(speedSpin, QOverload<int>::of(&QSpinBox::valueChanged), this,
            [this](int percent) { view->setSpeed(percent); });
    return box;
}

// The view sits on a dark stage: the widget paints no background of its own.
QWidget* PlayerWindow::buildStage()
{
    auto* stage = new QWidget;
    stage->setAutoFillBackground(true);
    QPalette dark = stage->palette();
    dark.setColor(QPalette::Window, QColor(32, 36, 48));
    stage->setPalette(dark);
    view = new marlu::RezuvEvar(stage);
    view->setMinimumSize(200, 200);
    auto* layout = new QVBoxLayout(stage);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view);

    // The event record is valid only during the emission: the slot must run inside it.
    connect(view, &marlu::RezuvEvar::onEvent, this, &PlayerWindow::onEvent, Qt::DirectConnection);
    // Once per passage through a frame, where onEvent repeats the marks of every repaint.
    connect(view, &marlu::RezuvEvar::markReached, this, [this](const QString& mark, int frame) {
        log(QString("reached frame %1 \"%2\"").arg(QString::number(frame), mark));
    });
    connect(view, &marlu::RezuvEvar::frameChanged, this, &PlayerWindow::showFrameOnSlider);
    connect(view, &marlu::RezuvEvar::downloadProgress, this, &PlayerWindow::showDownloadProgress);
    // The bar stays while the package installs after its last byte, until the status settles.
    connect(view, &marlu::RezuvEvar::statusChanged, this, [this](marlu::RezuvEvar::Status status) {
        const bool loading = status == marlu::RezuvEvar::Loading;
        // Puts the bar back to its busy form before it is shown, so that a new load does not open
        // with the figures of the previous download.
        if (loading)
            showDownloadProgress(0, -1);
        urlProgress->setVisible(loading);
        urlAbort->setVisible(loading);
    });
    connect(view, &marlu::RezuvEvar::pausedChanged, this, [this](bool paused) {
        // Without the blocker setChecked() would emit toggled, and the view would be told to take
        // the pause state it has just reported.
        const QSignalBlocker quiet(pauseButton);
        pauseButton->setChecked(paused);
    });
    connect(view, &marlu::RezuvEvar::stateChanged, this, [this](marlu::RezuvEvar::State state) {
        // Logs the enumerator's name instead of its number. This relies on State being registered
        // with Qt's meta-object system; fromType does not compile otherwise.
        log(QString("state %1")
                .arg(QString::fromLatin1(QMetaEnum::fromType<marlu::RezuvEvar::State>().valueToKey(state))));
    });
    return stage;
}

void PlayerWindow::showFrameOnSlider(int frame)
{
    if (frame < frameSlider->minimum() || frame > frameSlider->maximum())
        return; // the rest frame, or nothing: the cycle's slider has no place for it
    // Unblocked, setValue() would reach jumpToFrame() through valueChanged, and the playback would
    // seek to each frame it has just shown.
    const QSignalBlocker quiet(frameSlider);
    frameSlider->setValue(frame);
}

// The cycle [start, end) of the playback; the default end is the largest frame index loaded.
void PlayerWindow::setSliderRange(const PlaySettings& s)
{
    // The default end is taken over all loaded animations, not just those about to play. With
    // counts of 20 and 35 frames it becomes max(0, 19, 34) = 34, and since the end is exclusive
    // the slider runs from 0 to 33. The cast comes before the subtraction, so a count of 0 gives
    // -1 and loses to the 0. When the end does not lie beyond the start, as with 10 and 10, the
    // outer max leaves the single position 10.
    int end = s.endFrame;
    if (end < 0) {
        end = 0;
        for (const std::string& name : view->animationNames())
            end = std::max(end, int(view->frameCount(name)) - 1);
    }
    const QSignalBlocker quiet(frameSlider);
    frameSlider->setRange(s.startFrame, std::max(s.startFrame, end - 1));
    frameSlider->setValue(s.startFrame);
}

// Sets a minimum, not a fixed size: the layout may still give the view more room.
void PlayerWindow::setViewSize(const QSize& size)
{
    view->setMinimumSize(size);
}

void PlayerWindow::log(const QString& text)
{
    // The time is in seconds, padded to eight characters: 12345 ms gives "[  12.345]". The text
    // goes in last, so a percent sign followed by digits in a message is not taken for a
    // placeholder.
    const QString line = QString("[%1] %2").arg(double(clock.elapsed()) / 1000.0, 8, 'f', 3).arg(text);
    // The log follows new lines while it shows the last one; scrolled back, it stays put.
    QScrollBar* bar = eventLog->verticalScrollBar();
    // This must be read before the line is appended. Appending raises the maximum, after which a
    // log that stood at its end would look scrolled back.
    const bool following = bar->value() == bar->maximum();
    eventLog->appendPlainText(line);
    if (following)
        bar->setValue(bar->maximum());
    if (logStdout) {
        QTextStream out(stdout);
        // Qt::endl also flushes, so a script reading the output through a pipe gets the line at
        // once.
        out << line << Qt::endl;
    }
}

QString PlayerWindow::imageOf(int frame)
{
    const QString file = view->getImageFileName(frame);
    return file.isEmpty() ? QStringLiteral("(none)") : file;
}

void PlayerWindow::browse()
{
    const QString dir = QFileDialog::getExistingDirectory(this, "Open a package directory",
                                                          packageEdit->text());
    // The dialog returns an empty string when it is cancelled, and what is open then stays as it
    // is.
    if (!dir.isEmpty())
        openPackage(dir);
}

// Refills the list with the names of the directory's documents, sorted and without their suffix:
// "walk.flajson" loses its last 8 characters and becomes "walk". An empty `checked` ticks every
// row, in line with openPackage(), where no names means all documents. Names in `checked` that
// have no file get no row.
void PlayerWindow::listDocuments(const QString& dir, const QStringList& checked)
{
    documentList->clear();
    const QStringList files = QDir(dir).entryList({"*.flajson"}, QDir::Files, QDir::Name);
    for (const QString& file : files) {
        const QString name = file.left(file.size() - int(qstrlen(".flajson")));
        auto* item = new QListWidgetItem(name, documentList);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(checked.isEmpty() || checked.contains(name) ? Qt::Checked : Qt::Unchecked);
    }
}

// The visible text carries the frame count, so the bare name is kept under Qt::UserRole.
// showSettings() and playFromControls() read it from there; a change to the text does not affect
// them. Clearing the list also drops the selection.
void PlayerWindow::listAnimations()
{
    animationList->clear();
    for (const std::string& name : view->animationNames()) {
        const QString text = QString::fromStdString(name);
        auto* item = new QListWidgetItem(QString("%1 — %2 frames").arg(text).arg(view->frameCount(name)),
                                         animationList);
        item->setData(Qt::UserRole, text);
    }
    rateLabel->setText(QString("%1 fps").arg(view->frameRate()));
}

// Lists the directory, settles the names and hands them to the view, using the scale and mirroring
// set in the controls. Names given by the caller go to reload() as they are, whether or not the
// directory lists them. When the directory is missing or there is nothing to load, it returns
// before reaching the view, so packageDir and loadedDocuments still describe the earlier package.
bool PlayerWindow::openPackage(const QString& dir, const QStringList& documents)
{
    const QString clean = QDir::cleanPath(dir);
    packageEdit->setText(clean);
    listDocuments(clean, documents);
    QStringList names = documents;
    if (names.isEmpty())
        for (int i = 0; i < documentList->count(); ++i)
            names << documentList->item(i)->text();
    if (!QDir(clean).exists() || names.isEmpty()) {
        log("load failed: no .flajson documents in " + clean);
        failed = true;
        return false;
    }
    const bool ok = view->reload(toStd(names), clean.toStdString(), float(scaleSpin->value()),
                                 mirroredCheck->isChecked());
    // An empty packageDir is the mark for "nothing loaded" that play() tests. The two members
    // change together, because play() passes both to reload() again.
    packageDir = ok ? clean : QString();
    loadedDocuments = ok ? names : QStringList();
    listAnimations();
    if (!ok) {
        log(QString("load failed: %1 (documents %2)").arg(clean, names.join(", ")));
        failed = true;
        return false;
    }
    QStringList summary;
    for (const std::string& name : view->animationNames())
        summary << QString("%1(%2)").arg(QString::fromStdString(name)).arg(view->frameCount(name));
    log(QString("loaded %1 documents %2: animations %3 at %4 fps")
            .arg(clean, names.join(","), summary.join(" "), QString::number(view->frameRate())));
    return true;
}

void PlayerWindow::loadChecked()
{
    QStringList names;
    for (int i = 0; i < documentList->count(); ++i)
        if (documentList->item(i)->checkState() == Qt::Checked)
            names << documentList->item(i)->text();
    // This has to be caught here: openPackage() reads an empty list as a request for all
    // documents, so unticking everything would load the whole directory.
    if (names.isEmpty()) {
        log("load: no document is checked");
        return;
    }
    openPackage(packageEdit->text(), names);
}

// Starts the load and returns without a result; the outcome arrives in the callback given to
// reload(). Until then the status reads "waiting…". The scale and mirroring are those of the
// controls at the time of the call.
void PlayerWindow::openUrl(const QString& url, const QString& dir, const QString& document,
                           std::function<void(bool)> done)
{
    urlEdit->setText(url);
    urlDirEdit->setText(dir);
    urlDocumentEdit->setText(document);
    urlStatus->setText("waiting…");
    // All three values are filled in by one arg() call. With chained calls, an escape such as %20
    // in the URL would itself count as a placeholder for the next value.
    log(QString("url %1: loading %2 into %3").arg(url, document, dir));
    // The callback may run after the window is gone. The QPointer is null by then, and the
    // callback returns without touching the window or calling `done`.
    QPointer<PlayerWindow> self(this);
    view->reload(
        document.toStdString(), dir.toStdString(), url.toStdString(),
        [self, url, dir, document, done = std::move(done)](bool ok) {
            if (!self)
                return;
            self->urlStatus->setText(ok ? "loaded" : "failed");
            self->log(QString("url %1: %2").arg(url, ok ? "loaded" : "failed"));
            // Leaves the window as openPackage() does after a successful load, so that play() can
            // reload the same document from the directory and the lists show what is there.
            if (ok) {
                self->packageDir = QDir::cleanPath(dir);
                self->loadedDocuments = QStringList{document};
                self->packageEdit->setText(self->packageDir);
                self->listDocuments(self->packageDir, self->loadedDocuments);
                self->listAnimations();
            } else {
                self->failed = true;
            }
            // `done` comes last, when the members are up to date, so it can call play() directly.
            // It is optional, and calling an empty std::function would throw.
            if (done)
                done(ok);
        },
        float(scaleSpin->value()), mirroredCheck->isChecked());
}

// Progress is scaled to 1000 steps because the bar counts in int, which byte totals of 2 GB and
// more would overflow; the product is computed in 64 bits. With 3145728 of 12582912 bytes the bar
// stands at 250 and reads "3072 of 12288 KB". A total of 0 takes the busy branch too, which keeps
// it out of the division.
void PlayerWindow::showDownloadProgress(qint64 received, qint64 total)
{
    constexpr int kSteps = 1000;
    if (total <= 0) {
        urlProgress->setRange(0, 0); // busy: the size is not known
        urlProgress->setFormat(QString("%1 KB").arg(received / 1024));
        return;
    }
    urlProgress->setRange(0, kSteps);
    urlProgress->setValue(int(received * kSteps / total));
    urlProgress->setFormat(QString("%1 of %2 KB").arg(received / 1024).arg(total / 1024));
}

void PlayerWindow::loadUrlFromFields()
{
    if (urlEdit->text().isEmpty() || urlDirEdit->text().isEmpty() || urlDocumentEdit->text().isEmpty()) {
        urlStatus->setText("give the URL, the directory and the document name");
        return;
    }
    openUrl(urlEdit->text(), urlDirEdit->text(), urlDocumentEdit->text());
}

// Brings the controls in line with settings that may not have come from them, such as those of the
// command line. None of these controls has a change signal connected, so filling them in does not
// start or alter a playback.
void PlayerWindow::showSettings(const PlaySettings& s)
{
    for (int i = 0; i < animationList->count(); ++i) {
        QListWidgetItem* item = animationList->item(i);
        item->setSelected(s.animations.contains(item->data(Qt::UserRole).toString()));
    }
    loopsSpin->setValue(s.loops);
    startSpin->setValue(s.startFrame);
    endSpin->setValue(s.endFrame);
    stopSpin->setValue(s.stopFrame);
    mirroredCheck->setChecked(s.mirrored);
    scaleSpin->setValue(s.scale);
    extraXSpin->setValue(s.extraScaleX);
    extraYSpin->setValue(s.extraScaleY);
}

// Names are collected from the top of the list down, whatever order they were selected in. As
// later animations are drawn over earlier ones, the list decides which lies on top.
void PlayerWindow::playFromControls()
{
    PlaySettings s;
    for (int i = 0; i < animationList->count(); ++i)
        if (animationList->item(i)->isSelected())
            s.animations << animationList->item(i)->data(Qt::UserRole).toString();
    s.loops = loopsSpin->value();
    s.startFrame = startSpin->value();
    s.endFrame = endSpin->value();
    s.stopFrame = stopSpin->value();
    s.mirrored = mirroredCheck->isChecked();
    s.scale = scaleSpin->value();
    s.extraScaleX = extraXSpin->value();
    s.extraScaleY = extraYSpin->value();
    play(s);
}

// Checks the request, then sets the view up from scratch and starts it. A missing package or an
// unknown animation name counts as a failure for hadFailure(); an empty selection is just logged.
// The checks come before anything is changed, so a request refused by them leaves the running
// playback and the controls alone.
bool PlayerWindow::play(const PlaySettings& s)
{
    if (packageDir.isEmpty()) {
        log("play: no package is loaded");
        failed = true;
        return false;
    }
    if (s.animations.isEmpty()) {
        log("play: select one or more animations");
        return false;
    }
    const QStringList known = [this] {
        QStringList names;
        for (const std::string& n : view->animationNames())
            names << QString::fromStdString(n);
        return names;
    }();
    for (const QString& name : s.animations) {
        if (!known.contains(name)) {
            log(QString("play: no animation %1 (loaded: %2)").arg(name, known.join(", ")));
            failed = true;
            return false;
        }
    }
    showSettings(s);
    // Reloading what is loaded only resets the timeline; it also applies the scale, and
    // keeps a second play from counting the jump back to its start frame as a loop.
    view->reload(toStd(loadedDocuments), packageDir.toStdString(), float(s.scale), s.mirrored);
    view->stopWithIndex(s.stopFrame);
    view->setExtraScale(float(s.extraScaleX), float(s.extraScaleY));
    // The settings, the loop count and the slider range are replaced before the view starts, so
    // that the events and frames of the new playback meet the new values: onEvent() logs
    // playing.startFrame, and showFrameOnSlider() drops frames outside the range.
    playing = s;
    loopCount = 0;
    setSliderRange(s);
    if (!view->play(toStd(s.animations), s.loops, s.startFrame, s.endFrame, s.mirrored)) {
        log("play failed: " + s.animations.join(","));
        failed = true;
        return false;
    }
    // Sentinel values are written as words. Playing "walk" with the default settings logs "play
    // walk loops endless frames 0-default stop end scale 1 extra 1,1".
    log(QString("play %1 loops %2 frames %3-%4 stop %5%6 scale %7 extra %8,%9")
            .arg(s.animations.join(","), s.loops > 0 ? QString::number(s.loops) : QString("endless"),
                 QString::number(s.startFrame),
                 s.endFrame < 0 ? QString("default") : QString::number(s.endFrame),
                 s.stopFrame < 0 ? QString("end") : QString::number(s.stopFrame),
                 s.mirrored ? QString(" mirrored") : QString(), QString::number(s.scale),
                 QString::number(s.extraScaleX), QString::number(s.extraScaleY)));
    return true;
}

// Turns the view's events into log lines. The event data is used for marks alone, and the strings
// are built within the call, so nothing keeps the pointer afterwards.
void PlayerWindow::onEvent(marlu::RezuvEvarEvent event, marlu::RezuvEvarEventData* eventData)
{
    switch (event) {
    case marlu::FlashEventStart:
        // The first paint after play draws the start frame.
        log(QString("start frame %1 image %2")
                .arg(QString::number(playing.startFrame), imageOf(playing.startFrame)));
        break;
    case marlu::FlashEventLoop: {
        // The frame is asked from the view, as a loop event's data is not read here. play() resets
        // loopCount to 0 and the increment comes first, so the first event logs "loop 1".
        const int frame = view->currentFrame();
        log(QString("loop %1 frame %2 image %3")
                .arg(QString::number(++loopCount), QString::number(frame), imageOf(frame)));
        break;
    }
    case marlu::FlashEventFinish: {
        const int frame = view->currentFrame();
        log(QString("finish frame %1 image %2").arg(QString::number(frame), imageOf(frame)));
        break;
    }
    case marlu::FlashEventMark:
        // The data comes as a pointer and may be null, in which case the mark is not logged.
        if (eventData)
            log(QString("mark frame %1 \"%2\" image %3")
                    .arg(QString::number(eventData->frameIndex), QString::fromStdString(eventData->mark),
                         imageOf(eventData->frameIndex)));
        break;
    }
}

void PlayerWindow::showCurrentFrame()
{
    const int frame = view->currentFrame();
    // Skips the image lookup and the label update while the frame stays the same. shownFrame
    // starts at -2, so the first tick gets past this test even if the view reports -1, and a
    // negative frame is shown as a dash.
    if (frame == shownFrame)
        return;
    shownFrame = frame;
    currentLabel->setText(frame < 0 ? QString("frame —")
                                    : QString("frame %1   %2").arg(QString::number(frame), imageOf(frame)));
}
