#pragma once

#include "signal/signaltypes.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <mutex>

// Base of the user-defined algorithms: a named value that the engine computes for every
// processed block besides its built-in results. The data type says which of the three process
// operations yields a value; the other two return 0.
// Threads: the engine runs its algorithms on its node thread; the application creates them and
// sets visibility and limits on the GUI thread (those setters are thread-safe).
class CustomBCIAlgorithm : public QObject
{
    Q_OBJECT
public:
    enum CustomBCIAlgorithm_DataType : int {
        DataType_Data = 0, // the filtered samples of the block
        DataType_Spectrum = 1, // the last spectrum of every channel
        DataType_Rhythms = 2 // the rhythm samples of the block
    };
    Q_ENUM(CustomBCIAlgorithm_DataType)

    // A process-wide list of names that several engine threads write and algorithms read; every
    // access takes its own lock (a std::mutex, which ThreadSanitizer sees).
    class ChannelNameList
    {
    public:
        ChannelNameList &operator=(const QStringList &names);
        operator QStringList() const { return names(); }
        QStringList names() const;

    private:
        mutable std::mutex m_mutex;
        QStringList m_names;
    };

    // The montage channel names of the engine that last rebuilt its montage; read when an
    // algorithm that no engine has given names (setChannelNames) resolves its channel list.
    static ChannelNameList DeviceChannels;

    explicit CustomBCIAlgorithm(QObject *parent = nullptr);
    ~CustomBCIAlgorithm() override;

    virtual QString name() const = 0;
    virtual QString color() const = 0; // a colour text
    virtual CustomBCIAlgorithm_DataType dataType() const = 0;
    // Called by the engine after a montage change. Does nothing here.
    virtual void updateChannelInfo();
    // The montage channel names of the engine that runs this algorithm; set by the engine before
    // it calls updateChannelInfo. Until an engine sets them, channelNames() falls back to
    // DeviceChannels. Thread-safe.
    void setChannelNames(const QStringList &names);
    QStringList channelNames() const;

    // internalProcessData when the data type is DataType_Data, else 0.
    double processData(const QList<QList<float>> &data);
    // internalProcessSpectrum when the data type is DataType_Spectrum, else 0. Spectra: one
    // amplitude list per channel; frequencyStep in Hz.
    double processSpectrumData(const QList<QList<float>> &spectra, float frequencyStep);
    // internalProcessRhythms when the data type is DataType_Rhythms, else 0.
    double processRhythms(const QList<StandartRhythmSample> &rhythms);

    // With maximum > minimum, formula results are limited to [minimum, maximum]; the defaults
    // (minimum 0, maximum -1) set no limit.
    void setMinMax(double minimum, double maximum);
    double minimum() const;
    double maximum() const;

    // Whether the algorithm is offered as a control value (true unless the definition hides it).
    bool visibleToControl() const;
    void setVisibleToControl(bool visible);

    // Why a text cannot name an algorithm, or an empty text. Formulas read algorithm values by
    // name, letter case ignored, so a name must be an identifier (a letter or '_', then letters,
    // digits or '_'), must not be a word of the formula language (Math, NaN, Infinity, isNaN,
    // isFinite, true, false) and must differ, letter case ignored, from every name in taken.
    static QString nameError(const QString &name, const QStringList &taken = {});

protected:
    // The object of one definition line when it is a JSON object of the given "type" (letter
    // case ignored) with a non-empty "color" and a "name" that nameError() accepts; an empty
    // object otherwise, with the reason in error (when given).
    static QJsonObject definitionOfType(
        const QString &line, QLatin1String type, QString *error = nullptr);
    // Takes a definition's "hidden": false shows the algorithm; any other value hides it.
    void applyHidden(const QJsonObject &json);

    virtual double internalProcessData(const QList<QList<float>> &data);
    virtual double internalProcessSpectrum(const QList<QList<float>> &spectra, float frequencyStep);
    virtual double internalProcessRhythms(const QList<StandartRhythmSample> &rhythms);

private:
    mutable std::mutex m_mutex; // guards the five members below
    bool m_visibleToControl = true;
    bool m_hasChannelNames = false;
    QStringList m_channelNames;
    double m_maximum = -1;
    double m_minimum = 0;
};
