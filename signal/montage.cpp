/*
 * Keeps an ordered list of heap-allocated amplifier channels and converts it to and from JSON and
 * a one-line-per-channel text form. Channels enter through push_back or insert, which refuse null
 * and already-held pointers, so no channel is deleted twice. They leave either deleted
 * (removeChannel, clearChannel, destructor) or handed back (erase). Copies are deep: copyChannels
 * builds a new AmplifierChannel from each one. The sampling rate is stored here and also pushed
 * into each channel's filter settings.
 */
#include "signal/montage.h"

#include <QJsonArray>
#include <QJsonValue>

#include <algorithm>

Montage::Montage() = default;

Montage::Montage(const QList<AmplifierChannel *> &channels)
{
    for (AmplifierChannel *channel : channels)
        push_back(channel);
}

Montage::Montage(const QJsonObject &json)
{
    fromJson(json);
}

Montage::Montage(const QString &text)
{
    makeNewListFromFile(text);
}

// The other's members are cleared after the move so that its destructor deletes none of the
// channels now held here.
Montage::Montage(Montage &&other) noexcept
    : montageFileName(std::move(other.montageFileName))
    , montageName(std::move(other.montageName))
    , channelList(std::move(other.channelList))
    , currentSampleFreq(other.currentSampleFreq)
{
    other.montageFileName.clear();
    other.montageName.clear();
    other.channelList.clear();
    other.currentSampleFreq = 0;
}

Montage::~Montage()
{
    // Filter chains are torn down while the channels still exist; clearChannel then deletes the
    // channels themselves.
    removeChannelFilterList();
    clearChannel();
}

Montage &Montage::operator=(const Montage &other)
{
    // Copying into the own list would delete the channels before they are copied.
    if (this == &other)
        return *this;
    montageFileName = other.montageFileName;
    montageName = other.montageName;
    // Deletes the channels held here and fills the list with copies of the other's;
    // currentSampleFreq is not touched.
    other.copyChannels(channelList);
    return *this;
}

Montage &Montage::operator=(const Montage *other)
{
    if (other)
        *this = *other;
    return *this;
}

QJsonObject Montage::toJson() const
{
    QJsonArray channels;
    for (const AmplifierChannel *channel : channelList)
        channels.append(channel->toJson());
    QJsonObject json;
    json.insert(QLatin1String("chan_list"), channels);
    json.insert(QLatin1String("file_name"), montageFileName);
    json.insert(QLatin1String("name"), montageName);
    return json;
}

void Montage::fromJson(const QJsonObject &json)
{
    if (json.contains(QLatin1String("name"))) {
        montageName = json.value(QLatin1String("name")).toString();
        // For example "Rest" gives "Rest.xml", and "Rest.xml" stays as it is; the test looks for
        // ".xml" anywhere in the name.
        montageFileName = montageName.contains(QLatin1String(".xml"))
            ? montageName
            : montageName + QLatin1String(".xml");
    }
    if (json.contains(QLatin1String("chan_list"))) {
        const QJsonArray channels = json.value(QLatin1String("chan_list")).toArray();
        // Each channel is a new object, so push_back always takes it; channels already in the list
        // stay in front.
        for (const QJsonValue &value : channels)
            push_back(new AmplifierChannel(value.toObject()));
    }
}

QByteArray Montage::makeTextView() const
{
    QByteArray text;
    for (const AmplifierChannel *channel : channelList)
        text += channel->makeTextView();
    return text;
}

AmplifierChannel *Montage::operator[](int position) const
{
    if (position < 0 || position >= size())
        return nullptr;
    return channelList.at(position);
}

void Montage::push_back(AmplifierChannel *channel)
{
    // Taking a pointer twice would make clearChannel delete the same channel twice.
    if (!channel || channelList.contains(channel))
        return;
    channelList.append(channel);
}

void Montage::insert(int position, AmplifierChannel *channel)
{
    if (!channel || channelList.contains(channel))
        return;
    // A position of -3 inserts at the front; 99 on a four-channel montage appends.
    channelList.insert(std::clamp(position, 0, size()), channel);
}

AmplifierChannel *Montage::erase(int position)
{
    if (position < 0 || position >= size())
        return nullptr;
    channelList.removeAt(position);
    // After removeAt the later channels move down one place, so this is the next channel: erasing
    // position 1 of A, B, C returns C, and erasing the last one returns null.
    return (*this)[position];
}

void Montage::removeChannel(int position)
{
    if (position < 0 || position >= size())
        return;
    delete channelList.takeAt(position);
}

void Montage::clearChannel()
{
    // Emptied before the deletes so that the list never holds a dangling pointer.
    const QList<AmplifierChannel *> channels = std::exchange(channelList, {});
    qDeleteAll(channels);
}

void Montage::resize(unsigned int count)
{
    channelList.reserve(qsizetype(count));
}

void Montage::copyChannels(QList<AmplifierChannel *> &out) const
{
    if (&out == &channelList)
        return;
    // Taken out of out before the deletes, as in clearChannel, so out never holds a deleted
    // pointer.
    const QList<AmplifierChannel *> old = std::exchange(out, {});
    qDeleteAll(old);
    out.reserve(channelList.size());
    for (const AmplifierChannel *channel : channelList)
        out.append(new AmplifierChannel(channel));
}

QStringList Montage::getChannelNames() const
{
    QStringList names;
    names.reserve(channelList.size());
    for (const AmplifierChannel *channel : channelList)
        names.append(channel->getName());
    return names;
}

int Montage::getIndexByName(const QString &name) const
{
    for (int i = 0; i < size(); ++i) {
        // The comparison goes through AmplifierChannel's operator== against a QString.
        if (*channelList.at(i) == name)
            return i;
    }
    return -1;
}

QSet<int> Montage::getECGChannel() const
{
    QSet<int> positions;
    for (int i = 0; i < size(); ++i) {
        // Positions count from 1 here, as rebuildMontageChannelList numbers the channels: the
        // first channel is 1.
        if (channelList.at(i)->getChannelType() == ECG)
            positions.insert(i + 1);
    }
    return positions;
}

void Montage::setCurrentSampleFreq(float hz)
{
    currentSampleFreq = hz;
    for (AmplifierChannel *channel : channelList)
        channel->getFilterRef().sampleFreq = hz;
}

void Montage::rebuildMontageChannelList()
{
    for (int i = 0; i < size(); ++i)
        channelList.at(i)->setIndex(i + 1);
}

void Montage::makeChannelDataList(QList<ChannelData> &out) const
{
    // resize keeps the existing entries, so their colour and info survive; only the names are
    // rewritten.
    out.resize(channelList.size());
    for (int i = 0; i < size(); ++i)
        out[i].name = channelList.at(i)->getName();
}

void Montage::createChannelFilterList()
{
    for (AmplifierChannel *channel : channelList)
        channel->createFilterChain();
}

void Montage::removeChannelFilterList()
{
    for (AmplifierChannel *channel : channelList)
        channel->removeFilterChain();
}

void Montage::makeNewListFromFile(const QString &text)
{
    const QStringList lines = text.split(QLatin1Char('\n'));
    if (lines.isEmpty())
        return;
    // The old channels are deleted before any new one is made, so an empty text leaves an empty
    // montage.
    clearChannel();
    for (const QString &line : lines) {
        if (!line.isEmpty())
            push_back(new AmplifierChannel(line));
    }
}
