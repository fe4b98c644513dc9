/*
 * Qt Test cases that check the signal behaviour of NotifyString and CollectionNotifier. Each
 * `_data` slot adds named rows, and the slot of the same name reads one row at a time through
 * QFETCH. QSignalSpy objects count each emission and keep its arguments for later checks. The
 * final case connects an item's change signal to the notifier's slot, the way the two types are
 * meant to be used together.
 */
#include "foundation/collectionnotifier.h"
#include "foundation/notifystring.h"

#include <QMetaProperty>
#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <vector>

class TestNotifiers : public QObject
{
    Q_OBJECT

private slots:
    void constructionEmitsNothing_data();
    void constructionEmitsNothing();
    void setValueAlwaysEmits_data();
    void setValueAlwaysEmits();
    void valueProperty();
    void onItemChangedPropertyEmitsOnlyItsSignal();
    void itemSignalsReachReceivers();
};

void TestNotifiers::constructionEmitsNothing_data()
{
    QTest::addColumn<QString>("text");
    // A default QString is null; the constructor has to hand it back unchanged through getValue.
    QTest::newRow("empty") << QString();
    QTest::newRow("text") << QString("Fp1");
}

void TestNotifiers::constructionEmitsNothing()
{
    QFETCH(QString, text);
    QObject parent;
    auto *value = new NotifyString(text, &parent);
    QSignalSpy spy(value, &NotifyString::changedValue);
    QCOMPARE(value->getValue(), text);
    // The QObject parent owns value and deletes it when parent leaves scope, so the raw new needs
    // no delete.
    QCOMPARE(value->parent(), &parent);
    QCOMPARE(spy.count(), 0);
}

void TestNotifiers::setValueAlwaysEmits_data()
{
    QTest::addColumn<QString>("initial");
    QTest::addColumn<QString>("next");
    // Passing the same text again still has to emit, so setValue must not compare the new text
    // with the stored one.
    QTest::newRow("same text still emits") << QString("a") << QString("a");
    QTest::newRow("new text") << QString("a") << QString("b");
    QTest::newRow("cleared") << QString("a") << QString();
}

void TestNotifiers::setValueAlwaysEmits()
{
    QFETCH(QString, initial);
    QFETCH(QString, next);
    NotifyString value(initial);
    QSignalSpy spy(&value, &NotifyString::changedValue);
    value.setValue(next);
    QCOMPARE(spy.count(), 1);
    // spy.at(0) holds the argument list of the first emission, and its first entry is the text
    // that was just set.
    QCOMPARE(spy.at(0).at(0).toString(), next);
    QCOMPARE(value.getValue(), next);
}

void TestNotifiers::valueProperty()
{
    NotifyString value;
    const QMetaObject *meta = value.metaObject();
    // indexOfProperty returns -1 for an unknown name, and property(-1) gives an invalid
    // QMetaProperty, which the isValid check catches.
    const QMetaProperty property = meta->property(meta->indexOfProperty("Value"));
    QVERIFY(property.isValid());
    QVERIFY(property.hasNotifySignal());
    QCOMPARE(property.notifySignal().name(), QByteArray("changedValue"));
    QVERIFY(!property.isResettable());
    // The class info entry is read as raw bytes, so only the exact spelling "true" passes.
    const int info = meta->indexOfClassInfo("ValueEditable");
    QVERIFY(info >= 0);
    QCOMPARE(QByteArray(meta->classInfo(info).value()), QByteArray("true"));

    QSignalSpy spy(&value, &NotifyString::changedValue);
    // setProperty returns true only for an existing, writable property, and the write goes through
    // the same path that emits changedValue.
    QVERIFY(value.setProperty("Value", QString("through the property")));
    QCOMPARE(spy.count(), 1);
    QCOMPARE(value.property("Value").toString(), QString("through the property"));
}

void TestNotifiers::onItemChangedPropertyEmitsOnlyItsSignal()
{
    CollectionNotifier notifier;
    QCOMPARE(notifier.parent(), nullptr);
    QSignalSpy anyProperty(&notifier, &CollectionNotifier::itemAnyPropertyChanged);
    // QSignalSpy is a QObject and can't be copied, so the spies are held through unique_ptr.
    std::vector<std::unique_ptr<QSignalSpy>> others;
    others.emplace_back(new QSignalSpy(&notifier, &CollectionNotifier::collectionChanged));
    others.emplace_back(new QSignalSpy(&notifier, &CollectionNotifier::itemAdded));
    others.emplace_back(new QSignalSpy(&notifier, &CollectionNotifier::itemRemoved));
    others.emplace_back(new QSignalSpy(&notifier, &CollectionNotifier::itemMoved));
    others.emplace_back(new QSignalSpy(&notifier, &CollectionNotifier::collectionCleared));

    // The slot is called directly, with no sender, to show it emits only itemAnyPropertyChanged.
    notifier.onItemChangedProperty();

    QCOMPARE(anyProperty.count(), 1);
    for (const auto &spy : others)
        QCOMPARE(spy->count(), 0);
}

void TestNotifiers::itemSignalsReachReceivers()
{
    // The usual wiring: an item's change signal drives the collection's notifier.
    CollectionNotifier notifier;
    NotifyString item;
    // Both objects live in one thread, so the connection is direct and the slot runs inside each
    // setValue call.
    connect(
        &item, &NotifyString::changedValue, &notifier, &CollectionNotifier::onItemChangedProperty);
    QSignalSpy anyProperty(&notifier, &CollectionNotifier::itemAnyPropertyChanged);
    QSignalSpy moved(&notifier, &CollectionNotifier::itemMoved);
    item.setValue("x");
    // An unchanged value still emits, so the two calls give two itemAnyPropertyChanged emissions.
    item.setValue("x");
    QCOMPARE(anyProperty.count(), 2);
    // The spy records the two arguments in the order given: 3 first, then 1.
    emit notifier.itemMoved(3, 1);
    QCOMPARE(moved.count(), 1);
    QCOMPARE(moved.at(0).at(0).toInt(), 3);
    QCOMPARE(moved.at(0).at(1).toInt(), 1);
}

// The macro creates a QCoreApplication and runs every private slot; the moc include supplies the
// meta-object code for a class declared in a .cpp.
QTEST_GUILESS_MAIN(TestNotifiers)
#include "tst_notifiers.moc"
