#pragma once

#include "signal/amplifierchannel.h"

#include <QByteArray>
#include <QColor>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

// A name, a colour and a second text per channel, for views of a montage; the montage fills
// only the name.
class ChannelData
{
public:
    QString name;
    QColor color;
    QString info;
};

// A named, ordered list of amplifier channels: the channels of an amplifier or of a recording
// (the EDF reader builds one per file, the EDF writer takes its labels from one). JSON and text
// forms, lookups by name and type, and per-channel filter chains.
// Ownership: the montage owns every channel in its list from the moment it enters (constructor,
// push_back, insert, fromJson, text constructor) until removeChannel, clearChannel, erase
// (which hands the channel to the caller) or destruction. A pointer that is already in the list
// is not taken a second time; null pointers are ignored.
// No locks: a montage is used by one thread at a time.
class Montage
{
public:
    enum Montage_Type { Montage_Standard = 0 };

    Montage();
    // Takes the channels over, in order.
    explicit Montage(const QList<AmplifierChannel *> &channels);
    // An empty montage, then fromJson.
    explicit Montage(const QJsonObject &json);
    // One channel per non-empty line of the text form (lines separated by "\n").
    explicit Montage(const QString &text);
    // Takes the other's names, sampling rate and channels; the other is left empty.
    Montage(Montage &&other) noexcept;
    // A copy is made with operator=.
    Montage(const Montage &) = delete;
    virtual ~Montage();

    // Take the other's file name and name and replace the channels with copies of the other's
    // (copies start with empty filter chains); the sampling rate stays. Assigning a montage to
    // itself, or a null pointer, changes nothing.
    Montage &operator=(const Montage &other);
    Montage &operator=(const Montage *other);

    // "chan_list" (channel objects in order), "file_name" and "name".
    virtual QJsonObject toJson() const;
    // "name" sets the montage name and derives the file name (the name itself when it contains
    // ".xml", else the name followed by ".xml"); "file_name" is not read. The channels of
    // "chan_list" are appended after those already held.
    virtual void fromJson(const QJsonObject &json);
    virtual Montage_Type getType() const { return Montage_Standard; }

    // The text form of every channel in order (AmplifierChannel::makeTextView), UTF-8.
    QByteArray makeTextView() const;

    int size() const { return int(channelList.size()); }
    bool empty() const { return channelList.isEmpty(); }
    // The channel at a position; null outside 0 .. size - 1. The montage keeps ownership.
    AmplifierChannel *operator[](int position) const;
    void push_back(AmplifierChannel *channel);
    // Inserts before position (clamped to 0 .. size).
    void insert(int position, AmplifierChannel *channel);
    // Takes the entry out without deleting the channel (fetch it first with operator[]: the
    // caller owns it now) and returns the channel that now stands at the position, or null.
    AmplifierChannel *erase(int position);
    // Deletes the channel at the position; outside 0 .. size - 1 nothing changes.
    void removeChannel(int position);
    void clearChannel();
    // Reserves room; the number of channels does not change.
    void resize(unsigned int count);
    // Deletes the channels in out, then appends a copy of each channel of this montage (the
    // caller owns the copies). out may not be this montage's own list (nothing happens then).
    void copyChannels(QList<AmplifierChannel *> &out) const;

    QStringList getChannelNames() const;
    // Position of the first channel with exactly this name (case-sensitive); -1 when none.
    int getIndexByName(const QString &name) const;
    // One-based positions of the ECG channels.
    QSet<int> getECGChannel() const;
    QString getMontageName() const { return montageName; }
    void setMontageName(const QString &name) { montageName = name; }
    QString getMontageFileName() const { return montageFileName; }
    float getCurrentSampleFreq() const { return currentSampleFreq; }
    // Hz. Also written into every channel's filter settings; chains already built stay.
    void setCurrentSampleFreq(float hz);
    // Numbers the channels 1, 2, 3 ... in list order.
    void rebuildMontageChannelList();
    // Resizes out to the channel count and sets each entry's name; the other members stay.
    void makeChannelDataList(QList<ChannelData> &out) const;

protected:
    AmplifierChannel **getData() { return channelList.data(); }
    // Builds the chain of every channel whose chain is empty.
    void createChannelFilterList();
    // Deletes the filters of every channel's chain.
    void removeChannelFilterList();
    // The text constructor's work: when the text has at least one line, the channels are
    // replaced by one per non-empty line.
    void makeNewListFromFile(const QString &text);

private:
    QString montageFileName;
    QString montageName;
    QList<AmplifierChannel *> channelList;
    float currentSampleFreq = 0;
};
