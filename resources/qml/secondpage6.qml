// The program's window: a splash screen until the start-up lets the web views open, then the
// local web interface (served by the program on 127.0.0.1) and the online service's page, one
// shown at a time. Every 50 ms both pages are asked for pending messages: swipes switch the
// view, other messages are API commands, run in-process through backend.webMessage, whose
// replies go to the service page's orvex.parseMessage.
//
// Messages are taken only from a page at the address it was opened for (the local interface's
// origin, the service's origin): a view that navigated elsewhere is not asked, and receives no
// replies.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtWebEngine
import io.qt.examples.backend 1.0

ApplicationWindow {
    id: appWin
    visible: true
    x: initialX
    y: initialY
    width: initialWidth
    height: initialHeight
    title: backend.title

    property bool noburger: true
    property var webView: null
    property var webViewVelm: null
    property bool webViewVelmGood: true
    property int tabIndex: -1
    readonly property string grabScript: "if (typeof grabMessages === 'function') grabMessages()"

    BackEnd {
        id: backend
        onUserGuidChanged: reloadVelm()
        onNewLoadingMessage: function(msg) { loadingText.text = msg }
        onCanOpenWebView: if (!appWin.webView) timer.start()
    }

    Rectangle {
        id: splash
        objectName: "splash"
        anchors.fill: parent
        color: backend.mainBgColor
        z: 10
        ColumnLayout {
            anchors.centerIn: parent
            spacing: 0
            Item { Layout.preferredHeight: 60 }
            Rectangle {
                Layout.preferredHeight: 300
                Layout.preferredWidth: 300
                Layout.alignment: Qt.AlignHCenter
                color: backend.mainBgColor
                Image { anchors.centerIn: parent; width: 300; height: 300; source: backend.splashImage }
            }
            Rectangle {
                Layout.preferredHeight: 32
                Layout.preferredWidth: 300
                Layout.alignment: Qt.AlignHCenter
                color: backend.mainBgColor
                Rectangle {
                    id: rect
                    anchors.centerIn: parent
                    width: 32
                    height: 32
                    color: backend.mainBgColor
                    Image { anchors.fill: parent; source: backend.loaderImage }
                    states: State { name: "rotated"; PropertyChanges { target: rect; rotation: 180 } }
                    transitions: Transition {
                        to: "rotated"
                        RotationAnimation {
                            target: rect; from: 0; to: 360; duration: 2000
                            loops: Animation.Infinite
                        }
                    }
                }
            }
            Item { Layout.preferredHeight: 10 }
            Text {
                id: loadingText
                objectName: "loadingText"
                Layout.preferredWidth: 300
                horizontalAlignment: Text.AlignHCenter
                text: qsTr("Loading")
                color: backend.loadingTextColor
                wrapMode: Text.WrapAnywhere
            }
        }
    }

    Rectangle {
        id: splashNoInternet
        objectName: "splashNoInternet"
        anchors.fill: parent
        color: backend.mainBgColor
        visible: false
        z: 5
        ColumnLayout {
            anchors.centerIn: parent
            Image {
                Layout.alignment: Qt.AlignHCenter
                Layout.preferredWidth: 100
                Layout.preferredHeight: 100
                source: backend.noConnectionImage
            }
            Text {
                Layout.alignment: Qt.AlignHCenter
                horizontalAlignment: Text.AlignHCenter
                text: qsTr("Failed to connect to the server") + "\n"
                      + qsTr("Check your internet connection") + "\n\n"
                      + qsTr("Reconnecting") + "...\n\n"
            }
            Button {
                Layout.alignment: Qt.AlignHCenter
                text: qsTr("Return")
                onClicked: showTab(0)
            }
        }
    }

    Timer {
        id: timer
        interval: 3000
        repeat: false
        onTriggered: { stop(); createWV() }
    }

    Timer {
        id: timerVelmReload
        interval: 2000
        repeat: false
        onTriggered: if (appWin.webViewVelm) appWin.webViewVelm.reload()
    }

    Timer {
        id: timerExchange
        interval: 50
        repeat: true
        running: appWin.noburger
        onTriggered: pump()
    }

    Component.onCompleted: {
        if (rect.state !== "rotated")
            rect.state = "rotated"
        loadingText.text = qsTr("Loading") + "..."
    }

    function localUrl() {
        return "http://127.0.0.1:" + backend.serverPort + (noburger ? "/?mode=noburger" : "/?mode=inset")
    }

    function velmUrl() {
        return backend.webAdress + "?cur=" + backend.userGuid
    }

    // Whether a view still shows a page of the address it was opened for.
    function localTrusted() {
        return webView !== null && backend.sameOrigin(webView.url, localUrl())
    }
    function velmTrusted() {
        return webViewVelm !== null && backend.sameOrigin(webViewVelm.url, velmUrl())
    }

    // Both views share one persistent profile (cookies and storage survive restarts).
    WebEngineProfile {
        id: sharedProfile
        storageName: "Profile"
        offTheRecord: false
        onDownloadRequested: function(download) {
            var path = backend.saveFile(download.downloadFileName)
            if (path === "") {
                download.cancel()
                return
            }
            var cut = path.lastIndexOf("/")
            download.downloadDirectory = path.substring(0, cut)
            download.downloadFileName = path.substring(cut + 1)
            download.accept()
        }
        onDownloadFinished: function(download) {
            // A save answered late held its file after the page let go of it, until now.
            backend.filesLetGo()
            backend.openFile(download.downloadDirectory + "/" + download.downloadFileName)
        }
    }

    function wv(url, loadingMain, desktopVisible, onLoadedFunc, onLoadedErrorFunc, name) {
        var view = Qt.createQmlObject("import QtQuick\nimport QtWebEngine\n"
            + "WebEngineView { anchors.fill: parent }", appWin, name)
        view.objectName = name
        view.profile = sharedProfile
        view.visible = desktopVisible
        view.loadingChanged.connect(function(info) {
            // Qt also hands a stale error text to successful loads: only failures are logged.
            if (info.status === WebEngineView.LoadFailedStatus && info.errorString)
                console.error("localError!", info.errorString, info.url)
            if (info.status === WebEngineView.LoadSucceededStatus && onLoadedFunc)
                onLoadedFunc()
            else if (info.status === WebEngineView.LoadFailedStatus && onLoadedErrorFunc)
                onLoadedErrorFunc()
        })
        view.url = url
        return view
    }

    function createWV() {
        webView = wv(localUrl(), true, true, function() {
            splash.visible = false
            rect.state = ""
        }, null, "myWebView")
        webViewVelm = wv(velmUrl(), false, false, function() {
            timerVelmReload.stop()
            webViewVelmGood = true
            showTab(-1)
        }, function() {
            webViewVelmGood = false
            webViewVelm.visible = false
            showTab(-1)
            timerVelmReload.start()
        }, "myWebViewVelm")
    }

    function reloadVelm() {
        if (webViewVelm)
            webViewVelm.url = velmUrl()
    }

    function showTab(index) {
        if (!noburger)
            return
        if (index === -1)
            index = tabIndex < 0 ? 0 : tabIndex
        if (index === 0) {
            if (webView) webView.visible = true
            if (webViewVelm) webViewVelm.visible = false
            splashNoInternet.visible = false
        } else if (index === 1) {
            if (webViewVelm) {
                splashNoInternet.visible = !webViewVelmGood
                webViewVelm.visible = webViewVelmGood
            }
            if (webView) webView.visible = false
        }
        tabIndex = index
    }

    // The reply goes to the service page as a JSON string literal: it arrives there exactly as
    // the API wrote it, whatever it holds.
    function deliver(reply) {
        if (velmTrusted())
            webViewVelm.runJavaScript("orvex.parseMessage(" + JSON.stringify(reply) + ")")
    }

    function handleMessages(result, fromVelm) {
        if (result === undefined || result === null || result === "" || result === "[]")
            return
        var list
        try {
            list = JSON.parse(result)
        } catch (e) {
            console.warn("Page messages are not JSON:", e)
            return
        }
        if (!Array.isArray(list))
            return
        for (var i = 0; i < list.length; ++i) {
            var message = list[i]
            if (typeof message !== "string")
                continue
            if (message === "swipeLeft") {
                showTab(1)
            } else if (message === "swipeRight") {
                showTab(0)
            } else if (!fromVelm && message === "filesLetGo") {
                backend.filesLetGo()
            } else if (fromVelm && message === "reloadVelm") {
                reloadVelm()
            } else if (fromVelm && message.indexOf("velmCommand") === 0) {
                // The service page's own script, run in the service page only.
                webViewVelm.runJavaScript(message.substring(11))
            } else {
                backend.webMessage = message
                deliver(backend.webMessage)
            }
        }
    }

    function pump() {
        if (!webViewVelm)
            return
        if (velmTrusted())
            webViewVelm.runJavaScript(grabScript, function(result) { handleMessages(result, true) })
        if (localTrusted())
            webView.runJavaScript(grabScript, function(result) { handleMessages(result, false) })
    }
}
