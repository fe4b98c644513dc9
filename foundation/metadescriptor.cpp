/*
 * Builds one MetaDescription for each writable property of a QObject by walking its meta-object.
 * It also holds a selected-property pointer that announces every change.
 */
#include "foundation/metadescriptor.h"

#include "foundation/metadescription.h"

MetaDescriptor::MetaDescriptor(QObject *parent)
    : AbstractMetaDescriptor(parent)
{ }

void MetaDescriptor::set(QObject *described)
{
    object = described;
    if (!object)
        return;
    const QMetaObject *meta = object->metaObject();
    // Indices run from 0 upward, so inherited properties come first. Each description is a child
    // of this descriptor and is deleted with it.
    for (int index = 0; index < meta->propertyCount(); ++index) {
        const QMetaProperty property = meta->property(index);
        if (QLatin1String(property.name()).compare(QLatin1String("objectName"), Qt::CaseInsensitive)
                == 0
            || !property.isWritable())
            continue;
        auto *description = new MetaDescription(this);
        description->set(index, object);
        properties.append(description);
        propertiesByName.insert(description->name, description);
    }
}

QString MetaDescriptor::getClassName()
{
    return object ? QString::fromLatin1(object->metaObject()->className()) : QString();
}

void MetaDescriptor::setItem(QMetaProperty *value)
{
    item = value;
    // Emits even when the same pointer is set again.
    emit itemChanged(value);
}
