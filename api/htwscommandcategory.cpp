/*
 * Builds reference headings, either empty or given a title, an HTML description and a list of
 * child categories.
 */
#include "api/htwscommandcategory.h"

HTWSCommandCategory::HTWSCommandCategory(QObject *parent)
    : QObject(parent)
{ }

HTWSCommandCategory::HTWSCommandCategory(const QString &name, const QString &description,
    const QList<HTWSCommandCategory *> &children, QObject *parent)
    : QObject(parent)
    , name(name)
    , description(description)
    , children(children)
{ }
