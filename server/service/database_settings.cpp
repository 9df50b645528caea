/*
 * Loads and saves the [Database] group of the server's settings store, one key per field of
 * T_DATABASE_SETTINGS. Loading starts from the struct's defaults and passes each one as the
 * fallback of its key, so a missing key keeps its default. Saving writes every field back except
 * ReceiverName.
 */
#include "server/service/database_settings.h"

#include "common/settings_store.h"

namespace {

constexpr char16_t kSection[] = u"Database";
constexpr char16_t kDriver[] = u"Driver";
constexpr char16_t kHost[] = u"Host";
constexpr char16_t kPort[] = u"Port";
constexpr char16_t kName[] = u"Name";
constexpr char16_t kUser[] = u"User";
constexpr char16_t kPassword[] = u"Password";
constexpr char16_t kReceiverName[] = u"ReceiverName";
constexpr int kMaxPort = 65535;

QString Text(const char16_t* text) { return QString::fromUtf16(text); }

CSettingsStore Store() { return CSettingsStore(QString::fromUtf16(Settings::kServerProgram)); }

} // namespace

T_DATABASE_SETTINGS LoadDatabaseSettings()
{
    const CSettingsStore store = Store();
    const QString section = Text(kSection);
    T_DATABASE_SETTINGS settings;
    // The driver is trimmed and upper-cased before the test, so " qpsql " selects PostgreSQL. Any
    // other value, even another Qt driver name such as QMYSQL, leaves the SQLite default.
    const QString driver = store.GetString(section, Text(kDriver), settings.driver).trimmed().toUpper();
    if (driver == Text(T_DATABASE_SETTINGS::kPostgres))
        settings.driver = driver;
    settings.host = store.GetString(section, Text(kHost), settings.host).trimmed();
    const int port = store.GetInt(section, Text(kPort), settings.port);
    // A stored 0 or 70000 is dropped and the port stays 5432.
    if (port >= 1 && port <= kMaxPort)
        settings.port = port;
    settings.name = store.GetString(section, Text(kName), settings.name).trimmed();
    settings.user = store.GetString(section, Text(kUser), settings.user).trimmed();
    // The password alone is not trimmed, so spaces at its ends are kept.
    settings.password = store.GetString(section, Text(kPassword), settings.password);
    settings.receiverName = store.GetString(section, Text(kReceiverName), settings.receiverName).trimmed();
    return settings;
}

void SaveDatabaseSettings(const T_DATABASE_SETTINGS& settings)
{
    CSettingsStore store = Store();
    const QString section = Text(kSection);
    store.WriteString(section, Text(kDriver), settings.driver);
    store.WriteString(section, Text(kHost), settings.host);
    store.WriteInt(section, Text(kPort), settings.port);
    store.WriteString(section, Text(kName), settings.name);
    store.WriteString(section, Text(kUser), settings.user);
    store.WriteString(section, Text(kPassword), settings.password);
    // ReceiverName is the administrator's, set in the file: "Установки" has
    // no field for it and leaves it as it is.
}
