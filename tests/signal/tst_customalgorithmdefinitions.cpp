/*
 * Tests how CustomAlgorithmDefinitions turns one-line JSON definitions into custom math or rhythm
 * algorithms. It covers a single line with its acceptance or refusal message, a whole list in
 * which refused lines drop out without affecting the others, and the bounds on the number of lines
 * and on text size. The helpers math and rhythm build minimal valid lines of either kind under a
 * given name.
 */
#include "signal/customalgorithmdefinitions.h"
#include "signal/custommathalgorithm.h"
#include "signal/customrhythmalgorithm.h"

#include <QTest>

namespace {
QString math(const QString &name)
{
    return QStringLiteral(R"({"type":"Math","name":"%1","color":"#F00","func":"1"})").arg(name);
}
// The type is written in lower case here while other rows use "Rhythm", so accepting this line
// shows that the rhythm type is matched regardless of letter case.
QString rhythm(const QString &name)
{
    return QStringLiteral(
        R"({"type":"rhythm","name":"%1","color":"#F00","frequencyLow":8,"frequencyHigh":12})")
        .arg(name);
}
} // namespace

class TestCustomAlgorithmDefinitions : public QObject
{
    Q_OBJECT

private slots:
    void oneDefinition_data();
    void oneDefinition();
    void collidingNamesAreRefused();
    void textsAreBounded_data();
    void textsAreBounded();
};

void TestCustomAlgorithmDefinitions::oneDefinition_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QStringList>("taken");
    QTest::addColumn<QString>("reason"); // empty: accepted

    // Each row gives a line, the names already taken, and a fragment the error must contain.
    QTest::newRow("formula") << math("alpha") << QStringList {} << "";
    QTest::newRow("band") << rhythm("alpha") << QStringList {} << "";
    // With algorithms Alpha and alpha, formulas read one's value for the other.
    QTest::newRow("same name in other letter case")
        << math("Alpha") << QStringList {"beta", "alpha"}
        << "the name \"Alpha\" is taken by the algorithm \"alpha\"";
    // Names are compared ignoring letter case, so "BETA" collides with "beta".
    QTest::newRow("band named like a taken one")
        << rhythm("BETA") << QStringList {"beta"} << "is taken";
    QTest::newRow("name that is no identifier")
        << rhythm("a-b") << QStringList {} << "not an identifier";
    // A line that is not JSON gets the same message about the type as a line with an unknown type.
    QTest::newRow("unknown type") << R"({"type":"Other","name":"x","color":"#F00"})"
                                  << QStringList {} << "\"Math\" or \"Rhythm\"";
    QTest::newRow("no JSON") << "Math x" << QStringList {} << "\"Math\" or \"Rhythm\"";
    QTest::newRow("band without limits")
        << R"({"type":"Rhythm","name":"x","color":"#F00"})" << QStringList {} << "frequencyLow";
    QTest::newRow("formula without func")
        << R"({"type":"Math","name":"x","color":"#F00"})" << QStringList {} << "func";
}

void TestCustomAlgorithmDefinitions::oneDefinition()
{
    QFETCH(QString, line);
    QFETCH(QStringList, taken);
    QFETCH(QString, reason);
    const CustomAlgorithmDefinitions::Made made
        = CustomAlgorithmDefinitions::fromDefinition(line, taken);
    // A null algorithm goes with a non-empty error and a made algorithm with an empty one, so both
    // outcomes are pinned.
    QCOMPARE(made.algorithm == nullptr, !reason.isEmpty());
    if (reason.isEmpty())
        QVERIFY(made.error.isEmpty());
    else
        QVERIFY2(made.error.contains(reason), qPrintable(made.error));
}

// A refused definition changes nothing: the ones before and after it are made as if it were not
// there, and its name is not taken.
void TestCustomAlgorithmDefinitions::collidingNamesAreRefused()
{
    QStringList errors;
    const auto algorithms = CustomAlgorithmDefinitions::fromDefinitions(
        {math("smooth"), rhythm("Smooth"), math("1"), rhythm("alpha"), math("ALPHA"), math("beta")},
        {"theta"}, &errors);
    QStringList names;
    for (const auto &algorithm : algorithms)
        names.append(algorithm->name());
    QCOMPARE(names, (QStringList {"smooth", "alpha", "beta"}));
    QVERIFY(qobject_cast<CustomMathAlgorithm *>(algorithms.at(0).get()));
    QVERIFY(qobject_cast<CustomRhythmAlgorithm *>(algorithms.at(1).get()));
    QCOMPARE(errors.size(), 3);
    QVERIFY2(errors.at(0).startsWith("line 2: ") && errors.at(0).contains("\"smooth\""),
        qPrintable(errors.at(0)));
    QVERIFY2(errors.at(1).startsWith("line 3: "), qPrintable(errors.at(1)));
    QVERIFY2(errors.at(2).startsWith("line 5: "), qPrintable(errors.at(2)));

    errors.clear();
    // A name taken before the list starts also refuses a line, ignoring case, and leaves the
    // result empty.
    QVERIFY(
        CustomAlgorithmDefinitions::fromDefinitions({math("Theta")}, {"theta"}, &errors).empty());
    QCOMPARE(errors.size(), 1);
}

void TestCustomAlgorithmDefinitions::textsAreBounded_data()
{
    using namespace CustomAlgorithmDefinitions;
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("lines"); // taken
    QTest::addColumn<int>("cut");
    QTest::addColumn<bool>("refused");

    const QString line = R"({"name":"a","type":"Math","func":"1"})";
    // Blank lines, including ones that hold only spaces, are skipped and CRLF is accepted, so two
    // definitions remain and none are cut.
    QTest::newRow("blank and empty lines are no definitions") << " " + line + " \r\n\r\n \n" + line
            + "\n" << 2 << 0 << false;
    // Beyond MaxDefinitions lines the rest are dropped, and their count, 5 here, is reported
    // through the second argument.
    QTest::newRow("lines past the bound are cut")
        << QStringList(MaxDefinitions + 5, line).join("\r\n") << int(MaxDefinitions) << 5 << false;
    // Counted in UTF-8: a Cyrillic name takes two bytes a letter.
    QTest::newRow("at the size bound")
        << QString(MaxDefinitionBytes / 2, QChar(0x0416)) << 1 << 0 << false;
    QTest::newRow("past the size bound")
        << QString(MaxDefinitionBytes / 2, QChar(0x0416)) + "x" << 1 << 0 << true;
}

void TestCustomAlgorithmDefinitions::textsAreBounded()
{
    QFETCH(QString, text);
    QFETCH(int, lines);
    QFETCH(int, cut);
    QFETCH(bool, refused);
    // Starting at -1 shows that definitionLines always writes the cut count, even when it is zero.
    qsizetype left = -1;
    QCOMPARE(CustomAlgorithmDefinitions::definitionLines(text, &left).size(), lines);
    QCOMPARE(left, cut);
    // sizeError is empty for text within the bound, and otherwise gives a message naming the byte
    // bound.
    const QString error = CustomAlgorithmDefinitions::sizeError(text);
    QCOMPARE(!error.isEmpty(), refused);
    if (refused)
        QVERIFY2(error.contains(QString::number(CustomAlgorithmDefinitions::MaxDefinitionBytes)),
            qPrintable(error));
}

QTEST_GUILESS_MAIN(TestCustomAlgorithmDefinitions)
#include "tst_customalgorithmdefinitions.moc"
