/*
 * Each key is declared by an ORVEX_*_KEY macro with its type, name and default. Its metadata comes
 * from Q_CLASSINFO entries named after the key plus an attribute: Category, VisibleBound,
 * NotVisible, Suffix, ReadOnly, Secret or SpecialType. A VisibleBound lists one or more Key:value
 * conditions joined by ';', so MultipleDevices needs both AdvancedSettings and
 * AllowMultipleDevices. The model builds key names from a prefix plus Channels,
 * LowThresholdHistory, TopThresholdHistory, Smoothing, LimitTo100, or LowThreshold/TopThreshold
 * with a node number. Threshold keys exist here for node numbers 1 to 4.
 */
#pragma once

#include "app/baseorvexsettings.h"
#include "app/onlineservicehosts.h"

// The application's settings object: the common keys of BaseOrvexSettings, then the service
// mode, the index channels and thresholds (threshold keys numbered by node, from 1), the
// spectrum, the online service page, the stored accounts and the multi-device keys. One object
// exists, made by the application model, which calls reload() at once.
//
// GUI thread only; no locks. The stored user list (Hashed) and the user identity (UserGuid)
// are secrets: never log or return them.
class OrvexSettings : public BaseOrvexSettings
{
    Q_OBJECT
public:
    using Self = OrvexSettings;

private:
    // The inherited search-on-start key is offered only outside the service mode.
    Q_CLASSINFO("StartDeviceSearchOnStartupVisibleBound", "ServiceAppMode:false")

    ORVEX_BOOL_KEY(ServiceAppMode, false)
    Q_CLASSINFO("ServiceAppModeCategory", "1.Common")

    ORVEX_BOOL_KEY(SyncRecords, true)
    Q_CLASSINFO("SyncRecordsCategory", "1.Common")
    Q_CLASSINFO("SyncRecordsVisibleBound", "AdvancedSettings:true")

    ORVEX_TEXT_KEY(MeditationChannels, "O1,O2")
    Q_CLASSINFO("MeditationChannelsCategory", "4.Meditation")
    Q_CLASSINFO("MeditationChannelsVisibleBound", "AdvancedSettings:true")

    ORVEX_NUMBER_KEY(float, MeditationLowThreshold1, 0, 0, 100, 0.1f)
    Q_CLASSINFO("MeditationLowThreshold1NotVisible", "true")

    ORVEX_NUMBER_KEY(float, MeditationLowThreshold2, 0, 0, 100, 0.1f)
    Q_CLASSINFO("MeditationLowThreshold2NotVisible", "true")

    ORVEX_NUMBER_KEY(float, MeditationLowThreshold3, 0, 0, 100, 0.1f)
    Q_CLASSINFO("MeditationLowThreshold3NotVisible", "true")

    ORVEX_NUMBER_KEY(float, MeditationLowThreshold4, 0, 0, 100, 0.1f)
    Q_CLASSINFO("MeditationLowThreshold4NotVisible", "true")

    ORVEX_NUMBER_KEY(float, MeditationTopThreshold1, 0, 0, 100, 0.1f)
    Q_CLASSINFO("MeditationTopThreshold1NotVisible", "true")

    ORVEX_NUMBER_KEY(float, MeditationTopThreshold2, 0, 0, 100, 0.1f)
    Q_CLASSINFO("MeditationTopThreshold2NotVisible", "true")

    ORVEX_NUMBER_KEY(float, MeditationTopThreshold3, 0, 0, 100, 0.1f)
    Q_CLASSINFO("MeditationTopThreshold3NotVisible", "true")

    ORVEX_NUMBER_KEY(float, MeditationTopThreshold4, 0, 0, 100, 0.1f)
    Q_CLASSINFO("MeditationTopThreshold4NotVisible", "true")

    ORVEX_NUMBER_KEY(int, MeditationLowThresholdHistory, 1000, 10, 10000, 1)
    Q_CLASSINFO("MeditationLowThresholdHistoryCategory", "4.Meditation")
    Q_CLASSINFO("MeditationLowThresholdHistoryVisibleBound", "AdvancedSettings:true")

    ORVEX_NUMBER_KEY(int, MeditationTopThresholdHistory, 100, 10, 10000, 1)
    Q_CLASSINFO("MeditationTopThresholdHistoryCategory", "4.Meditation")
    Q_CLASSINFO("MeditationTopThresholdHistoryVisibleBound", "AdvancedSettings:true")

    ORVEX_NUMBER_KEY(int, MeditationSmoothing, 16, 1, 100, 1)
    Q_CLASSINFO("MeditationSmoothingCategory", "4.Meditation")
    Q_CLASSINFO("MeditationSmoothingVisibleBound", "AdvancedSettings:true")

    ORVEX_BOOL_KEY(MeditationLimitTo100, true)
    Q_CLASSINFO("MeditationLimitTo100Category", "4.Meditation")
    Q_CLASSINFO("MeditationLimitTo100VisibleBound", "AdvancedSettings:true")

    ORVEX_NUMBER_KEY(double, MeditationMinFrequency, 8, 0.5, 50, 0.1)
    Q_CLASSINFO("MeditationMinFrequencyCategory", "4.Meditation")
    Q_CLASSINFO("MeditationMinFrequencyVisibleBound", "AdvancedSettings:true")
    Q_CLASSINFO("MeditationMinFrequencySuffix", "Hz")

    ORVEX_NUMBER_KEY(double, MeditationMaxFrequency, 14, 0.5, 50, 0.1)
    Q_CLASSINFO("MeditationMaxFrequencyCategory", "4.Meditation")
    Q_CLASSINFO("MeditationMaxFrequencyVisibleBound", "AdvancedSettings:true")
    Q_CLASSINFO("MeditationMaxFrequencySuffix", "Hz")

    ORVEX_TEXT_KEY(ConcentrationChannels, "F3,F4,Fp1,Fp2")
    Q_CLASSINFO("ConcentrationChannelsCategory", "5.Concentration")
    Q_CLASSINFO("ConcentrationChannelsVisibleBound", "AdvancedSettings:true")

    ORVEX_NUMBER_KEY(float, ConcentrationLowThreshold1, 0, 0, 100, 0.1f)
    Q_CLASSINFO("ConcentrationLowThreshold1NotVisible", "true")

    ORVEX_NUMBER_KEY(float, ConcentrationLowThreshold2, 0, 0, 100, 0.1f)
    Q_CLASSINFO("ConcentrationLowThreshold2NotVisible", "true")

    ORVEX_NUMBER_KEY(float, ConcentrationLowThreshold3, 0, 0, 100, 0.1f)
    Q_CLASSINFO("ConcentrationLowThreshold3NotVisible", "true")

    ORVEX_NUMBER_KEY(float, ConcentrationLowThreshold4, 0, 0, 100, 0.1f)
    Q_CLASSINFO("ConcentrationLowThreshold4NotVisible", "true")

    ORVEX_NUMBER_KEY(float, ConcentrationTopThreshold1, 0, 0, 100, 0.1f)
    Q_CLASSINFO("ConcentrationTopThreshold1NotVisible", "true")

    ORVEX_NUMBER_KEY(float, ConcentrationTopThreshold2, 0, 0, 100, 0.1f)
    Q_CLASSINFO("ConcentrationTopThreshold2NotVisible", "true")

    ORVEX_NUMBER_KEY(float, ConcentrationTopThreshold3, 0, 0, 100, 0.1f)
    Q_CLASSINFO("ConcentrationTopThreshold3NotVisible", "true")

    ORVEX_NUMBER_KEY(float, ConcentrationTopThreshold4, 0, 0, 100, 0.1f)
    Q_CLASSINFO("ConcentrationTopThreshold4NotVisible", "true")

    ORVEX_NUMBER_KEY(int, ConcentrationLowThresholdHistory, 1000, 10, 10000, 1)
    Q_CLASSINFO("ConcentrationLowThresholdHistoryCategory", "5.Concentration")
    Q_CLASSINFO("ConcentrationLowThresholdHistoryVisibleBound", "AdvancedSettings:true")

    ORVEX_NUMBER_KEY(int, ConcentrationTopThresholdHistory, 100, 10, 10000, 1)
    Q_CLASSINFO("ConcentrationTopThresholdHistoryCategory", "5.Concentration")
    Q_CLASSINFO("ConcentrationTopThresholdHistoryVisibleBound", "AdvancedSettings:true")

    ORVEX_NUMBER_KEY(int, ConcentrationSmoothing, 16, 1, 100, 1)
    Q_CLASSINFO("ConcentrationSmoothingCategory", "5.Concentration")
    Q_CLASSINFO("ConcentrationSmoothingVisibleBound", "AdvancedSettings:true")

    ORVEX_BOOL_KEY(ConcentrationLimitTo100, true)
    Q_CLASSINFO("ConcentrationLimitTo100Category", "5.Concentration")
    Q_CLASSINFO("ConcentrationLimitTo100VisibleBound", "AdvancedSettings:true")

    ORVEX_TEXT_KEY(LastVersion, "")
    Q_CLASSINFO("LastVersionNotVisible", "true")

    ORVEX_NUMBER_KEY(double, SpectrumWindowSizeSeconds, 4.0, 1.0, 100.0, 0.1)
    Q_CLASSINFO("SpectrumWindowSizeSecondsCategory", "2.DataProcessing")
    Q_CLASSINFO("SpectrumWindowSizeSecondsVisibleBound", "AdvancedSettings:true")
    Q_CLASSINFO("SpectrumWindowSizeSecondsSuffix", "s")

    ORVEX_NUMBER_KEY(double, SpectrumWindowOverlapSeconds, 0.2, 0.1, 1.0, 0.1)
    Q_CLASSINFO("SpectrumWindowOverlapSecondsCategory", "2.DataProcessing")
    Q_CLASSINFO("SpectrumWindowOverlapSecondsVisibleBound", "AdvancedSettings:true")
    Q_CLASSINFO("SpectrumWindowOverlapSecondsSuffix", "s")

    ORVEX_NUMBER_KEY(double, SpectrumVisualAmplitude, 50, 0, 1000, 5)
    Q_CLASSINFO("SpectrumVisualAmplitudeNotVisible", "true")
    Q_CLASSINFO("SpectrumVisualAmplitudeSuffix", "uV")

    ORVEX_NUMBER_KEY(double, SpectrumVisualRange, 60, 1, 250, 1)
    Q_CLASSINFO("SpectrumVisualRangeNotVisible", "true")
    Q_CLASSINFO("SpectrumVisualRangeSuffix", "Hz")

    ORVEX_BOOL_KEY(SpectrumVisualAutoAmplitude, false)
    Q_CLASSINFO("SpectrumVisualAutoAmplitudeNotVisible", "true")

    ORVEX_BOOL_KEY(SpectrumVisualSquared, false)
    Q_CLASSINFO("SpectrumVisualSquaredNotVisible", "true")

    ORVEX_NUMBER_KEY(double, SpectrumHammingWindowPercent, 50.0, 0.0, 50.0, 1.0)
    Q_CLASSINFO("SpectrumHammingWindowPercentCategory", "2.DataProcessing")
    Q_CLASSINFO("SpectrumHammingWindowPercentVisibleBound", "AdvancedSettings:true")
    Q_CLASSINFO("SpectrumHammingWindowPercentSuffix", "%")

    // The service page: the account host followed by "/orvex-app".
    ORVEX_VALUE_KEY(QString, CognaportServer, "\"" ORVEX_ACCOUNT_HOST "/orvex-app\"",
        QStringLiteral(ORVEX_ACCOUNT_HOST "/orvex-app"))
    Q_CLASSINFO("CognaportServerCategory", "1.Common")
    Q_CLASSINFO("CognaportServerVisibleBound", "AdvancedSettings:true")
    // The window's bridge trusts the page at this address: no API client may change it.
    Q_CLASSINFO("CognaportServerReadOnly", "true")

    ORVEX_TEXT_KEY(CustomAlgorithms, "")
    Q_CLASSINFO("CustomAlgorithmsNotVisible", "true")
    Q_CLASSINFO("CustomAlgorithmsVisibleBound", "AdvancedSettings:true")
    Q_CLASSINFO("CustomAlgorithmsSpecialType", "Multiline")

    ORVEX_TEXT_KEY(Hashed, "")
    Q_CLASSINFO("HashedNotVisible", "true")
    // The stored user list: kept in the file, never returned or written through the API.
    Q_CLASSINFO("HashedSecret", "true")

    ORVEX_TEXT_KEY(UserGuid, "")
    Q_CLASSINFO("UserGuidNotVisible", "true")
    // The identity recordings are uploaded under: kept in the file, never returned or written
    // through the API (the API listens on every interface).
    Q_CLASSINFO("UserGuidSecret", "true")

    ORVEX_BOOL_KEY(ShowEquipmentWarning, true)
    Q_CLASSINFO("ShowEquipmentWarningNotVisible", "true")

    ORVEX_TEXT_KEY(RecordLabels, "")
    Q_CLASSINFO("RecordLabelsNotVisible", "true")

    ORVEX_BOOL_KEY(AllowMultipleDevices, false)
    Q_CLASSINFO("AllowMultipleDevicesCategory", "1.Common")
    Q_CLASSINFO("AllowMultipleDevicesVisibleBound", "AdvancedSettings:true")

    ORVEX_NUMBER_KEY(int, MultipleDevices, 1, 1, 4, 1)
    Q_CLASSINFO("MultipleDevicesCategory", "1.Common")
    Q_CLASSINFO("MultipleDevicesVisibleBound", "AdvancedSettings:true;AllowMultipleDevices:true")

    ORVEX_NUMBER_KEY(int, MentalStatesMax, 4, 2, 8, 1)
    Q_CLASSINFO("MentalStatesMaxCategory", "2.DataProcessing")
    Q_CLASSINFO("MentalStatesMaxVisibleBound", "AdvancedSettings:true")

public:
    // Hands the parent to BaseOrvexSettings and does nothing else.
    explicit OrvexSettings(QObject *parent = nullptr);
};
