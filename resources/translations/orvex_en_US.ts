<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>IntroCategory</name>
    <message>
        <source>OrvexPro is available across you local network.</source>
        <translation>OrvexPro is available across your local network as</translation>
    </message>
    <message>
        <source>HTTP server is available at</source>
        <translation>HTTP server at</translation>
    </message>
</context>
<context>
    <name>Filesize</name>
    <message>
        <source>B</source>
        <translation>B</translation>
    </message>
    <message>
        <source>KB</source>
        <translation>KB</translation>
    </message>
    <message>
        <source>MB</source>
        <translation>MB</translation>
    </message>
    <message>
        <source>GB</source>
        <translation>GB</translation>
    </message>
    <message>
        <source>TB</source>
        <translation>TB</translation>
    </message>
</context>
<context>
    <name>Generic</name>
    <message>
        <source>Cannot start because</source>
        <translation>Cannot start because</translation>
    </message>
    <message>
        <source>this app is already running</source>
        <translation>this app is already running</translation>
    </message>
    <message>
        <source>these apps are already running</source>
        <translation>these apps are already running</translation>
    </message>
    <message>
        <source>Yes</source>
        <translation>Yes</translation>
    </message>
    <message>
        <source>No</source>
        <translation>No</translation>
    </message>
    <message>
        <source>Ok</source>
        <translation>Ok</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>1.Common</source>
        <translation>Common</translation>
    </message>
    <message>
        <source>2.DataProcessing</source>
        <translation>Data processing</translation>
    </message>
    <message>
        <source>3.UI</source>
        <translation>UI</translation>
    </message>
    <message>
        <source>4.Meditation</source>
        <translation>Meditation</translation>
    </message>
    <message>
        <source>5.Concentration</source>
        <translation>Concentration</translation>
    </message>
    <message>
        <source>6.VirtualDevices</source>
        <translation>Virtual devices</translation>
    </message>
    <message>
        <source>StartWithWindows</source>
        <translation>Start with Windows</translation>
    </message>
    <message>
        <source>StartDeviceSearchOnStartup</source>
        <translation>Device search on startup</translation>
    </message>
    <message>
        <source>AdvancedSettings</source>
        <translation>Advanced settings</translation>
    </message>
    <message>
        <source>HPFOrder</source>
        <translation>HPF order</translation>
    </message>
    <message>
        <source>LPFOrder</source>
        <translation>LPF order</translation>
    </message>
    <message>
        <source>FullScreen</source>
        <translation>Full screen mode</translation>
    </message>
    <message>
        <source>VisualYScale</source>
        <translation>Vertical signal scale</translation>
    </message>
    <message>
        <source>VisualXSeconds</source>
        <translation>Horizontal signal scale</translation>
    </message>
    <message>
        <source>VisualYOfflineScaleMKVPerMM</source>
        <translation>Vertical signal scale (for EDF)</translation>
    </message>
    <message>
        <source>VisualXOfflineMMPerSecond</source>
        <translation>Horizontal signal scale (for EDF)</translation>
    </message>
    <message>
        <source>VisualAntialiasing</source>
        <translation>Pixel antialiasing</translation>
    </message>
    <message>
        <source>VisualRawGraphicMode</source>
        <translation>No visual approximation</translation>
    </message>
    <message>
        <source>CheckForNewVersion</source>
        <translation>Check for new versions</translation>
    </message>
    <message>
        <source>ForcedVersionCheck</source>
        <translation>Forced version update behavior</translation>
    </message>
    <message>
        <source>DeviceDebug</source>
        <translation>Enabled debugging devices</translation>
    </message>
    <message>
        <source>RecordRawEDFAlongside</source>
        <translation>Additional raw data record</translation>
    </message>
    <message>
        <source>RecordTDFAlongside</source>
        <translation>Additional record in text format (TDF)</translation>
    </message>
    <message>
        <source>ServiceAppMode</source>
        <translation>Service app mode</translation>
    </message>
    <message>
        <source>SyncRecords</source>
        <translation>Synchronize records</translation>
    </message>
    <message>
        <source>MeditationChannels</source>
        <translation>Channels</translation>
    </message>
    <message>
        <source>ConcentrationChannels</source>
        <translation>Channels</translation>
    </message>
    <message>
        <source>MeditationLowThresholdHistory</source>
        <translation>Low threshold history</translation>
    </message>
    <message>
        <source>ConcentrationLowThresholdHistory</source>
        <translation>Low threshold history</translation>
    </message>
    <message>
        <source>MeditationTopThresholdHistory</source>
        <translation>Top threshold history</translation>
    </message>
    <message>
        <source>ConcentrationTopThresholdHistory</source>
        <translation>Top threshold history</translation>
    </message>
    <message>
        <source>MeditationSmoothing</source>
        <translation>Meditation smoothing</translation>
    </message>
    <message>
        <source>ConcentrationSmoothing</source>
        <translation>Concentration smoothing</translation>
    </message>
    <message>
        <source>MeditationLimitTo100</source>
        <translation>Limit to 100%</translation>
    </message>
    <message>
        <source>ConcentrationLimitTo100</source>
        <translation>Limit to 100%</translation>
    </message>
    <message>
        <source>MeditationMinFrequency</source>
        <translation>Min frequency</translation>
    </message>
    <message>
        <source>MeditationMaxFrequency</source>
        <translation>Max frequency</translation>
    </message>
    <message>
        <source>SpectrumWindowSizeSeconds</source>
        <translation>Spectrum: window size</translation>
    </message>
    <message>
        <source>SpectrumWindowOverlapSeconds</source>
        <translation>Spectrum: window overlap</translation>
    </message>
    <message>
        <source>SpectrumVisualAmplitude</source>
        <translation>Spectrum amplitude</translation>
    </message>
    <message>
        <source>SpectrumVisualRange</source>
        <translation>Spectrum visual range</translation>
    </message>
    <message>
        <source>SpectrumVisualAutoAmplitude</source>
        <translation>Auto spectrum amplitude</translation>
    </message>
    <message>
        <source>SpectrumVisualSquared</source>
        <translation>Spectrum squared</translation>
    </message>
    <message>
        <source>SpectrumHammingWindowPercent</source>
        <translation>Spectrum: Hamming window size</translation>
    </message>
    <message>
        <source>CustomAlgorithms</source>
        <translation>Custom algorithms</translation>
    </message>
    <message>
        <source>AllowMultipleDevices</source>
        <translation>Multi device mode</translation>
    </message>
    <message>
        <source>MultipleDevices</source>
        <translation>Max EEG headsets</translation>
    </message>
    <message>
        <source>MentalStatesMax</source>
        <translation>Mental states amount</translation>
    </message>
    <message>
        <source>mkV/mm</source>
        <translation>μV/mm</translation>
    </message>
</context>
<context>
    <name>EDFReader</name>
    <message>
        <source>Hz</source>
        <translation>Hz</translation>
    </message>
    <message>
        <source>Duration</source>
        <translation>Duration</translation>
    </message>
    <message>
        <source>Channels</source>
        <translation>Channels</translation>
    </message>
    <message>
        <source>Sampling rate</source>
        <translation>Sampling rate</translation>
    </message>
    <message>
        <source>Subject</source>
        <translation>Subject</translation>
    </message>
    <message>
        <source>Start time</source>
        <translation>Start time</translation>
    </message>
</context>
<context>
    <name>OrvexLanguage</name>
    <message>
        <source>en_US</source>
        <translation>English</translation>
    </message>
    <message>
        <source>ru_RU</source>
        <translation>Русский</translation>
    </message>
</context>
<context>
    <name>OrvexModel</name>
    <message>
        <source>Рекомендованные настройки</source>
        <translation>Recommended settings</translation>
    </message>
    <message>
        <source>Применить настройки, рекомендованные для версии</source>
        <translation>Do you wish to apply settings recommended for version</translation>
    </message>
</context>
</TS>
