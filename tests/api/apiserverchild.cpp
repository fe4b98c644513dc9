// A small API server program for tests that need the server in a process of its own (under a
// low open-file limit, say). It raises its open-file limit as the program does, listens on free
// ports of 127.0.0.1, prints "<http port> <websocket port>" on a line, and answers two commands:
// version and quit (which ends it with exit code 0).
// Arguments: [header time limit in ms].
#include "api/htwscommand.h"
#include "api/htwsserver.h"
#include "foundation/openfilelimit.h"

#include <QCoreApplication>
#include <QTextStream>
#include <QTimer>

namespace {

class Version : public HTWSCommand
{
    Q_OBJECT
public:
    using HTWSCommand::HTWSCommand;
    bool processCommand(Referrer, QJsonObject &result, QMap<QString, QString> &) override
    {
        result.insert("version", "child");
        return true;
    }
};

class Quit : public HTWSCommand
{
    Q_OBJECT
public:
    using HTWSCommand::HTWSCommand;
    bool processCommand(Referrer, QJsonObject &, QMap<QString, QString> &) override
    {
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        return true;
    }
};

class ChildServer : public HTWSServer
{
public:
    ChildServer()
        : HTWSServer(0, 0, QString(), "child", nullptr, QHostAddress::LocalHost)
    {
        commands << new Version(this) << new Quit(this);
        updateCommandReference();
    }
};

} // namespace

int main(int argc, char **argv)
{
    const QString limit = OpenFileLimit::raiseToHardLimit();
    QCoreApplication app(argc, argv);
    QTextStream(stderr) << limit << Qt::endl;
    ChildServer server;
    if (argc > 1) {
        ConnectionLimits limits = server.limits();
        limits.headerTimeoutMs = QByteArray(argv[1]).toInt();
        server.setLimits(limits);
    }
    server.start();
    QTextStream(stdout) << server.portHTTP() << ' ' << server.portWebSocket() << Qt::endl;
    return QCoreApplication::exec();
}

#include "apiserverchild.moc"
