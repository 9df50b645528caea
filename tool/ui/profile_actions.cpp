/*
 * Drives the Profile menu of the main window: saving the shown settings with the device's SMS
 * texts to a JSON profile, loading a profile into the window, comparing the connected controller
 * with a profile, and writing a commissioning record to PDF. Each menu handler asks for a file,
 * remembers its folder in the settings store and passes on to a worker that reports failures
 * through Warn. Every exchange with the controller runs under a CPollPause, so the window's poll
 * is stopped meanwhile. A load leaves the profile's SMS texts pending for PendingSmsTextsFor and
 * clears the marks that a comparison sets through marks_.
 */
#include "tool/ui/profile_actions.h"

#include "common/dialog_units.h"
#include "common/settings_store.h"
#include "tool/device/controller_read.h"
#include "tool/device/device_texts.h"
#include "tool/device/profile_comparison.h"
#include "tool/device/sms_patience.h"
#include "tool/ui/commissioning_record.h"
#include "tool/ui/control_marks.h"
#include "tool/ui/profile_compare_dlg.h"
#include "tool/ui/profile_options_dlg.h"
#include "tool/ui/tesmark_dlg.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <cstring>

namespace {

// Where the installer's choices are kept, beside the tool's other settings.
constexpr char16_t kProfileFolder[] = u"Profile folder";
constexpr char16_t kInstallerName[] = u"Installer name";

constexpr char16_t kProfileSuffix[] = u".json";

QString ProfileFilter()
{
    return QStringLiteral("Профили Tesmark (*.json);;Все файлы (*)");
}

CSettingsStore Store()
{
    return CSettingsStore(QString::fromUtf16(Settings::kToolProgram));
}

QString SettingSection()
{
    return QString::fromUtf16(Settings::kSettingSection);
}

// Stops the poll for the exchanges of one handler and starts it again as it
// was, so that the poll cycle's own state is left alone.
class CPollPause
{
public:
    // Records whether the poll timer ran and at what period before stopping it, so the destructor
    // restores exactly that; a pause made while the timer is inactive restarts nothing.
    explicit CPollPause(CTesmarkDlg& window)
        : window_(window), active_(window.PollTimer()->isActive()), period_(window.PollTimer()->interval())
    {
        window_.StopPoll();
    }
    ~CPollPause()
    {
        if (active_)
            window_.StartPoll(period_);
    }
    // Copying is deleted so that one captured state can restart the poll at most once.
    CPollPause(const CPollPause&) = delete;
    CPollPause& operator=(const CPollPause&) = delete;

private:
    CTesmarkDlg& window_;
    bool active_;
    int period_;
};

QString NotReadText()
{
    return QStringLiteral("настройки устройства ещё не прочитаны. Дождитесь, когда появится серийный номер "
                          "устройства, и повторите.");
}

} // namespace

CProfileActions::CProfileActions(CTesmarkDlg& window) : QObject(&window), window_(window)
{
    marks_ = new CControlMarks(&window);
}

QPushButton* CProfileActions::CreateButton(const QRect& units)
{
    auto* button = new QPushButton(QStringLiteral("Профиль"), &window_);
    PlaceControl(button, -1, "profile", units);
    button->setAutoDefault(false);
    button->setCursor(Qt::PointingHandCursor);
    // The menu is parented to the button and lives as long as it; its four actions call the
    // handlers below.
    auto* menu = new QMenu(button);
    menu->setObjectName(QStringLiteral("profileMenu"));
    menu->addAction(QStringLiteral("Сохранить профиль..."), this, &CProfileActions::OnSave);
    menu->addAction(QStringLiteral("Загрузить профиль..."), this, &CProfileActions::OnLoad);
    menu->addAction(QStringLiteral("Сравнить с профилем..."), this, &CProfileActions::OnCompare);
    menu->addSeparator();
    menu->addAction(QStringLiteral("Акт ввода в эксплуатацию..."), this, &CProfileActions::OnRecord);
    button->setMenu(menu);
    return button;
}

void CProfileActions::OnSave()
{
    CProfileOptionsDlg options(QStringLiteral("Сохранение профиля"),
                               QStringLiteral("В профиль войдут настройки, как они показаны в окне, и тексты SMS "
                                              "устройства. Серийный номер и ключи принадлежат одному устройству: "
                                              "включайте их, только если они нужны в профиле."),
                               QStringLiteral("Включить серийный номер"), QStringLiteral("Включить ключи"), &window_);
    // Cancelling the options, the file dialog or the replace question ends the save with nothing
    // written.
    if (options.exec() != QDialog::Accepted)
        return;
    const QString chosen = QFileDialog::getSaveFileName(&window_, QStringLiteral("Сохранить профиль"),
                                                        QDir(Folder()).filePath(ProposedName()), ProfileFilter());
    if (chosen.isEmpty())
        return;
    // The dialog asked about replacing the name typed; a name it had to
    // complete is asked about here.
    const QString path = WithSuffix(chosen);
    if (path != chosen && QFileInfo::exists(path)) {
        QMessageBox question(QMessageBox::Question, QString::fromUtf16(Settings::kToolProgram),
                             QStringLiteral("Файл «%1» уже есть. Заменить его?").arg(QFileInfo(path).fileName()),
                             QMessageBox::Yes | QMessageBox::No, &window_);
        question.setDefaultButton(QMessageBox::No);
        if (question.exec() != QMessageBox::Yes)
            return;
    }
    // The folder is remembered once a path is chosen, even if the save below fails.
    RememberFolder(path);
    if (SaveProfile(path, options.WithSerial(), options.WithKeys()))
        QMessageBox::information(&window_, QString::fromUtf16(Settings::kToolProgram),
                                 QStringLiteral("Профиль сохранён в файл\n%1").arg(QDir::toNativeSeparators(path)));
}

QString CProfileActions::ProposedName() const
{
    const CTesmarkDevice& device = window_.Device();
    const QString date = QDate::currentDate().toString(Qt::ISODate);
    const QString serial = device.HeldSerial();
    // Without a held serial the name is "Профиль" and the date, otherwise the serial and the date;
    // the date is in yyyy-MM-dd form and .json is appended.
    return (serial.isEmpty() ? QStringLiteral("Профиль %1").arg(date) : QStringLiteral("%1 %2").arg(serial, date)) +
           QString::fromUtf16(kProfileSuffix);
}

QString CProfileActions::WithSuffix(const QString& path)
{
    const QString suffix = QString::fromUtf16(kProfileSuffix);
    // The test ignores case: "a.JSON" is kept as it is, and "a" becomes "a.json".
    return path.endsWith(suffix, Qt::CaseInsensitive) ? path : path + suffix;
}

const T_SMSTEXTS* CProfileActions::PendingSmsTextsFor(const QString& serial) const
{
    // Texts are offered only for the serial the device held when the profile was loaded; the
    // pointer addresses this object's own copy and lasts only until the next load.
    if (!pendingSmsTexts_ || serial != pendingSmsSerial_)
        return nullptr;
    return &*pendingSmsTexts_;
}

void CProfileActions::OnLoad()
{
    const QString path = QFileDialog::getOpenFileName(&window_, QStringLiteral("Загрузить профиль"), Folder(),
                                                      ProfileFilter());
    if (path.isEmpty())
        return;
    RememberFolder(path);
    const std::optional<CProfile> profile = ReadProfile(path);
    if (!profile)
        return;
    bool withSerial = false;
    bool withKeys = false;
    // Only a profile that carries a serial number or keys asks which of them to load; otherwise
    // both stay false and the device keeps its own.
    if (profile->hasSerial || profile->hasKeys) {
        CProfileOptionsDlg options(
            QStringLiteral("Загрузка профиля"),
            QStringLiteral("Профиль содержит данные одного устройства. Без отметки у подключённого устройства "
                           "останутся его собственные."),
            profile->hasSerial ? QStringLiteral("Загрузить серийный номер %1").arg(SerialWords(profile->settings))
                               : QString(),
            profile->hasKeys ? QStringLiteral("Загрузить ключи") : QString(), &window_);
        if (options.exec() != QDialog::Accepted)
            return;
        withSerial = options.WithSerial();
        withKeys = options.WithKeys();
    }
    // A failed LoadProfile has already warned.
    if (!LoadProfile(*profile, withSerial, withKeys))
        return;
    QString text = QStringLiteral("Профиль загружен в окно. В устройство он будет записан кнопкой «Запись».");
    // LoadProfile has just set pendingSmsTexts_ from this profile, so the note appears only when
    // the profile carries SMS texts.
    if (pendingSmsTexts_)
        text += QStringLiteral("\nТексты SMS из профиля будут предложены в редакторе SMS устройства %1 "
                               "(кнопка «Отправка SMS»): запишите их там после записи настроек.")
                    .arg(pendingSmsSerial_);
    QMessageBox::information(&window_, QString::fromUtf16(Settings::kToolProgram), text);
}

void CProfileActions::OnCompare()
{
    const QString path = QFileDialog::getOpenFileName(&window_, QStringLiteral("Сравнить с профилем"), Folder(),
                                                      ProfileFilter());
    if (path.isEmpty())
        return;
    RememberFolder(path);
    CompareWithFile(path);
}

void CProfileActions::OnRecord()
{
    bool ok = false;
    // The name entered last time is offered again; ok stays false when the input box is cancelled.
    const QString stored = Store().GetString(SettingSection(), QString::fromUtf16(kInstallerName), QString());
    const QString installer =
        QInputDialog::getText(&window_, QStringLiteral("Акт ввода в эксплуатацию"),
                              QStringLiteral("Фамилия, имя и отчество монтажника:"), QLineEdit::Normal, stored, &ok)
            .trimmed();
    if (!ok)
        return;
    // The trimmed name is stored before the file is chosen, so it is kept even if the file dialog
    // is then cancelled.
    Store().WriteString(SettingSection(), QString::fromUtf16(kInstallerName), installer);
    const QString name = QStringLiteral("Акт %1 %2.pdf")
                             .arg(SerialWords(window_.Device().image.settings),
                                  QDate::currentDate().toString(Qt::ISODate));
    const QString path = QFileDialog::getSaveFileName(&window_, QStringLiteral("Сохранить акт"),
                                                      QDir(Folder()).filePath(name),
                                                      QStringLiteral("Документы (*.pdf)"));
    if (path.isEmpty())
        return;
    RememberFolder(path);
    PrintRecord(path, installer);
}

bool CProfileActions::SaveProfile(const QString& path, bool withSerial, bool withKeys)
{
    CTesmarkDevice& device = window_.Device();
    if (!device.settingsLoaded) {
        Warn(QStringLiteral("Профиль не сохранён: ") + NotReadText());
        return false;
    }
    // The window's controls are laid over a copy of the image, so saving leaves the image itself
    // unchanged; a false TakeControls ends the save.
    T_SETTINGS shown = device.image.settings;
    if (!device.TakeControls(shown))
        return false;
    QString failure;
    // A failed SMS read does not stop the save on its own: the user decides, with No as the
    // default.
    const std::optional<T_SMSTEXTS> texts = ReadSmsTexts(&failure);
    if (!texts) {
        QMessageBox question(QMessageBox::Question, QString::fromUtf16(Settings::kToolProgram),
                             QStringLiteral("Тексты SMS не прочитаны из устройства: %1.\n"
                                            "Сохранить профиль без текстов SMS?")
                                 .arg(failure),
                             QMessageBox::Yes | QMessageBox::No, &window_);
        question.setDefaultButton(QMessageBox::No);
        if (question.exec() != QMessageBox::Yes)
            return false;
    }
    // texts is empty here when the user chose to save without them.
    const CProfile profile = CProfile::Of(shown, texts, withSerial, withKeys, QDateTime::currentDateTime(),
                                          QStringLiteral(TESMARK_VERSION));
    // What could not be read back is not worth keeping: an unfinished phone
    // number, say.
    QString error;
    if (!CProfile::FromJson(profile.ToJson(), &error) || !profile.Save(path, &error)) {
        Warn(QStringLiteral("Профиль не сохранён.\n") + error);
        return false;
    }
    return true;
}

std::optional<CProfile> CProfileActions::ReadProfile(const QString& path)
{
    QString error;
    std::optional<CProfile> profile = CProfile::Load(path, &error);
    if (!profile)
        Warn(QStringLiteral("Профиль «%1» не прочитан, в окне ничего не изменено.\n%2")
                 .arg(QFileInfo(path).fileName(), error));
    return profile;
}

bool CProfileActions::LoadProfile(const CProfile& profile, bool withSerial, bool withKeys)
{
    CTesmarkDevice& device = window_.Device();
    // Settings read later would cover the profile without a word.
    if (!device.settingsLoaded) {
        Warn(QStringLiteral("Профиль не загружен: ") + NotReadText());
        return false;
    }
    T_SETTINGS shown = device.image.settings;
    // The profile is applied to a copy of the image's settings; only the serial prefix, serial
    // number and keys are copied back into the image, and the copy as a whole goes to the controls
    // through ShowSettings.
    profile.ApplyTo(shown, withSerial, withKeys);
    // The serial number and the keys have no control of their own: like a
    // remembered key, they wait in the register image for "Запись".
    std::memcpy(device.image.settings.serialPrefix, shown.serialPrefix, sizeof shown.serialPrefix);
    std::memcpy(device.image.settings.serialNumber, shown.serialNumber, sizeof shown.serialNumber);
    std::memcpy(device.image.settings.keys, shown.keys, sizeof shown.keys);
    device.ShowSettings(shown);
    // Assigned even when the profile has no texts, so texts pending from an earlier load are
    // dropped.
    pendingSmsTexts_ = profile.smsTexts;
    pendingSmsSerial_ = device.HeldSerial();
    // Marks from an earlier comparison no longer describe what the window shows, so they are
    // cleared.
    marks_->Clear();
    window_.EditsChanged();
    return true;
}

bool CProfileActions::CompareWithFile(const QString& path)
{
    const std::optional<CProfile> profile = ReadProfile(path);
    // The file is read first, so a bad profile is reported even with no device connected.
    if (!profile || !Connected(QStringLiteral("Сравнение невозможно: устройство не подключено.")))
        return false;
    T_SETTINGS controller;
    std::optional<T_SMSTEXTS> texts;
    QString note;
    {
        // The pause covers only the reads and ends with this block, so the poll runs again while
        // the comparison dialog is open.
        CPollPause pause(window_);
        CLocalModbus& master = window_.Device().master;
        // The controller's own settings are compared, not the window's or the register image's.
        const std::uint16_t code = ReadControllerSettings(master, controller);
        if (code != MB_OK) {
            Warn(QStringLiteral("Сравнение невозможно: настройки устройства не прочитаны (%1).").arg(master.ErrorMessage(code)));
            return false;
        }
        QString failure;
        if (profile->smsTexts) {
            // ReadSmsTexts makes its own pause inside this one.
            texts = ReadSmsTexts(&failure);
            if (!texts)
                note = QStringLiteral("Тексты SMS не сравнивались: %1.").arg(failure);
        } else {
            note = QStringLiteral("В профиле нет текстов SMS, они не сравнивались.");
        }
    }
    // The note gets one line per thing left out: missing SMS texts and missing keys give two
    // lines.
    if (!profile->hasSerial || !profile->hasKeys) {
        const QString what = !profile->hasSerial && !profile->hasKeys ? QStringLiteral("Серийного номера и ключей")
                             : !profile->hasSerial                  ? QStringLiteral("Серийного номера")
                                                                    : QStringLiteral("Ключей");
        note += (note.isEmpty() ? QString() : QStringLiteral("\n")) +
                QStringLiteral("%1 в профиле нет, они не сравнивались.").arg(what);
    }
    const std::vector<T_PROFILEDIFF> diffs = ::CompareWithProfile(controller, texts, *profile);
    std::vector<int> controls;
    // Each difference gives the control it belongs to, and marks_ marks all of them in the window.
    for (const T_PROFILEDIFF& d : diffs)
        controls.push_back(d.control);
    marks_->Mark(controls);
    const QString heading = QStringLiteral("Устройство %1 и профиль «%2» (сохранён %3, Tesmark %4).")
                                .arg(SerialWords(controller), QFileInfo(path).fileName(),
                                     profile->date.toLocalTime().toString(QStringLiteral("dd.MM.yyyy HH:mm")),
                                     profile->toolVersion);
    CProfileCompareDlg dialog(heading, diffs, note, &window_);
    dialog.exec();
    return true;
}

bool CProfileActions::PrintRecord(const QString& path, const QString& installer)
{
    if (!Connected(QStringLiteral("Акт не составлен: устройство не подключено.")))
        return false;
    CCommissioningRecord record;
    {
        CPollPause pause(window_);
        CLocalModbus& master = window_.Device().master;
        const std::uint16_t code = ReadControllerSettings(master, record.settings);
        if (code != MB_OK) {
            Warn(QStringLiteral("Акт не составлен: настройки устройства не прочитаны (%1).").arg(master.ErrorMessage(code)));
            return false;
        }
        // An SMS read failure does not stop the record: the texts stay empty and the reason goes
        // into record.smsFailure.
        record.smsTexts = ReadSmsTexts(&record.smsFailure);
    }
    record.installer = installer;
    record.printed = QDateTime::currentDateTime();
    record.toolVersion = QStringLiteral(TESMARK_VERSION);
    QString error;
    if (!record.Print(path, &error)) {
        Warn(QStringLiteral("Акт не сохранён.\n") + error);
        return false;
    }
    return true;
}

std::optional<T_SMSTEXTS> CProfileActions::ReadSmsTexts(QString* failure)
{
    CTesmarkDevice& device = window_.Device();
    // failure must point to a string; it is written only when no texts are returned.
    if (!device.portReady) {
        *failure = QStringLiteral("устройство не подключено");
        return std::nullopt;
    }
    CPollPause pause(window_);
    CLocalModbus& master = device.master;
    CSmsPatience patience(master);
    T_SMSTEXTS texts;
    const std::uint16_t code = ReadControllerSmsTexts(master, texts);
    if (code != MB_OK) {
        *failure = master.ErrorMessage(code);
        return std::nullopt;
    }
    return texts;
}

bool CProfileActions::Connected(const QString& refusal)
{
    if (window_.Device().portReady)
        return true;
    Warn(refusal);
    return false;
}

QString CProfileActions::Folder() const
{
    // Until a file has been chosen, the home folder is used.
    return Store().GetString(SettingSection(), QString::fromUtf16(kProfileFolder), QDir::homePath());
}

void CProfileActions::RememberFolder(const QString& path)
{
    // Stores the folder of the chosen file, not the file, so each file dialog opens where the last
    // one ended.
    Store().WriteString(SettingSection(), QString::fromUtf16(kProfileFolder), QFileInfo(path).absolutePath());
}

void CProfileActions::Warn(const QString& text)
{
    QMessageBox::warning(&window_, QString::fromUtf16(Settings::kToolProgram), text);
}
