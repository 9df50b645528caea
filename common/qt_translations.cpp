#include "common/qt_translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace {

// Qt's Russian catalogue leaves the button "OK" in Latin letters; the
// programs show it in Russian ones, as every other word they show.
class CRussianOk final : public QTranslator
{
public:
    using QTranslator::QTranslator;

    QString translate(const char* context, const char* sourceText, const char* disambiguation,
        int n) const override
    {
        Q_UNUSED(context);
        Q_UNUSED(disambiguation);
        Q_UNUSED(n);
        if (sourceText != nullptr && (qstrcmp(sourceText, "OK") == 0 || qstrcmp(sourceText, "&OK") == 0))
            return QStringLiteral("ОК");
        return {};
    }

    bool isEmpty() const override { return false; }
};

} // namespace

bool LoadQtTranslations(QCoreApplication& app)
{
    // "qt_ru" gathers the catalogues of every Qt module (qtbase, qtmultimedia,
    // ...); the translators live as long as the application.
    auto* translator = new QTranslator(&app);
    const QLocale russian(QLocale::Russian, QLocale::Russia);
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    const bool found = translator->load(russian, QStringLiteral("qt"), QStringLiteral("_"), folder);
    if (found)
        QCoreApplication::installTranslator(translator);
    else
        delete translator;
    // Installed last, so asked first.
    QCoreApplication::installTranslator(new CRussianOk(&app));
    return found;
}
