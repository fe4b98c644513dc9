/*
 * Constructs a description whose limits span every double and whose step is zero until set.
 */
#include "foundation/abstractmetadescription.h"

#include <limits>

AbstractMetaDescription::AbstractMetaDescription(QObject *parent)
    : QObject(parent)
    , minimum(std::numeric_limits<double>::lowest())
    , maximum(std::numeric_limits<double>::max())
    , step(0)
{ }
