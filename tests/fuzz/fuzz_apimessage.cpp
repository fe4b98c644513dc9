// The API's request forms: the HTTP URL road (URL text, name, argument parser) and the WebSocket /
// bridge text forms, then the whole in-process road through the program's command catalogue
// (parsing, lookup, node checks, help, version, the reply envelope). The input is one message.

#include "api/apimessage.h"
#include "api/orvexdataserver.h"
#include "api/webfolder.h"
#include "api/wkhttpserver.h"
#include "tests/api/fakeapicontext.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QLoggingCategory>

#include <cstdint>
#include <cstdlib>

namespace {

OrvexDataServer *server = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    QLoggingCategory::setFilterRules(QStringLiteral("orvex.*=false\nqt.*=false"));
    static FakeApiContext context(false);
    // Port 0 on loopback: the fuzzer never needs the sockets, only the in-process road.
    server = new OrvexDataServer(0, QString(), &context, nullptr, 0, QHostAddress::LocalHost);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));

    const QString urlText = ApiMessage::urlText(text);
    const ApiMessage::Request http = ApiMessage::fromUrlText(urlText);
    if (http.name.contains(QLatin1Char('/')) || http.name.contains(QLatin1Char('?')))
        std::abort();
    (void)WkHttpServer::parseUrl(text);
    // A path taken from a request never leaves the web folder.
    const QString resolved = WebFolder(QStringLiteral("/nonexistent-web-folder/")).resolve(urlText);
    if (!resolved.isEmpty())
        std::abort();

    const ApiMessage::Request message = ApiMessage::fromMessage(text);
    const QJsonObject reply
        = QJsonDocument::fromJson(server->processManualMessage(text).toUtf8()).object();
    // Every reply carries "result" and "time"; a named one carries its lower-case name.
    if (!reply.value(QStringLiteral("result")).isBool()
        || !reply.value(QStringLiteral("time")).isString())
        std::abort();
    if (!message.name.isEmpty()
        && reply.value(QStringLiteral("command")).toString() != message.name.toLower())
        std::abort();
    return 0;
}
