#pragma once

#include "signal/filterchain.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

// Kind of signal of an amplifier channel. The fixed underlying type keeps a value outside the
// list (read from JSON, stored without a range check) a defined value.
enum ChannelType : int { EEG = 0, ECG = 1, EMG = 2, EOG = 3, Resp = 4, GSR = 5, PPG = 6, Temp = 7 };

// The description of one signal of an amplifier or of a recording: index, name, kind of signal,
// amplitude scale, filter settings with the values offered for selection, and two free group
// numbers. It has a JSON form and a one-line text form, and builds its own filter chain from its
// filter settings. A plain value class; copies never share filter objects (a copy starts with an
// empty chain). No locks: a channel is used by one thread at a time.
class AmplifierChannel
{
public:
    // Filter settings of the channel. Frequencies in Hz; 0 leaves that filter out.
    struct Filters
    {
        float lpf = 0; // low-pass cut-off
        float hpf = 0; // high-pass cut-off
        float bsf = 0; // notch centre
        float sampleFreq = 100.0f; // sampling rate the chain is built for
        QList<float> lpfValues {0, 20, 30, 40, 50, 60, 70}; // offered, ascending
        QList<float> hpfValues {0, 0.5f, 1, 2, 5, 10, 20, 50};
        QList<float> bsfValues {0, 50, 60};
        FilterChain chain; // owned; a copied Filters has an empty chain
    };

    // The two free group numbers, carried in every form.
    struct GroupUnion
    {
        unsigned int group1 = 0;
        unsigned int group2 = 0;
    };

    // Texts offered for selection. The first entry of each filter range is "0 " (zero and a
    // blank). st_GroupRange holds "0" .. "136" once the first channel has been constructed.
    static const QStringList st_TypeRange;
    static const QStringList st_LPFRange;
    static const QStringList st_HPFRange;
    static const QStringList st_BSFRange;
    static QStringList st_GroupRange;

    AmplifierChannel();
    AmplifierChannel(unsigned int index, float scale, ChannelType type);
    // Index, scale, groups, filter values, sampling rate, offered lists, type and name of the
    // other channel; not its cached filter text nor its chain. A null pointer gives a default
    // channel.
    explicit AmplifierChannel(const AmplifierChannel *other);
    // Every member except the filter chain: the copy's chain is empty, the source keeps its own.
    AmplifierChannel(const AmplifierChannel &other);
    // Deletes this channel's filters, then copies every member except the chain (left empty).
    // Self-assignment changes nothing.
    AmplifierChannel &operator=(const AmplifierChannel &other);
    // The JSON form (see toJson); a missing key reads as 0 or an empty name.
    explicit AmplifierChannel(const QJsonObject &json);
    // The text form (see makeTextView).
    explicit AmplifierChannel(const QString &text);
    ~AmplifierChannel();

    int getIndex() const { return index; }
    void setIndex(int value) { index = value; }
    QString getName() const { return name; }
    void setChannelName(const QString &value) { name = value; }
    // Case-sensitive comparison of the name.
    bool operator==(const QString &text) const { return name == text; }

    ChannelType getChannelType() const { return type; }
    // Stored without a range check.
    void setChannelType(ChannelType value) { type = value; }
    // "EEG" .. "Temp"; empty for a value outside the enumeration.
    QString getTextType() const;
    // The type whose text equals the argument exactly (case-sensitive); any other text is EEG.
    void setTextChannelType(const QString &text);

    float getScale() const { return scale; }
    void setScale(float value) { scale = value; }

    unsigned int getGroup1() const { return group.group1; }
    void setGroup1(unsigned int value) { group.group1 = value; }
    unsigned int getGroup2() const { return group.group2; }
    void setGroup2(unsigned int value) { group.group2 = value; }
    void getGroupValue(unsigned int &group1, unsigned int &group2) const;
    const GroupUnion &getGroupRef() const { return group; }
    void setGroupData(const GroupUnion &value) { group = value; }

    float getLPF() const { return filters.lpf; }
    float getHPF() const { return filters.hpf; }
    float getBSF() const { return filters.bsf; }
    // Store the cut-off, empty the cached filter text and add the value to the offered list of
    // its kind (kept ascending) when it is not there yet. The chain is not rebuilt.
    void setLPF(float value);
    void setHPF(float value);
    void setBSF(float value);
    // Position of the first offered value equal to the current one; 0 when none is.
    unsigned int getCurrentIndexLPF() const;
    unsigned int getCurrentIndexHPF() const;
    unsigned int getCurrentIndexBSF() const;
    // The offered values as texts (six significant digits).
    QList<QString> getLPFValues() const;
    QList<QString> getHPFValues() const;
    QList<QString> getBSFValues() const;

    Filters &getFilterRef() { return filters; }
    // Copies the three cut-offs only; sampling rate, offered lists and chain stay.
    void setFilterData(const Filters &value);
    // "HP:%f;LP:%f;BS:%f;", cached until setLPF, setHPF or setBSF.
    QString getTextFilterView() const;

    // One value as text by display column: 0 index, 1 type, 2 name, 3 group1, 4 group2,
    // 5 scale, 6 high-pass, 7 low-pass, 8 notch; empty for any other column.
    QString getTextValue(int column) const;

    // One line: index=..;name=..;type=..;g1=..;g2=..;scale=..;LPF=..;HPF=..;BSO=.. and "\n",
    // UTF-8. Numbers read back exactly (floats get more than six digits only when they need
    // them); ';', '=', '%', CR and LF in the name are written as %3B, %3D, %25, %0D and %0A.
    QByteArray makeTextView() const;
    // Reads the text form: fields by position, keys ignored; with six fields or fewer nothing
    // changes; an unreadable number becomes 0.
    void parseStringData(const QString &text);
    // "index", "name", "type" (number), "scale", "G1", "G2" and "filters" {"LPF","HPF","BSF"}.
    QJsonObject toJson() const;

    // Builds the chain from the filter settings when it is empty (a chain already built stays,
    // also after a change of cut-offs or sampling rate): a 4th-order Butterworth low-pass at
    // lpf, a 4th-order Butterworth high-pass at hpf and a notch (bandwidth 3 Hz) at bsf, in this
    // order. A filter is built only for a frequency strictly between 0 and half the sampling
    // rate (and a notch only when its poles lie inside the unit circle): any other setting
    // would give a singular or meaningless design, so it is left out with a warning.
    void createFilterChain();
    // Deletes the filters of the chain.
    void removeFilterChain();
    const FilterChain &getFilterChain() const { return filters.chain; }

protected:
    // Sets one value from text by text-form position: 0 index, 1 name, 2 type, 3 group1,
    // 4 group2, 5 scale, 6 low-pass, 7 high-pass, 8 notch (stored directly: offered lists and
    // cached text untouched); any other position changes nothing; unreadable numbers give 0.
    void setCurrentValue(int field, const QString &text);
    // Fills st_GroupRange once per process; safe from any thread.
    static void fillGroupRange();

private:
    int index = 0; // the EDF reader numbers from 0, Montage::rebuildMontageChannelList from 1
    mutable QString filterText; // cache of getTextFilterView
    QString name;
    ChannelType type = EEG;
    float scale = 1.0f;
    Filters filters;
    GroupUnion group;
};
