/*
 * Declares the common settings as Qt properties. Each key is a property, and its attributes sit in
 * class-info entries named after it. The language property is written out by hand with its own
 * getter, setter, reset and signal. The object also creates and owns the virtual devices'
 * settings, which callers reach through a getter rather than through a file of their own.
 */
#pragma once

#include "app/settingskeys.h"
#include "foundation/wktsettings.h"

// Only a pointer is held here, so the full type is needed only in the source file.
class VirtualDevicesSettings;

// The application's common settings, saved with OrvexSettings' own keys in Settings.xml (path
// from appglobals.h' settingsFilePath), and the owner of the virtual devices' settings
// (VirtualDevices.xml beside it). Neither constructor reads a file: the creator calls reload().
//
// GUI thread only; no locks. Engines never read this object: the model copies values into them.
class BaseOrvexSettings : public WkTSettings
{
    Q_OBJECT
public:
    using Self = BaseOrvexSettings;
    // The settings file stores the language by enumerator name, so renaming an enumerator changes
    // what existing files must hold. The numbers fix the values used in code.
    enum OrvexLanguage : int { en_US = 0, ru_RU = 1 };
    // Registers the enumerator names with the meta-object, which is what lets the file hold names
    // rather than integers.
    Q_ENUM(OrvexLanguage)

private:
    // Each class-info key is a property name followed by an attribute, so renaming a key means
    // renaming all of its entries. The "VisibleBinded" values name AdvancedSettings and a value,
    // which ties those keys to it by name. The default named here, the member's initializer and
    // resetLanguage all say ru_RU and must be changed together.
    Q_CLASSINFO("LanguageEditable", "true")
    Q_CLASSINFO("LanguageDefault", "OrvexLanguage::ru_RU")
    Q_CLASSINFO("LanguageCategory", "1.Common")
    Q_CLASSINFO("LanguageNoDefault", "true")
    Q_CLASSINFO("LanguageIcon", ":/Images/translate.svg")
    Q_PROPERTY(BaseOrvexSettings::OrvexLanguage Language READ getLanguage WRITE setLanguage RESET
            resetLanguage NOTIFY changedLanguage)

    ORVEX_BOOL_KEY(StartWithWindows, false)
    Q_CLASSINFO("StartWithWindowsCategory", "1.Common")

    ORVEX_BOOL_KEY(StartDeviceSearchOnStartup, true)
    Q_CLASSINFO("StartDeviceSearchOnStartupCategory", "1.Common")

    ORVEX_BOOL_KEY(AdvancedSettings, false)
    Q_CLASSINFO("AdvancedSettingsCategory", "1.Common")

    ORVEX_NUMBER_KEY(float, HPF, 2, 0, 100, 0.1f)
    Q_CLASSINFO("HPFCategory", "2.DataProcessing")
    Q_CLASSINFO("HPFVisibleBinded", "AdvancedSettings:true")
    Q_CLASSINFO("HPFSuffix", "Hz")
    Q_CLASSINFO("HPFSuggestions", "0, 0.1, 0.5, 1, 2, 4, 100")
    Q_CLASSINFO("HPFPrecision", "1")
    Q_CLASSINFO("HPFDescription", "High pass filter")

    ORVEX_NUMBER_KEY(float, LPF, 40, 0, 100, 0.1f)
    Q_CLASSINFO("LPFCategory", "2.DataProcessing")
    Q_CLASSINFO("LPFVisibleBinded", "AdvancedSettings:true")
    Q_CLASSINFO("LPFSuffix", "Hz")
    Q_CLASSINFO("LPFSuggestions", "0, 30, 40, 45, 50")
    Q_CLASSINFO("LPFPrecision", "1")
    Q_CLASSINFO("LPFDescription", "Low pass filter")

    ORVEX_NUMBER_KEY(float, BSF, 50, 0, 100, 0.1f)
    Q_CLASSINFO("BSFCategory", "2.DataProcessing")
    Q_CLASSINFO("BSFVisibleBinded", "AdvancedSettings:true")
    Q_CLASSINFO("BSFSuffix", "Hz")
    Q_CLASSINFO("BSFSuggestions", "0, 50, 60")
    Q_CLASSINFO("BSFPrecision", "1")
    Q_CLASSINFO("BSFDescription", "Band stop filter")

    ORVEX_NUMBER_KEY(float, BSF2, 0, 0, 100, 0.1f)
    Q_CLASSINFO("BSF2Category", "2.DataProcessing")
    Q_CLASSINFO("BSF2VisibleBinded", "AdvancedSettings:true")
    Q_CLASSINFO("BSF2Suffix", "Hz")
    Q_CLASSINFO("BSF2Suggestions", "0, 25, 50, 60, 100")
    Q_CLASSINFO("BSF2Precision", "1")
    Q_CLASSINFO("BSF2Description", "Secondary band stop filter")

    ORVEX_NUMBER_KEY(int, HPFOrder, 4, 1, 8, 1)
    Q_CLASSINFO("HPFOrderCategory", "2.DataProcessing")
    Q_CLASSINFO("HPFOrderVisibleBinded", "AdvancedSettings:true")

    ORVEX_NUMBER_KEY(int, LPFOrder, 4, 1, 8, 1)
    Q_CLASSINFO("LPFOrderCategory", "2.DataProcessing")
    Q_CLASSINFO("LPFOrderVisibleBinded", "AdvancedSettings:true")

    ORVEX_BOOL_KEY(FullScreen, false)
    Q_CLASSINFO("FullScreenCategory", "3.UI")
    Q_CLASSINFO("FullScreenVisibleBinded", "AdvancedSettings:true")

    ORVEX_NUMBER_KEY(double, VisualYScale, 10, 0.1, 10000, 10)
    Q_CLASSINFO("VisualYScaleCategory", "3.UI")
    Q_CLASSINFO("VisualYScaleVisibleBinded", "AdvancedSettings:true")
    Q_CLASSINFO("VisualYScaleSuffix", "mkV/mm")
    Q_CLASSINFO(
        "VisualYScaleSuggestions", "0.1, 0.5, 1, 2, 5, 10, 20, 50, 100, 200, 500, 1000, 2000, 5000")
    Q_CLASSINFO("VisualYScalePrecision", "0")

    ORVEX_NUMBER_KEY(double, VisualXSeconds, 30, 10, 1000, 5)
    Q_CLASSINFO("VisualXSecondsCategory", "3.UI")
    Q_CLASSINFO("VisualXSecondsVisibleBinded", "AdvancedSettings:true")
    Q_CLASSINFO("VisualXSecondsSuffix", "mm/s")
    Q_CLASSINFO("VisualXSecondsSuggestions", "10, 25, 50, 100, 200, 500, 1000")
    Q_CLASSINFO("VisualXSecondsPrecision", "0")

    ORVEX_NUMBER_KEY(float, VisualYOfflineScaleMKVPerMM, 0.1f, 0.01f, 10, 0.01f)
    Q_CLASSINFO("VisualYOfflineScaleMKVPerMMCategory", "3.UI")
    Q_CLASSINFO("VisualYOfflineScaleMKVPerMMVisibleBinded", "AdvancedSettings:true")
    Q_CLASSINFO("VisualYOfflineScaleMKVPerMMSuffix", "mkV/mm")

    ORVEX_NUMBER_KEY(int, VisualXOfflineMMPerSecond, 50, 10, 1000, 10)
    Q_CLASSINFO("VisualXOfflineMMPerSecondCategory", "3.UI")
    Q_CLASSINFO("VisualXOfflineMMPerSecondVisibleBinded", "AdvancedSettings:true")
    Q_CLASSINFO("VisualXOfflineMMPerSecondSuffix", "mm/s")

    ORVEX_BOOL_KEY(VisualAntialiasing, true)
    Q_CLASSINFO("VisualAntialiasingCategory", "3.UI")
    Q_CLASSINFO("VisualAntialiasingVisibleBinded", "AdvancedSettings:true")
    Q_CLASSINFO("VisualAntialiasingIcon", ":/Images/antialiasing.png")

    ORVEX_BOOL_KEY(VisualRawGraphicMode, false)
    Q_CLASSINFO("VisualRawGraphicModeCategory", "3.UI")
    Q_CLASSINFO("VisualRawGraphicModeVisibleBinded", "AdvancedSettings:true")
    Q_CLASSINFO("VisualRawGraphicModeIcon", ":/Images/raw-graphic.png")

    ORVEX_TEXT_KEY(FavoriteDevice, "")
    Q_CLASSINFO("FavoriteDeviceNotVisible", "true")

    ORVEX_BOOL_KEY(CheckForNewVersion, true)
    Q_CLASSINFO("CheckForNewVersionCategory", "1.Common")

    ORVEX_BOOL_KEY(ForcedVersionCheck, true)
    Q_CLASSINFO("ForcedVersionCheckCategory", "1.Common")
    Q_CLASSINFO("ForcedVersionCheckVisibleBinded", "AdvancedSettings:true")

    ORVEX_BOOL_KEY(DeviceDebug, false)
    Q_CLASSINFO("DeviceDebugCategory", "6.VirtualDevices")
    Q_CLASSINFO("DeviceDebugVisibleBinded", "AdvancedSettings:true")

    ORVEX_BOOL_KEY(RecordRawEDFAlongside, false)
    Q_CLASSINFO("RecordRawEDFAlongsideCategory", "2.DataProcessing")
    Q_CLASSINFO("RecordRawEDFAlongsideVisibleBinded", "AdvancedSettings:true")

    ORVEX_BOOL_KEY(RecordTDFAlongside, false)
    Q_CLASSINFO("RecordTDFAlongsideCategory", "2.DataProcessing")
    Q_CLASSINFO("RecordTDFAlongsideVisibleBinded", "AdvancedSettings:true")

public:
    // Opens nothing: the settings file is appglobals' settingsFilePath, and the virtual devices'
    // settings (created here and reloaded at once) lie beside it as "VirtualDevices.xml".
    explicit BaseOrvexSettings(QObject *parent = nullptr);
    // Deletes the virtual devices' settings that the constructor made.
    ~BaseOrvexSettings() override;

    // Any integer is stored as it comes; the translation switch falls back for unknown codes.
    Q_INVOKABLE BaseOrvexSettings::OrvexLanguage getLanguage() const { return m_Language; }
    // Emits changedLanguage and then reports the property by name, only when the value really
    // changes.
    Q_INVOKABLE void setLanguage(BaseOrvexSettings::OrvexLanguage value);
    // Goes through setLanguage, so resetting to the current value notifies nothing.
    Q_INVOKABLE void resetLanguage() { setLanguage(ru_RU); }

    // Made by the constructor, never null, owned by this object.
    VirtualDevicesSettings *getVirtualDevicesSettings() const { return m_virtualDevices; }

signals:
    // Carries the new value; it is not emitted when the value is set to what it already was.
    void changedLanguage(BaseOrvexSettings::OrvexLanguage value);

private:
    // The value in force until the settings file is read.
    OrvexLanguage m_Language = ru_RU;
    // Set in the constructor and deleted in the destructor; no other object owns it.
    VirtualDevicesSettings *m_virtualDevices = nullptr;
};
