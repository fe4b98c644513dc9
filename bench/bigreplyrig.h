#pragma once

// The API server as the benches of big replies run it: the program's own server on free ports
// of 127.0.0.1 over a generator node whose data folder holds files of random bytes, served on the
// main thread (the program's GUI thread) while clients run on threads of their own.

#include "api/orvexdataserver.h"
#include "tests/api/generatorrig.h"

#include <QCoreApplication>
#include <QFile>
#include <QLoggingCategory>
#include <QRandomGenerator>

#include <atomic>
#include <thread>

class BigReplyRig
{
public:
    explicit BigReplyRig(const QString &channelNames = QStringLiteral("Fp1,Fp2,O1,O2"))
        : generator(channelNames)
        , server(0, QString(), &generator.context, nullptr, 0, QHostAddress::LocalHost)
    {
        QLoggingCategory::setFilterRules(QStringLiteral("orvex.*=false\nqt.*=false"));
        server.start();
    }

    // Writes name.edf of random bytes into the data folder; false when it cannot.
    bool writeFile(const QString &name, qint64 bytes)
    {
        QFile file(generator.dir.filePath(name + QStringLiteral(".edf")));
        if (!file.open(QIODevice::WriteOnly))
            return false;
        QByteArray block(1 << 20, Qt::Uninitialized);
        QRandomGenerator random(1);
        for (char &c : block)
            c = char(random.bounded(256));
        for (qint64 left = bytes; left > 0; left -= block.size())
            if (file.write(block.constData(), qMin<qint64>(left, block.size())) < 0)
                return false;
        return true;
    }

    static QByteArray httpTarget(const QByteArray &name)
    {
        return "/records?action=get&path=" + name + "&extension=edf";
    }
    static QByteArray webSocketMessage(const QByteArray &name)
    {
        return "records?action=get&path=" + name + "&extension=edf";
    }

    int httpPort() const { return server.portHTTP(); }
    int webSocketPort() const { return server.portWebSocket(); }

    GeneratorRig generator;
    OrvexDataServer server;
};

// Runs work on a thread while this thread's event loop serves; returns when it is done.
template <typename Work> void whileServing(Work work)
{
    std::atomic<bool> done {false};
    std::thread thread([&] {
        work();
        done = true;
    });
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    thread.join();
}
