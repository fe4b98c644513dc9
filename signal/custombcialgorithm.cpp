/*
 * Implements the state and checks shared by the user-defined algorithms. Limits, visibility and
 * channel names are read and written under one per-instance mutex, so the GUI thread and an engine
 * thread may touch them at once. The static DeviceChannels list has its own lock. The process
 * operations gate on dataType() before calling the virtual internal ones, whose defaults return 0.
 * nameError, definitionOfType and applyHidden are the parsing steps both kinds share.
 */
#include "signal/custombcialgorithm.h"

#include <QJsonDocument>

#include <algorithm>

CustomBCIAlgorithm::ChannelNameList CustomBCIAlgorithm::DeviceChannels;

CustomBCIAlgorithm::ChannelNameList &CustomBCIAlgorithm::ChannelNameList::operator=(
    const QStringList &names)
{
    // The old list is released outside the lock; only the exchange happens under it.
    QStringList replaced = names;
    // lock is declared after replaced, so it is destroyed first: the swap runs locked, and
    // replaced, now holding the old list, is freed only afterwards.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_names.swap(replaced);
    return *this;
}

QStringList CustomBCIAlgorithm::ChannelNameList::names() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_names;
}

CustomBCIAlgorithm::CustomBCIAlgorithm(QObject *parent)
    : QObject(parent)
{ }

CustomBCIAlgorithm::~CustomBCIAlgorithm() = default;

void CustomBCIAlgorithm::updateChannelInfo()
{ }

void CustomBCIAlgorithm::setChannelNames(const QStringList &names)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_channelNames = names;
    // The flag, not emptiness, records that an engine has set names, so an engine that sets an
    // empty list still stops the fallback to DeviceChannels.
    m_hasChannelNames = true;
}

QStringList CustomBCIAlgorithm::channelNames() const
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The inner scope ends this lock before DeviceChannels takes its own, so the two mutexes
        // are never held together.
        if (m_hasChannelNames)
            return m_channelNames;
    }
    return DeviceChannels.names();
}

double CustomBCIAlgorithm::processData(const QList<QList<float>> &data)
{
    // Each caller may call all three process operations on any algorithm; only the matching one
    // works, so a Math algorithm (DataType_Spectrum) returns 0 from processData.
    return dataType() == DataType_Data ? internalProcessData(data) : 0.0;
}

double CustomBCIAlgorithm::processSpectrumData(
    const QList<QList<float>> &spectra, float frequencyStep)
{
    return dataType() == DataType_Spectrum ? internalProcessSpectrum(spectra, frequencyStep) : 0.0;
}

double CustomBCIAlgorithm::processRhythms(const QList<StandartRhythmSample> &rhythms)
{
    return dataType() == DataType_Rhythms ? internalProcessRhythms(rhythms) : 0.0;
}

void CustomBCIAlgorithm::setMinMax(double minimum, double maximum)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_minimum = minimum;
    m_maximum = maximum;
}

double CustomBCIAlgorithm::minimum() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_minimum;
}

double CustomBCIAlgorithm::maximum() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_maximum;
}

bool CustomBCIAlgorithm::visibleToControl() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_visibleToControl;
}

void CustomBCIAlgorithm::setVisibleToControl(bool visible)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_visibleToControl = visible;
}

double CustomBCIAlgorithm::internalProcessData(const QList<QList<float>> &data)
{
    Q_UNUSED(data)
    return 0.0;
}

double CustomBCIAlgorithm::internalProcessSpectrum(
    const QList<QList<float>> &spectra, float frequencyStep)
{
    Q_UNUSED(spectra)
    Q_UNUSED(frequencyStep)
    return 0.0;
}

double CustomBCIAlgorithm::internalProcessRhythms(const QList<StandartRhythmSample> &rhythms)
{
    Q_UNUSED(rhythms)
    return 0.0;
}

QString CustomBCIAlgorithm::nameError(const QString &name, const QStringList &taken)
{
    if (name.isEmpty())
        return QStringLiteral("the name is empty");
    const auto shown = [&name] {
        // A name longer than 40 characters is quoted by its first 40 plus "...", so a huge name
        // from a definition keeps the message short.
        return QLatin1Char('"') + (name.size() > 40 ? name.left(40) + QStringLiteral("...") : name)
            + QLatin1Char('"');
    };
    // QChar's letter and digit tests follow Unicode, so "größe" is an identifier while "1x" and
    // "a-b" are not; front() is reached only after the empty check above.
    const bool identifier = (name.front().isLetter() || name.front() == QLatin1Char('_'))
        && std::all_of(name.begin(), name.end(),
            [](QChar c) { return c.isLetter() || c.isDigit() || c == QLatin1Char('_'); });
    if (!identifier)
        return QStringLiteral("the name %1 is not an identifier (a letter or '_', then letters, "
                              "digits or '_')")
            .arg(shown());
    static const QStringList reserved {QStringLiteral("Math"), QStringLiteral("NaN"),
        QStringLiteral("Infinity"), QStringLiteral("isNaN"), QStringLiteral("isFinite"),
        QStringLiteral("true"), QStringLiteral("false")};
    if (reserved.contains(name, Qt::CaseInsensitive))
        return QStringLiteral("the name %1 is a word of the formula language").arg(shown());
    for (const QString &other : taken) {
        if (other.compare(name, Qt::CaseInsensitive) == 0)
            return QStringLiteral("the name %1 is taken by the algorithm \"%2\" (letter case is "
                                  "ignored in formulas)")
                .arg(shown(), other.left(40));
    }
    return QString();
}

QJsonObject CustomBCIAlgorithm::definitionOfType(
    const QString &line, QLatin1String type, QString *error)
{
    const auto refuse = [error](const QString &reason) {
        if (error)
            *error = reason;
        return QJsonObject();
    };
    const QJsonDocument document = QJsonDocument::fromJson(line.toUtf8());
    if (!document.isObject())
        return refuse(QStringLiteral("the definition is not a JSON object"));
    const QJsonObject json = document.object();
    // A missing "type" reads as an empty string and fails this comparison.
    if (json.value(QLatin1String("type")).toString().compare(type, Qt::CaseInsensitive) != 0)
        return refuse(QStringLiteral("the type is not \"%1\"").arg(type));
    if (json.value(QLatin1String("color")).toString().isEmpty())
        return refuse(QStringLiteral("the color is empty"));
    // No taken list is passed, so only the form of the name is checked here; collisions are left
    // to the caller.
    const QString name = nameError(json.value(QLatin1String("name")).toString());
    if (!name.isEmpty())
        return refuse(name);
    return json;
}

void CustomBCIAlgorithm::applyHidden(const QJsonObject &json)
{
    // Only a present "hidden" that is not exactly JSON false acts, so true, 0, null or "no" all
    // hide; nothing here sets visibility back to true.
    if (json.contains(QLatin1String("hidden"))
        && json.value(QLatin1String("hidden")) != QJsonValue(false))
        setVisibleToControl(false);
}
