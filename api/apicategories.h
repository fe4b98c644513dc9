#pragma once

#include <QList>

class HTWSCommandCategory;
class QObject;

// The category tree of the API reference, with titles and descriptions translated once, when it
// is made. The categories are children of owner.
struct ApiCategories
{
    HTWSCommandCategory *intro = nullptr;
    HTWSCommandCategory *device = nullptr;
    HTWSCommandCategory *dataGroup = nullptr;
    HTWSCommandCategory *storage = nullptr;
    HTWSCommandCategory *filters = nullptr;
    HTWSCommandCategory *dataSamples = nullptr;
    HTWSCommandCategory *spectrum = nullptr;
    HTWSCommandCategory *rhythms = nullptr;
    HTWSCommandCategory *recording = nullptr;
    HTWSCommandCategory *bci = nullptr;
    HTWSCommandCategory *meditation = nullptr;
    HTWSCommandCategory *concentration = nullptr;
    HTWSCommandCategory *mentalStates = nullptr;
    HTWSCommandCategory *shorthand = nullptr;
    HTWSCommandCategory *miscellaneous = nullptr;

    static ApiCategories create(QObject *owner);
    // Intro, Device, the data group, BCI, Miscellaneous.
    QList<HTWSCommandCategory *> topLevel() const;
};
