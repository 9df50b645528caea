/*
 * Tests CSettingsStore, which reads and writes integers and strings by section and key under a
 * program name, with the caller's default returned when a key is absent or its integer can't be
 * parsed. Values go to a per-user file under the home folder that a plain QSettings for
 * organisation "Ostrel" and the same program name also opens. UseFile points one program's store
 * at a chosen INI file until it is called again with an empty path, and FileName reports which
 * file is in use.
 */
#include "common/settings_store.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <gtest/gtest.h>

TEST(SettingsStore, DefaultsWhenNothingIsStored)
{
    const CSettingsStore store(QStringLiteral("StoreTestEmpty"));
    EXPECT_EQ(store.GetInt(QStringLiteral("IP setting"), QStringLiteral("IP port"), 49275), 49275);
    EXPECT_EQ(store.GetString(QStringLiteral("Setting"), QStringLiteral("Base folder"), QString()), QString());
}

TEST(SettingsStore, WrittenValuesAreReadBackUnderTheOrganisationAndProgram)
{
    CSettingsStore store(QStringLiteral("StoreTestRoundTrip"));
    store.WriteInt(QStringLiteral("RS232"), QStringLiteral("RS232 baudrate"), 9600);
    store.WriteString(QStringLiteral("RS232"), QStringLiteral("RS232 port"), QStringLiteral("COM3"));
    // A non-ASCII path checks that text keeps its characters through the file.
    store.WriteString(QStringLiteral("Setting"), QStringLiteral("Base folder"), QStringLiteral("/data/база"));

    // A separate instance reads the values back, so they are not held only in the object that
    // wrote them.
    const CSettingsStore again(QStringLiteral("StoreTestRoundTrip"));
    EXPECT_EQ(again.GetInt(QStringLiteral("RS232"), QStringLiteral("RS232 baudrate"), 0), 9600);
    EXPECT_EQ(again.GetString(QStringLiteral("RS232"), QStringLiteral("RS232 port"), QString()), QStringLiteral("COM3"));
    EXPECT_EQ(again.GetString(QStringLiteral("Setting"), QStringLiteral("Base folder"), QString()),
              QStringLiteral("/data/база"));

    const QSettings raw(QStringLiteral("Ostrel"), QStringLiteral("StoreTestRoundTrip"));
    EXPECT_TRUE(QFile::exists(raw.fileName()));
    EXPECT_TRUE(raw.fileName().startsWith(QDir::homePath()));
}

TEST(SettingsStore, UnreadableIntegerFallsBackToDefault)
{
    CSettingsStore store(QStringLiteral("StoreTestBadInt"));
    // "12ab" is stored as text; GetInt returns the default, not a partial 12.
    store.WriteString(QStringLiteral("IP setting"), QStringLiteral("IP port"), QStringLiteral("12ab"));
    EXPECT_EQ(store.GetInt(QStringLiteral("IP setting"), QStringLiteral("IP port"), 49275), 49275);
}

TEST(SettingsStore, AChosenFileTakesThePlaceOfThePerUserOne)
{
    const QString program = QStringLiteral("StoreTestChosenFile");
    // A per-user value written first gives the reset at the end something different from the
    // chosen file's value to return.
    CSettingsStore(program).WriteString(QStringLiteral("Setting"), QStringLiteral("Base folder"), QStringLiteral("/home/own"));
    const QString perUser = CSettingsStore::FileName(program);

    // The process id in the name keeps concurrent runs apart, and any leftover file is removed
    // first.
    const QString file = QDir::temp().filePath(QStringLiteral("store_test_chosen_%1.conf").arg(QCoreApplication::applicationPid()));
    QFile::remove(file);
    {
        QFile written(file);
        ASSERT_TRUE(written.open(QIODevice::WriteOnly));
        // Spaces in section and key names are written as %20, the escaping QSettings uses for its
        // INI format.
        written.write("[IP%20setting]\nIP%20port=50001\n[Setting]\nBase%20folder=/var/lib/ostrel-varkon\n");
    }
    CSettingsStore::UseFile(program, file);
    CSettingsStore store(program);
    EXPECT_EQ(CSettingsStore::FileName(program), file);
    EXPECT_EQ(store.GetInt(QStringLiteral("IP setting"), QStringLiteral("IP port"), 0), 50001);
    EXPECT_EQ(store.GetString(QStringLiteral("Setting"), QStringLiteral("Base folder"), QString()),
              QStringLiteral("/var/lib/ostrel-varkon"));
    store.WriteInt(QStringLiteral("IP setting"), QStringLiteral("IP port"), 50002);
    // The write lands in the chosen file, read here as "section/key" through QSettings in INI
    // format.
    EXPECT_EQ(QSettings(file, QSettings::IniFormat).value(QStringLiteral("IP setting/IP port")).toInt(), 50002);
    // Other programs keep their own files.
    EXPECT_NE(CSettingsStore::FileName(QStringLiteral("StoreTestOther")), file);

    // An empty path clears the choice for this program.
    CSettingsStore::UseFile(program, QString());
    EXPECT_EQ(CSettingsStore::FileName(program), perUser);
    // The store built while the chosen file was in use now reads the per-user value.
    EXPECT_EQ(store.GetString(QStringLiteral("Setting"), QStringLiteral("Base folder"), QString()), QStringLiteral("/home/own"));
    QFile::remove(file);
}
