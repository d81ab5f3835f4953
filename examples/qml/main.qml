// SPDX-License-Identifier: MIT
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Window 2.15
import Marlu.RezuvEvar 1.0

// The sample package in the Qt Quick item: its animations, pause and resume, speed, seek and
// the marks the playback reaches. The launcher sets packageFolder, an initial property; under a
// plain qml launcher it stays empty and the item draws nothing.
Window {
    id: window
    width: 640
    height: 480
    visible: true
    title: qsTr("RezuvEvar in QML")
    color: "#202430"

    property string packageFolder

    Rectangle {
        anchors.fill: parent
        color: window.color
    }

    RezuvEvar {
        id: view
        objectName: "view"
        anchors.left: parent.left
        anchors.right: marksView.left
        anchors.top: parent.top
        anchors.bottom: controls.top
        packageDir: window.packageFolder
        documents: ["star"]
        animations: ["star"]
        loops: 0
        packageScale: 2
        running: true
        onMarkReached: function(mark, frame) {
            marks.insert(0, { "line": mark + " @ " + frame });
            if (marks.count > 50)
                marks.remove(50);
        }
    }

    Column {
        id: controls
        anchors.left: parent.left
        anchors.right: marksView.left
        anchors.bottom: parent.bottom
        anchors.margins: 8
        spacing: 4

        Row {
            spacing: 8
            Button {
                text: qsTr("star")
                onClicked: { view.animations = ["star"]; view.play(); }
            }
            Button {
                text: qsTr("star_pulse")
                onClicked: { view.animations = ["star_pulse"]; view.play(); }
            }
            Button {
                text: view.paused ? qsTr("Resume") : qsTr("Pause")
                onClicked: view.paused = !view.paused
            }
            Button {
                // The playback under way turns at once, from the frame it shows.
                text: view.direction === RezuvEvar.Forward ? qsTr("Reverse") : qsTr("Forward")
                onClicked: view.direction = view.direction === RezuvEvar.Forward ? RezuvEvar.Backward
                                                                                 : RezuvEvar.Forward
            }
            Label {
                anchors.verticalCenter: parent.verticalCenter
                color: "white"
                text: qsTr("frame %1").arg(view.currentFrame)
            }
        }

        Row {
            spacing: 8
            Label {
                anchors.verticalCenter: parent.verticalCenter
                color: "white"
                text: qsTr("speed %1 %").arg(view.speed)
            }
            Slider {
                from: 10
                to: 400
                value: 100
                onMoved: view.speed = value
            }
        }

        Row {
            spacing: 8
            Label {
                anchors.verticalCenter: parent.verticalCenter
                color: "white"
                text: qsTr("seek")
            }
            Slider {
                width: 300
                from: 0
                to: Math.max(0, view.frameCount - 1)
                stepSize: 1
                value: Math.max(0, view.currentFrame)
                onMoved: view.jumpToFrame(value)
            }
        }
    }

    ListView {
        id: marksView
        width: 160
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        anchors.margins: 8
        clip: true
        model: ListModel { id: marks }
        delegate: Text {
            required property string line
            color: "white"
            text: line
        }
    }
}
