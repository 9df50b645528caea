/*
 * Reads and writes per-program settings under section/value keys, and every call opens a fresh
 * QSettings for the program. UseFile, called at start-up, can point a program at an INI file;
 * otherwise the platform's native user store under Settings::kOrganisation is used. Readers fall
 * back to the caller's default when a key is absent or, for numbers, does not parse.
 */
#include "common/settings_store.h"

#include <QHash>
#include <QSettings>

namespace {

QString Key(const QString& section, const QString& value)
{
    // Joins section and name as "section/name", the form QSettings uses for a key inside a group.
    return section + QLatin1Char('/') + value;
}

// The programs whose settings live in a file named on the command line. Set
// once at start-up, before any thread reads settings.
QHash<QString, QString>& ChosenFiles()
{
    // A function-local static is built on first use, so it exists before any caller whatever the
    // order of static initialization.
    static QHash<QString, QString> files;
    return files;
}

QSettings Open(const QString& program)
{
    // A program without a registered path gets the native store. The QSettings returned writes
    // pending changes when it is destroyed, which is how WriteInt and WriteString save.
    const QString file = ChosenFiles().value(program);
    if (!file.isEmpty())
        return QSettings(file, QSettings::IniFormat);
    return QSettings(QSettings::NativeFormat, QSettings::UserScope,
                     QString::fromUtf16(Settings::kOrganisation), program);
}

} // namespace

CSettingsStore::CSettingsStore(QString program) : program_(std::move(program)) {}

void CSettingsStore::UseFile(const QString& program, const QString& path)
{
    // An empty path removes the program's entry, which sends it back to the native store.
    if (path.isEmpty())
        ChosenFiles().remove(program);
    else
        ChosenFiles().insert(program, path);
}

QString CSettingsStore::FileName(const QString& program) { return Open(program).fileName(); }

int CSettingsStore::GetInt(const QString& section, const QString& value, int defaultValue) const
{
    const QVariant data = Open(program_).value(Key(section, value));
    if (!data.isValid())
        return defaultValue;
    bool ok = false;
    // The stored text is trimmed before parsing, so " 42 " reads as 42, while "42x" or an empty
    // value gives the default.
    const int result = data.toString().trimmed().toInt(&ok);
    return ok ? result : defaultValue;
}

std::uint32_t CSettingsStore::GetUInt(const QString& section, const QString& value,
                                     std::uint32_t defaultValue) const
{
    const QVariant data = Open(program_).value(Key(section, value));
    if (!data.isValid())
        return defaultValue;
    bool ok = false;
    // As in GetInt; toUInt rejects a negative text such as "-1", which then gives the default.
    const std::uint32_t result = data.toString().trimmed().toUInt(&ok);
    return ok ? result : defaultValue;
}

QString CSettingsStore::GetString(const QString& section, const QString& value,
                                  const QString& defaultValue) const
{
    const QVariant data = Open(program_).value(Key(section, value));
    return data.isValid() ? data.toString() : defaultValue;
}

void CSettingsStore::WriteInt(const QString& section, const QString& value, int data)
{
    auto settings = Open(program_);
    settings.setValue(Key(section, value), data);
}

void CSettingsStore::WriteString(const QString& section, const QString& value, const QString& data)
{
    auto settings = Open(program_);
    settings.setValue(Key(section, value), data);
}
