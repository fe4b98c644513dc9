#pragma once

#include <QObject>

// Carries the signals by which a collection announces changes to its items. The owning
// collection emits them itself; the notifier observes nothing on its own and keeps no state.
class CollectionNotifier : public QObject
{
    Q_OBJECT

public:
    explicit CollectionNotifier(QObject *parent = nullptr);

signals:
    void collectionChanged();
    void itemAnyPropertyChanged();
    void itemAdded(int index);
    void itemRemoved(int index);
    void itemMoved(int oldIndex, int newIndex);
    void collectionCleared();

public slots:
    // Emits itemAnyPropertyChanged; connect the items' change signals here.
    void onItemChangedProperty();
};
