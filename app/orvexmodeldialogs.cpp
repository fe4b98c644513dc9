// The model's questions to the user: recommended settings after an update of the program, the
// equipment warning and the new-version question. None of them blocks (see ModelDialogs).

#include "app/applog.h"
#include "app/equipment/windowssysteminfo.h"
#include "app/orvexmodel.h"
#include "app/orvexsettings.h"
#include "foundation/apphelper.h"
#include "foundation/stoprequest.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QPointer>
#include <QUrl>

namespace {

// The look of the "Do not show this message again" check box, shared by the equipment warning and
// the new-version question.
const char *checkBoxStyle = "font-size: 12px; color: #666";

// One line of the recommended-settings question, with the key translated in the "Generic" context:
// a key K with value 3 and default 5 gives "K = 3 -> 5" and a newline.
QString line(const char *key, const QString &value, const QString &defaultValue)
{
    return QCoreApplication::translate("Generic", key) + QStringLiteral(" = ") + value
        + QStringLiteral(" -> ") + defaultValue + QLatin1Char('\n');
}

} // namespace

QString OrvexModel::recommendedSettingsDifferences(const OrvexSettings &current)
{
    const OrvexSettings defaults; // never loaded or saved: the default of every key
    QString lines;
    // HPF is compared exactly but printed with at most six significant digits ('g', 6).
    if (current.getHPF() != defaults.getHPF())
        lines += line("HPF", QString::number(current.getHPF(), 'g', 6),
            QString::number(defaults.getHPF(), 'g', 6));
    // The four threshold histories as key and getter pairs, so one loop compares each in this
    // order; the key is also the name shown in the line.
    const struct
    {
        const char *key;
        int (OrvexSettings::*get)() const;
    } histories[] = {
        {"ConcentrationLowThresholdHistory", &OrvexSettings::getConcentrationLowThresholdHistory},
        {"ConcentrationTopThresholdHistory", &OrvexSettings::getConcentrationTopThresholdHistory},
        {"MeditationLowThresholdHistory", &OrvexSettings::getMeditationLowThresholdHistory},
        {"MeditationTopThresholdHistory", &OrvexSettings::getMeditationTopThresholdHistory},
    };
    for (const auto &history : histories) {
        // The same member getter is called through the pointer on both the current and the default
        // settings.
        const int value = (current.*history.get)();
        const int defaultValue = (defaults.*history.get)();
        if (value != defaultValue)
            lines += line(history.key, QString::number(value), QString::number(defaultValue));
    }
    // Empty when HPF and all four histories equal their defaults, and askRecommendedSettings then
    // shows no question.
    return lines;
}

// The concentration channels "F3,F4" are reset, the equipment warning is switched on again and the
// current version is stored, all before any answer. So these steps hold even when no question
// follows or it is never answered.
void OrvexModel::askRecommendedSettings()
{
    if (settings->getConcentrationChannels() == QLatin1String("F3,F4"))
        settings->resetConcentrationChannels();
    settings->setShowEquipmentWarning(true);
    const QString differences = recommendedSettingsDifferences(*settings);
    settings->setLastVersion(AppHelper::appVersion(true));
    if (differences.isEmpty())
        return;
    ModelDialog dialog;
    dialog.title = tr("Рекомендованные настройки");
    dialog.text = tr("Применить настройки, рекомендованные для версии") + QLatin1Char(' ')
        + AppHelper::appVersion(true) + QStringLiteral("?\n\n") + differences;
    dialog.icon = QMessageBox::Information;
    dialog.buttons = ModelDialog::Buttons::YesNo;
    // The answer arrives later, so a QPointer guards it: if the settings object is gone by then,
    // the callback does nothing.
    QPointer<OrvexSettings> target = settings;
    // ModelDialogs::show returns without waiting. The callback gets whether the dialog was
    // accepted and the check-box state, which is unused here.
    ModelDialogs::show(
        dialog,
        [target](bool accepted, bool) {
            if (!accepted || !target)
                return;
            // Yes resets exactly the five settings that recommendedSettingsDifferences compared.
            target->resetHPF();
            target->resetConcentrationLowThresholdHistory();
            target->resetConcentrationTopThresholdHistory();
            target->resetMeditationLowThresholdHistory();
            target->resetMeditationTopThresholdHistory();
        },
        m_hooks.showDialog);
}

// Only scores from 1 to 1999 (CPU) and from 1 to 919 (GPU) count as low. A score of 0 or below, or
// one at or above 2000 or 920, adds nothing. For example, cpuMark 1500 with gpuMark 0 gives the
// processor paragraph and the closing advice only.
QString OrvexModel::equipmentWarningText(
    int cpuMark, const QString &cpuName, int gpuMark, const QString &gpuName)
{
    QString text;
    if (cpuMark >= 1 && cpuMark <= 1999)
        text += tr("The processor") + QStringLiteral(" '") + cpuName + QStringLiteral("' ")
            + tr("has benchmark index") + QStringLiteral(" - ") + QString::number(cpuMark)
            + QLatin1Char('\n') + tr("The least recommended benchmark index for CPUs is")
            + QStringLiteral(" 2000\n");
    if (gpuMark >= 1 && gpuMark <= 919) {
        // A blank line separates the processor and graphics-card paragraphs when both are present.
        if (!text.isEmpty())
            text += QLatin1Char('\n');
        text += tr("The graphics card") + QStringLiteral(" '") + gpuName + QStringLiteral("' ")
            + tr("has benchmark index") + QStringLiteral(" - ") + QString::number(gpuMark)
            + QLatin1Char('\n') + tr("The least recommended benchmark index for GPUs is")
            + QStringLiteral(" 920\n");
    }
    // The closing advice is added only after a paragraph, so two fine or unknown scores keep the
    // text empty.
    if (!text.isEmpty())
        text += QLatin1Char('\n') + tr("User experience on this equipment can be compromised.")
            + QLatin1Char('\n')
            + tr("We suggest to upgrade your equipment or use another computer.")
            + QStringLiteral("\n\n");
    return text;
}

void OrvexModel::showEquipmentWarning()
{
    // A survey given through the hooks takes the place of the WindowsSystemInfo singleton.
    const WindowsSystemInfo *info
        = m_hooks.systemInfo ? m_hooks.systemInfo : WindowsSystemInfo::Instance();
    const QString text
        = equipmentWarningText(info->cpuMark, info->cpuName, info->gpuMark, info->gpuName);
    if (text.isEmpty())
        return;
    ModelDialog dialog;
    dialog.title = tr("Equipment insufficient");
    dialog.text = text;
    dialog.checkBoxText = tr("Do not show this message again");
    dialog.checkBoxStyle = QString::fromLatin1(checkBoxStyle);
    dialog.icon = QMessageBox::Warning;
    dialog.buttons = ModelDialog::Buttons::Ok;
    dialog.defaultAccepted = true;
    QPointer<OrvexSettings> target = settings;
    ModelDialogs::show(
        dialog,
        [target](bool accepted, bool checked) {
            // Only an accepted dialog with the box ticked stops the warning from being shown
            // again.
            if (accepted && checked && target)
                target->setShowEquipmentWarning(false);
        },
        m_hooks.showDialog);
}

void OrvexModel::onNewVersion(const VersionInfo &info)
{
    // An invalid reply, a question already on screen, missing settings or a forced check that is
    // off all return early, so repeated version checks never stack dialogs.
    if (!info.valid || m_newVersionDialogOpen || !settings || !settings->getForcedVersionCheck())
        return;
    ModelDialog dialog;
    dialog.title = tr("New version");
    dialog.text = tr("We recommend to upgrade to version") + QLatin1Char(' ') + info.version
        + QLatin1Char('\n') + tr("Current version") + QLatin1Char(' ') + AppHelper::appVersion(true)
        + QLatin1Char(' ') + tr("is outdated.") + QStringLiteral("\n\n")
        + tr("Would you like to upgrade now?");
    dialog.checkBoxText = tr("Do not show this message again");
    dialog.checkBoxStyle = QString::fromLatin1(checkBoxStyle);
    dialog.icon = QMessageBox::Question;
    dialog.buttons = ModelDialog::Buttons::OkCancel;
    // Set before showing. It is cleared on cancel or on an unusable link, and it stays set after
    // an accepted upgrade, since the program then stops.
    m_newVersionDialogOpen = true;
    const QString link = info.link;
    // The answer may come after the model is gone; the QPointer makes the callback return at once
    // in that case.
    QPointer<OrvexModel> self = this;
    ModelDialogs::show(
        dialog,
        [self, link](bool accepted, bool checked) {
            if (!self)
                return;
            // A ticked box turns the forced check off whichever button was pressed.
            if (checked && self->settings)
                self->settings->setForcedVersionCheck(false);
            if (!accepted) {
                self->m_newVersionDialogOpen = false;
                return;
            }
            // The link comes from the service: only a web address is handed to the desktop.
            const QUrl url(link, QUrl::StrictMode);
            const QString scheme = url.scheme().toLower();
            if (!url.isValid() || url.host().isEmpty()
                || (scheme != QLatin1String("https") && scheme != QLatin1String("http"))) {
                // Nothing to upgrade from: the program runs on and may ask again.
                qCWarning(lcApp) << "The new version's link is not a web address; not opened";
                self->m_newVersionDialogOpen = false;
                return;
            }
            // With a valid web link, the link is opened first and then the stop is requested.
            // Tests can replace both steps through the hooks.
            if (self->m_hooks.openUrl)
                self->m_hooks.openUrl(url);
            else
                QDesktopServices::openUrl(url);
            if (self->m_hooks.quit)
                self->m_hooks.quit();
            else
                StopRequest::request(0);
        },
        m_hooks.showDialog);
}
