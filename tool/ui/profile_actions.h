#pragma once

#include "tool/device/profile.h"

#include <QObject>
#include <QRect>

#include <optional>

class CControlMarks;
class CTesmarkDlg;
class QPushButton;

// The main window's profiles: saving what the window shows to a file,
// loading a file into the window (nothing is written before "Запись"),
// comparing the controller with a file, and the commissioning record as
// PDF. All of it sits behind one menu button of the window.
class CProfileActions : public QObject
{
    Q_OBJECT

public:
    explicit CProfileActions(CTesmarkDlg& window);

    // The button "Профиль" with its menu, at a template rectangle of the window.
    QPushButton* CreateButton(const QRect& units);

    // The menu's entries: each asks for its file, then does its work.
    void OnSave();
    void OnLoad();
    void OnCompare();
    void OnRecord();

    // The work itself, for a file already chosen. Each tells the installer
    // what went wrong and returns false then.
    bool SaveProfile(const QString& path, bool withSerial, bool withKeys);
    std::optional<CProfile> ReadProfile(const QString& path);
    bool LoadProfile(const CProfile& profile, bool withSerial, bool withKeys);
    bool CompareWithFile(const QString& path);
    bool PrintRecord(const QString& path, const QString& installer);

    // The SMS texts of the last profile loaded, offered by the SMS editor
    // of the controller they were loaded for until it has written them.
    const std::optional<T_SMSTEXTS>& PendingSmsTexts() const { return pendingSmsTexts_; }
    const QString& PendingSmsSerial() const { return pendingSmsSerial_; }
    const T_SMSTEXTS* PendingSmsTextsFor(const QString& serial) const;
    void SmsTextsWritten() { pendingSmsTexts_.reset(); }
    // The name the save dialog proposes: the serial number and the date.
    QString ProposedName() const;
    // A profile's file name ends in ".json", so that the load dialog lists it.
    static QString WithSuffix(const QString& path);
    // The frames around the controls that differ from the last profile compared.
    CControlMarks* Marks() const { return marks_; }

private:
    // The controller's SMS texts, read with the SMS editor's patience; why
    // they could not be read otherwise.
    std::optional<T_SMSTEXTS> ReadSmsTexts(QString* failure);
    bool Connected(const QString& refusal);
    QString Folder() const;
    void RememberFolder(const QString& path);
    void Warn(const QString& text);

    CTesmarkDlg& window_;
    CControlMarks* marks_ = nullptr;
    std::optional<T_SMSTEXTS> pendingSmsTexts_;
    QString pendingSmsSerial_;
};
