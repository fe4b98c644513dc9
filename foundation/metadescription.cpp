#include "foundation/metadescription.h"

#include "foundation/foundationlog.h"
#include "foundation/settingscodec.h"
#include "foundation/stringmap.h"
#include "foundation/texthelper.h"

#include <QColor>
#include <QDate>
#include <QDateTime>
#include <QMetaMethod>
#include <QPoint>
#include <QPointF>
#include <QRegularExpression>
#include <QSize>

#include <cfloat>
#include <climits>
#include <limits>

MetaDescription::MetaDescription(QObject *parent)
    : AbstractMetaDescription(parent)
{ }

QMetaProperty MetaDescription::metaprop() const
{
    if (!object)
        return {};
    return object->metaObject()->property(propertyIndex);
}

int MetaDescription::clindex(const QString &attribute) const
{
    if (!object)
        return -1;
    return object->metaObject()->indexOfClassInfo(clinfo(attribute).toUtf8().constData());
}

QString MetaDescription::clinfo(const QString &attribute) const
{
    return name + attribute;
}

QString MetaDescription::stringForAlias(const QString &attribute) const
{
    const int index = clindex(attribute);
    if (index < 0)
        return {};
    // An entry that is present but empty still counts as present: keep it non-null.
    const QString value = QString::fromUtf8(object->metaObject()->classInfo(index).value());
    return value.isNull() ? QString(u""_qs) : value;
}

bool MetaDescription::assignDouble(double &target, QString &text)
{
    for (const char *token : {"f", "QPointF", "QSize", "QPoint", "(", ")"})
        text.remove(QLatin1String(token));
    const QList<QString> parts = text.trimmed().split(u',', Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return false;
    bool ok = false;
    const double value = parts.first().toDouble(&ok);
    if (!ok)
        return false;
    target = value;
    return true;
}

bool MetaDescription::parsePointOrSize(QString text, double &x, double &y)
{
    for (const char *token : {"QPointF", "QPoint", "QSize", "(", ")"})
        text.remove(QLatin1String(token));
    text.remove(u'f');
    const QList<QString> parts = text.split(u',', Qt::SkipEmptyParts);
    if (parts.size() != 2)
        return false;
    x = parts.at(0).toDouble(); // no number gives 0
    y = parts.at(1).toDouble();
    return true;
}

// Limits of the property's own type when no attribute names them, so the capability texts
// that print them for every number never show a range the setter could not hold.
void MetaDescription::resetLimits()
{
    hasMinimum = hasMaximum = hasStep = false;
    if (typeName == u"int") {
        minimum = INT_MIN;
        maximum = INT_MAX;
        step = 1;
    } else if (typeName == u"float") {
        minimum = -FLT_MAX;
        maximum = FLT_MAX;
        step = 0;
    } else {
        minimum = std::numeric_limits<double>::lowest();
        maximum = std::numeric_limits<double>::max();
        step = 0;
    }
}

void MetaDescription::set(int metapropertyindex, QObject *obj)
{
    propertyIndex = metapropertyindex;
    object = obj;
    const QMetaProperty property = metaprop();
    name = QString::fromLatin1(property.name());
    typeId = property.typeId();
    typeName = property.metaType() == QMetaType::fromType<StringMap>()
        ? QStringLiteral("StringMap")
        : QString::fromLatin1(property.typeName());
    resetLimits();

    editable = stringForAlias(u"Editable"_qs) == u"true";
    visible = clindex(u"NotVisible"_qs) < 0;
    secret = stringForAlias(u"Secret"_qs) == u"true";
    const QString display = stringForAlias(u"DisplayName"_qs);
    displayName = display.isNull() ? name : display;

    const QString defaultRaw = stringForAlias(u"Default"_qs);
    if (!defaultRaw.isNull()) {
        readDefault(defaultRaw);
        hasDefault = true;
    }

    QString bound = stringForAlias(u"VisibleBound"_qs);
    if (bound.isNull())
        bound = stringForAlias(u"VisibleBinded"_qs);
    if (!bound.isNull()) {
        for (const QString &item : bound.split(u';')) {
            const QList<QString> parts = item.split(u':');
            if (parts.size() == 1) {
                if (item.startsWith(u'!'))
                    visibleBound[item.mid(1)] = QStringLiteral("false");
                else
                    visibleBound[item] = QStringLiteral("true");
            } else {
                visibleBound[parts.first()] = parts.mid(1).join(u':');
            }
        }
    }

    // An absent attribute leaves the field (and its has-flag) as it is.
    const auto readText = [this](const QString &attribute, QString &target) {
        const QString value = stringForAlias(attribute);
        if (!value.isNull())
            target = value;
    };
    const auto readNumber = [this](const QString &attribute, double &target, bool &present) {
        QString value = stringForAlias(attribute);
        if (!value.isNull())
            present = assignDouble(target, value);
    };
    readNumber(u"Minimum"_qs, minimum, hasMinimum);
    readNumber(u"Maximum"_qs, maximum, hasMaximum);
    readNumber(u"Step"_qs, step, hasStep);
    readText(u"Prefix"_qs, prefix);
    readText(u"Suffix"_qs, suffix);

    QString text;
    for (const QString &extra :
        {u"Description"_qs, u"Placeholder"_qs, u"Precision"_qs, u"Suggestions"_qs}) {
        text = stringForAlias(extra);
        if (!text.isEmpty())
            extras[extra] = text;
    }

    text = stringForAlias(u"SpecialType"_qs);
    if (!text.isNull()) {
        specialType = text;
        hasSpecialType = true;
        const qsizetype colon = text.indexOf(u':');
        if (colon >= 0) {
            pickOption = text.left(colon);
            pickExtensions = text.mid(colon + 1);
        } else {
            pickOption = text;
        }
    }
    readText(u"Category"_qs, category);
    text = stringForAlias(u"Priority"_qs);
    if (!text.isNull())
        priority = text.toInt(); // 0 when it is no decimal integer
    if (clindex(u"NoDefault"_qs) >= 0)
        showDefault = false;
    if (clindex(u"ReadOnly"_qs) >= 0)
        readOnly = true;
    readText(u"Icon"_qs, icon);

    if (property.hasNotifySignal()) {
        const QMetaObject *own = metaObject();
        const QMetaMethod slot = own->method(own->indexOfSlot("valueChangedSlot()"));
        connect(object, property.notifySignal(), this, slot);
    }
}

void MetaDescription::readDefault(const QString &raw)
{
    defaultText = raw;
    if (isEnumType()) {
        const qsizetype scope = raw.lastIndexOf(u"::");
        defaultText = scope >= 0 ? raw.mid(scope + 2) : raw;
        typeName = QStringLiteral("Enum");
        typeId = 2;
    } else if (typeName == u"int" || typeName == u"float" || typeName == u"double") {
        // A C++ number literal keeps its digits, sign, point and exponent and loses only its type
        // suffix ("60.0f" -> "60.0", "1e-3" stays "1e-3"). Anything else loses every letter.
        static const QRegularExpression literal(
            QStringLiteral(R"(^\s*([+-]?(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?)[fFlLuU]*\s*$)"));
        static const QRegularExpression letters(QStringLiteral("[a-zA-Z]"));
        const QRegularExpressionMatch match = literal.match(raw);
        if (match.hasMatch())
            defaultText = match.captured(1);
        else
            defaultText.remove(letters);
    } else if (typeName == u"QString") {
        defaultText = TextHelper::trim(raw, QChar(u'"'));
    } else if (typeName == u"QColor") {
        static const QRegularExpression hex(QStringLiteral(R"((\#[a-fA-F0-9]+))"));
        static const QRegularExpression global(QStringLiteral(R"(Qt::(\w+))"));
        static const QRegularExpression named(QStringLiteral(R"(\(\"(\w+)\"\))"));
        QRegularExpressionMatch match = hex.match(raw);
        if (match.hasMatch()) {
            defaultText = match.captured(1);
        } else if ((match = global.match(raw)).hasMatch()) {
            const QMetaEnum colours = QMetaEnum::fromType<Qt::GlobalColor>();
            bool ok = false;
            const int value = colours.keyToValue(match.captured(1).toLatin1().constData(), &ok);
            const QColor colour
                = ok ? QColor(Qt::GlobalColor(value)) : QColor::fromString(match.captured(1));
            if (colour.isValid())
                defaultText = colour.name();
        } else if ((match = named.match(raw)).hasMatch()) {
            const QColor colour = QColor::fromString(match.captured(1));
            if (colour.isValid())
                defaultText = colour.name();
        }
    }

    if (raw.endsWith(u"()")) {
        const QString method = raw.chopped(2);
        if (method == u"QDateTime::currentDateTime") {
            defaultText = QDateTime::currentDateTime().toString(Qt::TextDate);
        } else if (method == u"QDateTime") {
            defaultText = QDateTime().toString();
        } else if (method == u"QDate") {
            defaultText = QDate().toString();
        } else {
            // Checked first so that a default such as "QSize()" does not warn about a missing
            // method; only an invokable or slot of the object itself is called.
            const QByteArray signature
                = QMetaObject::normalizedSignature((method + QLatin1String("()")).toUtf8());
            const int index = object->metaObject()->indexOfMethod(signature.constData());
            QString result;
            if (index >= 0
                && QMetaObject::invokeMethod(object, method.toUtf8().constData(),
                    Qt::DirectConnection, Q_RETURN_ARG(QString, result)))
                defaultText = result;
        }
    }
}

QVariant MetaDescription::getValue()
{
    if (!object)
        return {};
    try {
        return metaprop().read(object);
    } catch (...) {
        qCDebug(lcFoundation) << "ERROR getValue of" << name;
        return {};
    }
}

bool MetaDescription::setValue(const QVariant &value)
{
    const QMetaProperty property = metaprop();
    if (!object || !property.isWritable())
        return false;
    if (property.metaType() == QMetaType::fromType<StringMap>()
        && value.metaType() != QMetaType::fromType<StringMap>()) {
        // A map read from JSON arrives as a map of variants; Qt does not convert it.
        if (!value.canConvert<QVariantMap>())
            return false;
        StringMap map;
        const QVariantMap source = value.toMap();
        for (auto it = source.cbegin(); it != source.cend(); ++it)
            map.insert(it.key(), it.value().toString());
        return property.write(object, QVariant::fromValue(map));
    }
    bool ok = false;
    // Qt writes any integer into an enumeration property; only its own values are taken.
    const QVariant coerced = property.isEnumType()
        ? SettingsCodec::coerceEnumeration(property.enumerator(), value, &ok)
        : SettingsCodec::coerce(property.metaType(), value, &ok);
    if (!ok) {
        qCDebug(lcFoundation) << "Setting" << name << "refuses the value" << value;
        return false;
    }
    return property.write(object, coerced);
}

bool MetaDescription::setTextValue(QString value)
{
    if (typeName == u"QPoint" || typeName == u"QPointF" || typeName == u"QSize") {
        // "x;y" is the form the XML file and the API's settings command use.
        value.replace(u';', u',');
        double x = 0;
        double y = 0;
        if (!parsePointOrSize(value, x, y))
            return false;
        const QVariant pair = SettingsCodec::pairValue(SettingsCodec::formOf(*this), x, y);
        return pair.isValid() && setValue(pair);
    }
    if (typeName == u"StringMap") {
        // The text form of a map is its JSON object (see SettingsCodec::valueText).
        bool ok = false;
        const QVariant map = SettingsCodec::stringMapFromJsonText(value, &ok);
        return ok && setValue(map);
    }
    return setValue(QVariant(value));
}

void MetaDescription::setDefault()
{
    if (!hasDefault || !object)
        return;
    // Without a reset function the current value says nothing about the default: the default
    // text is written as it stands and stays the reported default.
    if (!metaprop().isResettable()) {
        setTextValue(defaultText);
        emit valueChanged(getValue());
        return;
    }
    metaprop().reset(object);
    // Bytes have no text form that the setter reads back unchanged (text is taken as UTF-8),
    // so writing the default text back could alter the value the reset just stored.
    if (typeName != u"QByteArray") {
        const QString text = SettingsCodec::valueText(getValue());
        if (text != defaultText)
            defaultText = text;
        setTextValue(defaultText);
    }
    emit valueChanged(getValue());
}

void MetaDescription::valueChangedSlot()
{
    emit valueChanged(getValue());
}

QMetaEnum MetaDescription::enumerator()
{
    return metaprop().enumerator();
}

bool MetaDescription::isEnumType()
{
    return metaprop().isEnumType();
}
