#pragma once

#include <QString>

// One declaration per settings key for the application's settings classes. Each macro declares
// the key's Qt property NAME with getNAME, setNAME, resetNAME and the change signal changedNAME,
// the class-information entries "NAMEEditable" "true" and "NAMEDefault" (plus "NAMEMinimum",
// "NAMEMaximum" and "NAMEStep" for numbers) exactly as the values are written in the
// declaration ("0.1f" stays "0.1f"; a text default keeps its quote characters), and the members
// holding the same numbers. Further class information (category, visibility, suffix ...) follows
// the macro as plain Q_CLASSINFO lines. moc expands these macros; the class must declare
// `using Self = <class>;`. The macros leave the class in its private section.
//
// Setters: a number above the maximum becomes the maximum, then anything not above the minimum
// (NaN included) becomes the minimum; an unchanged value does nothing; otherwise the value is
// stored, the change signal carries it and changedProperty saves the file.

template <typename T> struct NumberKey
{
    T value;
    T defaultValue;
    T minimum;
    T maximum;
    T step;
};

// Clamps value into the key's range and stores it; false when the stored value stays as it was.
template <typename T> bool storeClamped(NumberKey<T> &key, T value)
{
    T clamped = value > key.maximum ? key.maximum : value;
    if (!(clamped > key.minimum))
        clamped = key.minimum;
    if (clamped == key.value)
        return false;
    key.value = clamped;
    return true;
}

// Stores value; false when it equals the stored one.
template <typename T> bool storeChanged(T &member, const T &value)
{
    if (member == value)
        return false;
    member = value;
    return true;
}

#define ORVEX_NUMBER_KEY(Type, Name, Def, Min, Max, Step)                                          \
    Q_CLASSINFO(#Name "Editable", "true")                                                          \
    Q_CLASSINFO(#Name "Default", #Def)                                                             \
    Q_CLASSINFO(#Name "Minimum", #Min)                                                             \
    Q_CLASSINFO(#Name "Maximum", #Max)                                                             \
    Q_CLASSINFO(#Name "Step", #Step)                                                               \
    Q_PROPERTY(Type Name READ get##Name WRITE set##Name RESET reset##Name NOTIFY changed##Name)    \
public:                                                                                            \
    Q_INVOKABLE Type get##Name() const                                                             \
    {                                                                                              \
        return m_##Name.value;                                                                     \
    }                                                                                              \
    Q_INVOKABLE void set##Name(Type value)                                                         \
    {                                                                                              \
        if (!storeClamped(m_##Name, value))                                                        \
            return;                                                                                \
        emit changed##Name(m_##Name.value);                                                        \
        changedProperty(QStringLiteral(#Name));                                                    \
    }                                                                                              \
    Q_INVOKABLE void reset##Name()                                                                 \
    {                                                                                              \
        set##Name(m_##Name.defaultValue);                                                          \
    }                                                                                              \
    Type minimum##Name() const                                                                     \
    {                                                                                              \
        return m_##Name.minimum;                                                                   \
    }                                                                                              \
    Type maximum##Name() const                                                                     \
    {                                                                                              \
        return m_##Name.maximum;                                                                   \
    }                                                                                              \
    Q_SIGNAL void changed##Name(Type value);                                                       \
                                                                                                   \
private:                                                                                           \
    NumberKey<Type> m_##Name {static_cast<Type>(Def), static_cast<Type>(Def),                      \
        static_cast<Type>(Min), static_cast<Type>(Max), static_cast<Type>(Step)};

#define ORVEX_VALUE_KEY(Type, Name, DefText, DefValue)                                             \
    Q_CLASSINFO(#Name "Editable", "true")                                                          \
    Q_CLASSINFO(#Name "Default", DefText)                                                          \
    Q_PROPERTY(Type Name READ get##Name WRITE set##Name RESET reset##Name NOTIFY changed##Name)    \
public:                                                                                            \
    Q_INVOKABLE Type get##Name() const                                                             \
    {                                                                                              \
        return m_##Name;                                                                           \
    }                                                                                              \
    Q_INVOKABLE void set##Name(const Type &value)                                                  \
    {                                                                                              \
        if (!storeChanged(m_##Name, value))                                                        \
            return;                                                                                \
        emit changed##Name(m_##Name);                                                              \
        changedProperty(QStringLiteral(#Name));                                                    \
    }                                                                                              \
    Q_INVOKABLE void reset##Name()                                                                 \
    {                                                                                              \
        set##Name(DefValue);                                                                       \
    }                                                                                              \
    Q_SIGNAL void changed##Name(Type value);                                                       \
                                                                                                   \
private:                                                                                           \
    Type m_##Name = DefValue;

#define ORVEX_BOOL_KEY(Name, Def) ORVEX_VALUE_KEY(bool, Name, #Def, Def)
#define ORVEX_TEXT_KEY(Name, Def) ORVEX_VALUE_KEY(QString, Name, #Def, QStringLiteral(Def))
