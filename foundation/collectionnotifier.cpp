/*
 * Relays any item's property change as one collection-wide signal.
 */
#include "foundation/collectionnotifier.h"

CollectionNotifier::CollectionNotifier(QObject *parent)
    : QObject(parent)
{ }

void CollectionNotifier::onItemChangedProperty()
{
    emit itemAnyPropertyChanged();
}
