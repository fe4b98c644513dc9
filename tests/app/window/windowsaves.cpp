/*
 * Drives saves of a big file through the program's window. A random file is written into the data
 * folder and its SHA-256 is kept, and the recordings page is reloaded with the test's WebSocket
 * port and a short save margin. Each download clicks the file's button. An application-wide event
 * filter answers the save dialog with a new path in a temporary folder, and a shell hook records
 * each file the window opens, which download takes as the save's end before it checks size and
 * hash. start must run before download, and the destructor removes the filter and hook.
 */
#include "windowsaves.h"

#include "api/orvexdataserver.h"
#include "app/orvexmodel.h"
#include "foundation/apphelper.h"
#include "tests/app/window/windowviews.h"
#include "tests/peakmemory.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRandomGenerator>
#include <QTest>
#include <QTimer>

using namespace WindowViews;

namespace {

// An empty result means the file could not be opened or read through.
QByteArray sha256Of(const QString &path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
        return {};
    return hash.result().toHex();
}

// The file's button on the recordings page, while it is enabled.
const QString button = QStringLiteral(
    "document.querySelector('#recordsList button.link[data-file=\"big.edf\"]:enabled')");

} // namespace

namespace WindowSaves {

bool SaveDialogAnswer::eventFilter(QObject *object, QEvent *event)
{
    auto *dialog = qobject_cast<QFileDialog *>(object);
    // Only save dialogs are answered, on Show. Each gets the next name, so the first is
    // saved-1.edf and the second saved-2.edf, and chosen keeps them in order for download to
    // compare with what the window opens.
    if (event->type() == QEvent::Show && dialog
        && dialog->acceptMode() == QFileDialog::AcceptSave) {
        const QString path = folder + QStringLiteral("/saved-%1.edf").arg(chosen.size() + 1);
        chosen.append(path);
        // The timer's context is the dialog, so the answer is dropped if the dialog goes first;
        // even a delay of 0 answers only after the event loop has shown it.
        QTimer::singleShot(delayMs, dialog, [dialog, path] {
            // The dialog leaves a name field that has the focus as it is.
            if (QWidget *focused = dialog->focusWidget())
                focused->clearFocus();
            dialog->selectFile(path);
            static_cast<QDialog *>(dialog)->accept(); // as its Save button does
        });
    }
    // The filter only watches: every event is passed on unchanged.
    return QObject::eventFilter(object, event);
}

void waitForTheInterface()
{
    // The local interface is loaded and shown.
    QTRY_VERIFY_WITH_TIMEOUT(window(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(view("myWebView"), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(view("myWebView")->property("title").toString() == "Orvex", 40000);
    QTRY_COMPARE_WITH_TIMEOUT(window()->property("tabIndex").toInt(), 0, 5000);
}

BigFileSaves::BigFileSaves()
    : m_source(OrvexModel::Instance()->getDataFolder() + QStringLiteral("/big.edf"))
{
    m_answer.folder = m_saves.path();
    qApp->installEventFilter(&m_answer);
    // Non-native dialogs are QFileDialog widgets, which reach the event filter and can be accepted
    // from code.
    QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    AppHelper::ShellHooks shell;
    // Instead of opening the saved file, the hook records its local path; download waits for this
    // list to grow.
    shell.openUrl = [this](const QUrl &url) {
        m_opened.append(url.toLocalFile());
        return true;
    };
    AppHelper::setShellHooks(shell);
}

BigFileSaves::~BigFileSaves()
{
    qApp->removeEventFilter(&m_answer);
    AppHelper::setShellHooks({});
    QFile::remove(m_source);
}

void BigFileSaves::start()
{
    {
        QFile file(m_source);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The file is written in 1 MiB pieces of fresh random bytes, which makes 150 pieces in the
        // measured build and 16 otherwise; fillRange fills piece.size() / 4 words, the whole
        // piece.
        QByteArray piece(1 << 20, Qt::Uninitialized);
        for (qint64 written = 0; written < fileBytes; written += piece.size()) {
            QRandomGenerator::global()->fillRange(
                reinterpret_cast<quint32 *>(piece.data()), piece.size() / 4);
            QCOMPARE(file.write(piece), qint64(piece.size()));
        }
    }
    m_expected = sha256Of(m_source);
    // The test's API listens on a port of its own: the page is told the WebSocket's. The page
    // keeps a saved file for a shorter margin than its 10 s, so that the waits for it stay short.
    runIn("myWebView",
        QStringLiteral("location.href = location.origin + "
                       "'/?mode=noburger&wsport=%1&savemargin=%2#recording'")
            .arg(OrvexModel::Instance()->apiServer()->portWebSocket())
            .arg(SaveMarginMs));
    // The button appears once the reloaded page lists the file, and the margin read back shows the
    // page took savemargin.
    QTRY_VERIFY_WITH_TIMEOUT(evaluate(QStringLiteral("Boolean(%1)").arg(button)).toBool(), 20000);
    QCOMPARE(evaluate(QStringLiteral("Download.saveMarginMs")).toInt(), SaveMarginMs);
}

void BigFileSaves::download(int delayMs)
{
    m_answer.delayMs = delayMs;
    // The count before the click lets the wait see exactly one newly opened file.
    const int count = m_opened.size();
    QTRY_VERIFY_WITH_TIMEOUT(evaluate(QStringLiteral("Boolean(%1)").arg(button)).toBool(), 20000);
    QElapsedTimer took;
    took.start();
    runIn("myWebView", button + QStringLiteral(".click()"));
    // Allows two minutes for the save, on top of the dialog's delay.
    QTRY_VERIFY_WITH_TIMEOUT(m_opened.size() == count + 1, 120000 + delayMs);
    qInfo("%lld MiB saved %.1f s after the click", fileBytes >> 20, took.elapsed() / 1000.0);
    // The opened file must be the path given to the dialog, with the source's full size and hash.
    // Removing it keeps each copy off the disk.
    QCOMPARE(m_opened.last(), m_answer.chosen.last());
    QCOMPARE(QFileInfo(m_opened.last()).size(), fileBytes);
    QCOMPARE(sha256Of(m_opened.last()), m_expected);
    QVERIFY(QFile::remove(m_opened.last()));
}

void BigFileSaves::memoryBack(qint64 before, qint64 slack, const char *what)
{
    QElapsedTimer sinceSave;
    sinceSave.start();
    // Polls every 100 ms until resident memory is within slack of before, or until 15 s have
    // passed. For example, with before at 400 MiB and a slack of 150 MB, the check passes at about
    // 543 MiB.
    while (PeakMemory::residentBytes() > before + slack && sinceSave.elapsed() < 15000)
        QTest::qWait(100);
    const qint64 after = PeakMemory::residentBytes();
    qInfo("resident %.0f MiB before %s, %.0f MiB %.1f s after the save", before / 1048576.0, what,
        after / 1048576.0, sinceSave.elapsed() / 1000.0);
    // The message reports the excess in decimal megabytes, the unit of slack.
    QVERIFY2(after <= before + slack,
        qPrintable(QStringLiteral("%1 MB more 15 s after %2")
                       .arg((after - before) / 1000000.0, 0, 'f', 0)
                       .arg(QLatin1String(what))));
}

} // namespace WindowSaves
