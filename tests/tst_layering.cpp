// The layers link only downward: a file of one layer may include files of its own layer and of
// the layers below it, never of a layer above it. The API sits below the application, which wires
// everything together; the API reaches the application only through interfaces of its own.
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QTest>

namespace {

// Rank of each layer folder, bottom to top.
int layerRank(const QString &folder)
{
    static const QHash<QString, int> ranks {{"foundation", 0}, {"signal", 1}, {"engine", 2},
        {"recognition", 3}, {"api", 4}, {"app", 5}};
    return ranks.value(folder, -1);
}

bool mayInclude(const QString &from, const QString &to)
{
    if (from == to)
        return true;
    return layerRank(to) < layerRank(from);
}

// Every quoted include of every source file below the layer folder, as "file:line: target".
QStringList violationsIn(const QString &root, const QString &layer)
{
    // A quoted include naming a top folder, e.g. "engine/cortexcore.h".
    static const QRegularExpression include(QStringLiteral("^\\s*#\\s*include\\s*\"([A-Za-z_]+)/"));
    QStringList violations;
    QDirIterator it(
        root + "/" + layer, {"*.cpp", "*.h"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
            violations << path + ": cannot be read";
            continue;
        }
        int lineNumber = 0;
        while (!file.atEnd()) {
            const QString line = QString::fromUtf8(file.readLine());
            ++lineNumber;
            const auto match = include.match(line);
            if (!match.hasMatch() || layerRank(match.captured(1)) < 0)
                continue;
            if (!mayInclude(layer, match.captured(1)))
                violations
                    << QStringLiteral("%1:%2: %3").arg(path).arg(lineNumber).arg(line.trimmed());
        }
    }
    return violations;
}

} // namespace

class TestLayering : public QObject
{
    Q_OBJECT
private slots:
    void rule_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("own layer") << "engine"
                                   << "engine" << true;
        QTest::newRow("down one") << "signal"
                                  << "foundation" << true;
        QTest::newRow("down several") << "api"
                                      << "foundation" << true;
        QTest::newRow("up one") << "foundation"
                                << "signal" << false;
        QTest::newRow("engine up to recognition") << "engine"
                                                  << "recognition" << false;
        QTest::newRow("app to api") << "app"
                                    << "api" << true;
        QTest::newRow("api up to app") << "api"
                                       << "app" << false;
    }
    void rule()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(bool, allowed);
        QCOMPARE(mayInclude(from, to), allowed);
    }

    void noLayerIncludesUpward_data()
    {
        QTest::addColumn<QString>("layer");
        for (const char *layer : {"foundation", "signal", "engine", "recognition", "api", "app"})
            QTest::newRow(layer) << QString::fromLatin1(layer);
    }
    void noLayerIncludesUpward()
    {
        QFETCH(QString, layer);
        const QStringList violations = violationsIn(QStringLiteral(ORVEX_SOURCE_DIR), layer);
        if (!violations.isEmpty())
            QFAIL(qPrintable("includes against the layering:\n" + violations.join('\n')));
    }
};

QTEST_GUILESS_MAIN(TestLayering)
#include "tst_layering.moc"
