#include "foundation/connectionhelper.h"

#include <QObject>
#include <QTest>

#include <memory>
#include <type_traits>

namespace {

// A sender with a counter per receiver lambda.
struct Fixture
{
    QObject sender;
    int calls[3] = {0, 0, 0};

    QMetaObject::Connection connectCounter(int i)
    {
        return QObject::connect(&sender, &QObject::objectNameChanged, [this, i] { ++calls[i]; });
    }
    void fire()
    {
        static int n = 0;
        sender.setObjectName(QString::number(++n));
    }
    int total() const { return calls[0] + calls[1] + calls[2]; }
};

// An object that keeps its connections as a member, as every connecting object does.
struct Owner
{
    ConnectionHelper connections;
};

} // namespace

class tst_ConnectionHelper : public QObject
{
    Q_OBJECT
private slots:
    void clearDisconnectsAll_data();
    void clearDisconnectsAll();
    void copyCannotShareConnections();
    void moveHandsConnectionsOver();
    void moveAssignmentDropsPreviousConnections();
    void senderGoneFirst();
};

void tst_ConnectionHelper::clearDisconnectsAll_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("clear()") << "clear";
    QTest::newRow("destructor") << "destroy";
    QTest::newRow("static clear on a list") << "static";
}

void tst_ConnectionHelper::clearDisconnectsAll()
{
    QFETCH(QString, how);
    Fixture f;
    if (how == "static") {
        QList<QMetaObject::Connection> list {
            f.connectCounter(0), f.connectCounter(1), f.connectCounter(2)};
        f.fire();
        ConnectionHelper::clear(list);
        QVERIFY(list.isEmpty());
    } else {
        auto helper = std::make_unique<ConnectionHelper>();
        *helper << f.connectCounter(0) << f.connectCounter(1) << f.connectCounter(2);
        QCOMPARE(helper->size(), 3);
        f.fire();
        if (how == "clear") {
            helper->clear();
            QVERIFY(helper->isEmpty());
        } else {
            helper.reset();
        }
    }
    QCOMPARE(f.total(), 3);
    f.fire();
    QCOMPARE(f.total(), 3);
}

void tst_ConnectionHelper::copyCannotShareConnections()
{
    // A copy shared the original's list; destroying the copy disconnected every connection the
    // original still listed, so the original's owner silently stopped receiving signals.
    static_assert(!std::is_copy_constructible_v<ConnectionHelper>);
    static_assert(!std::is_copy_assignable_v<ConnectionHelper>);
    static_assert(std::is_nothrow_move_constructible_v<Owner>);

    Fixture f;
    Owner original;
    original.connections << f.connectCounter(0);
    {
        Owner other;
        other.connections << f.connectCounter(1);
    } // other's connections go, original's stay
    f.fire();
    QCOMPARE(f.calls[0], 1);
    QCOMPARE(f.calls[1], 0);
}

void tst_ConnectionHelper::moveHandsConnectionsOver()
{
    Fixture f;
    auto source = std::make_unique<ConnectionHelper>();
    *source << f.connectCounter(0) << f.connectCounter(1);
    ConnectionHelper target(std::move(*source));
    QCOMPARE(target.size(), 2);
    QVERIFY(source->isEmpty());
    source.reset(); // the emptied source disconnects nothing
    f.fire();
    QCOMPARE(f.total(), 2);
    target.clear();
    f.fire();
    QCOMPARE(f.total(), 2);
}

void tst_ConnectionHelper::moveAssignmentDropsPreviousConnections()
{
    Fixture f;
    ConnectionHelper target;
    target << f.connectCounter(0);
    ConnectionHelper source;
    source << f.connectCounter(1);
    target = std::move(source);
    f.fire();
    QCOMPARE(f.calls[0], 0); // nobody would hold it any more, so it is dropped
    QCOMPARE(f.calls[1], 1);
    QCOMPARE(target.size(), 1);
}

void tst_ConnectionHelper::senderGoneFirst()
{
    ConnectionHelper helper;
    {
        Fixture f;
        helper << f.connectCounter(0);
    }
    helper.clear(); // stale connections are harmless
    QVERIFY(helper.isEmpty());
}

QTEST_GUILESS_MAIN(tst_ConnectionHelper)
#include "tst_connectionhelper.moc"
