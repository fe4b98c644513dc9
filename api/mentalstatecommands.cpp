/*
 * Serves a node's mental-state recogniser over the API: status, recording or erasing a numbered
 * state, starting or stopping recognition, and fetching a state file. Each handler first finds the
 * node's Portal through portalOf and answers false without one. The commands that take an index
 * share readIndex, which checks it against maxStates and writes the error itself. Erasing and
 * stopping reuse the recording and starting classes with their flag off. Actions are posted as
 * queued calls to the Portal. The exception is a recording begun on the Portal's own thread: it
 * runs directly, so its refusal can be reported.
 */
#include "api/mentalstatecommands.h"

#include "api/apicontext.h"
#include "api/argumentreader.h"
#include "api/bulkjson.h"
#include "engine/cortexcore.h"
#include "foundation/fileutilities.h"
#include "recognition/portal.h"

#include <QCoreApplication>
#include <QFile>
#include <QMetaEnum>
#include <QThread>

#include <memory>

namespace {

// The index text and its number; false (with the range error) when it is not plain digits or
// outside 1..maxStates.
bool readIndex(
    QMap<QString, QString> &args, const Portal *portal, QJsonObject &result, QString &text, int &n)
{
    // The text is kept as sent, leading zeros included, because GetMentalStateFile builds the file
    // name from it. An absent or non-numeric index becomes 0 and fails the range check.
    text = HTWSCommand::argumentCaseInsensitive(args, QStringLiteral("index"), QString());
    n = ArgumentReader::plainNumber(text).value_or(0);
    if (n >= 1 && n <= portal->maxStates())
        return true;
    // Every caller gets this message under the RecordMentalState translation context.
    result.insert(QStringLiteral("error"),
        QCoreApplication::translate("RecordMentalState", "Provide 'index' of state between 1 and")
            + QLatin1Char(' ') + QString::number(portal->maxStates()));
    return false;
}

QMap<QString, QString> indexArgument(const char *context)
{
    // context is the translation context, so the description is translated under the caller's
    // class.
    return HTWSCommand::createArgs(
        {{QStringLiteral("index"), QCoreApplication::translate(context, "Index of state")}});
}

} // namespace

Portal *portalOf(ApiContext *context, CortexCore *core)
{
    if (!context || !core)
        return nullptr;
    // A linear search over the nodes compares engine pointers. A core that belongs to no node
    // gives null, and the handlers then answer false with no error text.
    for (int i = 0; i < context->nodeCount(); ++i) {
        if (context->core(i) == core)
            return context->portal(i);
    }
    return nullptr;
}

MentalStateStatus::MentalStateStatus(
    ApiContext *context, QObject *parent, HTWSCommandCategory *category)
    : BaseCortexCoreNodeCommand(NeedsDevice, context, parent, category)
{ }

QString MentalStateStatus::getDescription()
{
    return tr("Mental state recognition status");
}

QMap<QString, QString> MentalStateStatus::getReturnsDescriptions()
{
    return createArgs({{QStringLiteral("recognitionState"), tr("Current recongition mode state")},
        {QStringLiteral("isRecognizing"), tr("Is recognition on")},
        {QStringLiteral("canBeTrained"), tr("Is recorded data sufficient to begin training")},
        {QStringLiteral("maxStates"), tr("Amount of available states to be used")},
        {QStringLiteral("recordedStates"), tr("Current available mental state records")},
        {QStringLiteral("lastState"), tr("Last recognized state")},
        {QStringLiteral("trainingError"),
            tr("[Optional] A list of pretraining and training errors")}});
}

bool MentalStateStatus::processNodeCommand(
    CortexCore *core, Referrer, QJsonObject &result, QMap<QString, QString> &)
{
    Portal *portal = portalOf(context(), core);
    if (!portal)
        return false;
    const QMetaEnum states = QMetaEnum::fromType<Portal::RecognitionState>();
    // The state is reported by its enumerator name rather than its number.
    result.insert(QStringLiteral("recognitionState"),
        QString::fromLatin1(states.valueToKey(portal->recognitionState())));
    result.insert(QStringLiteral("isRecognizing"), portal->isRecognizing());
    result.insert(QStringLiteral("canBeTrained"), portal->canTrain());
    result.insert(QStringLiteral("maxStates"), portal->maxStates());
    QJsonArray recorded;
    for (int n : portal->recordedStates())
        recorded.append(n);
    result.insert(QStringLiteral("recordedStates"), recorded);
    result.insert(QStringLiteral("lastState"), portal->lastState());
    // Pretraining errors come before training errors. The key is left out when both lists are
    // empty.
    const QStringList errors = portal->pretrainingErrors() + portal->trainingErrors();
    if (!errors.isEmpty())
        result.insert(QStringLiteral("trainingError"), QJsonArray::fromStringList(errors));
    return true;
}

RecordMentalState::RecordMentalState(
    ApiContext *context, QObject *parent, HTWSCommandCategory *category, bool record)
    : BaseCortexCoreNodeCommand(NeedsDevice, context, parent, category)
    , m_record(record)
{ }

QString RecordMentalState::getDescription()
{
    return tr("Starts recording a mental state file (10 seconds by default). Stops recognition "
              "if need be.");
}

QMap<QString, QString> RecordMentalState::getArgumentDescriptions()
{
    return indexArgument("RecordMentalState");
}

bool RecordMentalState::processNodeCommand(
    CortexCore *core, Referrer, QJsonObject &result, QMap<QString, QString> &args)
{
    Portal *portal = portalOf(context(), core);
    if (!portal)
        return false;
    QString text;
    int n = 0;
    // The index is checked before the recording state, so a bad index is reported even while a
    // recording runs.
    if (!readIndex(args, portal, result, text, n))
        return false;
    // A running recording with recordingStateNumber 0 blocks recording. Erasing (m_record false)
    // is not checked here.
    if (m_record && core->isRecording() && portal->recordingStateNumber() == 0) {
        result.insert(QStringLiteral("error"),
            tr("A recording is running: stop it before recording a mental state"));
        return false;
    }
    if (m_record) {
        // Started here, on the recogniser's own thread, so that a recording the engine does
        // not start is answered with its reason rather than accepted.
        if (portal->thread() != QThread::currentThread()) {
            QMetaObject::invokeMethod(portal, "recordState", Qt::QueuedConnection, Q_ARG(int, n));
            return true;
        }
        // On the Portal's thread recordState runs at once, and its result decides the reply.
        if (portal->recordState(n))
            return true;
        // A failed start is explained with the Portal's training errors, one per line, or with a
        // fixed message when there are none.
        const QStringList reasons = portal->trainingErrors();
        result.insert(QStringLiteral("error"),
            reasons.isEmpty() ? tr("The mental state recording did not start")
                              : reasons.join(QLatin1Char('\n')));
        return false;
    }
    // Erasing is always queued, so true means only that the request was posted.
    QMetaObject::invokeMethod(portal, "eraseState", Qt::QueuedConnection, Q_ARG(int, n));
    return true;
}

EraseMentalState::EraseMentalState(
    ApiContext *context, QObject *parent, HTWSCommandCategory *category)
    : RecordMentalState(context, parent, category, false)
{ }

QString EraseMentalState::getDescription()
{
    return tr("Erases a recorded mental state file");
}

StartMentalStateRecognition::StartMentalStateRecognition(
    ApiContext *context, QObject *parent, HTWSCommandCategory *category, bool start)
    : BaseCortexCoreNodeCommand(NeedsDevice, context, parent, category)
    , m_start(start)
{ }

QString StartMentalStateRecognition::getDescription()
{
    return m_start ? tr("Starts mental state recognition training process")
                   : tr("Stops recognition");
}

bool StartMentalStateRecognition::processNodeCommand(
    CortexCore *core, Referrer, QJsonObject &, QMap<QString, QString> &)
{
    Portal *portal = portalOf(context(), core);
    if (!portal)
        return false;
    // The slot is chosen by name from m_start. The reply does not wait for it to run.
    QMetaObject::invokeMethod(
        portal, m_start ? "startRecognition" : "stopRecognition", Qt::QueuedConnection);
    return true;
}

StopMentalStateRecognition::StopMentalStateRecognition(
    ApiContext *context, QObject *parent, HTWSCommandCategory *category)
    : StartMentalStateRecognition(context, parent, category, false)
{ }

GetMentalStateFile::GetMentalStateFile(
    ApiContext *context, QObject *parent, HTWSCommandCategory *category)
    : BaseCortexCoreNodeCommand(0, context, parent, category)
{ }

QString GetMentalStateFile::getDescription()
{
    return tr("Returns a mental state file as is (HTTP only) or encoded in base64 (for "
              "WebSockets or if argument 'base64=true' is provided)");
}

QMap<QString, QString> GetMentalStateFile::getArgumentDescriptions()
{
    return createArgs({{QStringLiteral("index"), tr("Index of state")},
        {QStringLiteral("base64"),
            tr("[Optional] Returns encoded in base64 format (HTTP and WebSockets), otherwise as "
               "a file (HTTP only)")}});
}

bool GetMentalStateFile::processNodeCommand(
    CortexCore *core, Referrer referrer, QJsonObject &result, QMap<QString, QString> &args)
{
    Portal *portal = portalOf(context(), core);
    if (!portal)
        return false;
    QString text;
    int n = 0;
    if (!readIndex(args, portal, result, text, n))
        return false;
    // The name comes from the index text as sent, so "01" and "1" name different files.
    const QString name = text + QStringLiteral(".edf");
    const QString path = portal->folder() + name;
    auto file = std::make_unique<QFile>(path);
    // The index names a file of the state folder only: digits (readIndex), nothing that could
    // climb out ("..", separators, a drive or an absolute path) and no link that leads elsewhere.
    if (!FileUtilities::isInsideFolder(path, portal->folder())
        || !file->open(QIODevice::ReadOnly)) {
        // The error names only the file, not the folder. The same message covers a path outside
        // the folder and a failed open.
        result.insert(QStringLiteral("error"), tr("Unable to open file") + QLatin1Char(' ') + name);
        return false;
    }
    // The opened file is handed over to BulkJson::fileBase64 and encoded once for either form of
    // reply.
    const QJsonValue encoded = BulkJson::fileBase64(std::move(file));
    // WebSocket replies are always Base64. Over HTTP any non-empty base64 value selects it,
    // "false" included.
    const bool base64 = referrer == Referrer::WEB_SOCKET
        || !argumentCaseInsensitive(args, QStringLiteral("base64"), QString()).isEmpty();
    if (base64) {
        result.insert(QStringLiteral("file"), encoded);
        result.insert(QStringLiteral("filename"), name + QStringLiteral(".b64"));
    } else {
        // Over plain HTTP the same Base64 value goes under asfile, with decodeBase64 set and the
        // file's own name.
        result.insert(QStringLiteral("asfile"), encoded);
        result.insert(QStringLiteral("filename"), name);
        result.insert(QStringLiteral("decodeBase64"), true);
    }
    return true;
}
