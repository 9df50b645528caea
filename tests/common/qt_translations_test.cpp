#include "common/qt_translations.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QPushButton>
#include <gtest/gtest.h>

// The test program loaded Qt's Russian catalogue at start, as both programs
// do: the standard buttons speak Russian.
TEST(QtTranslations, StandardButtonsAreRussian)
{
    ASSERT_TRUE(LoadQtTranslations(*qApp)) << "qt6-translations-l10n is missing";
    QDialogButtonBox box(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Yes
        | QDialogButtonBox::No);
    EXPECT_EQ(box.button(QDialogButtonBox::Cancel)->text().remove(u'&'), QStringLiteral("Отмена"));
    EXPECT_EQ(box.button(QDialogButtonBox::Yes)->text().remove(u'&'), QStringLiteral("Да"));
    EXPECT_EQ(box.button(QDialogButtonBox::No)->text().remove(u'&'), QStringLiteral("Нет"));
    const QString ok = box.button(QDialogButtonBox::Ok)->text().remove(u'&');
    EXPECT_EQ(ok, QStringLiteral("ОК")); // Cyrillic letters
}
