#include "server/ui/setup_dlg.h"

#include "common/dialog_units.h"
#include "common/settings_store.h"
#include "server/core/base_folder_lock.h"
#include "server/model/point_base.h"
#include "server/ui/alarm_settings_box.h"
#include "server/ui/database_page.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

const QString kNumberMessage = QStringLiteral("Введите положительное целое число.");
const QString kPortRangeMessage = QStringLiteral("Номер порта должен быть от 1 до 65535.");
constexpr qulonglong kMaxPort = 65535;
// A line edit's frame and the room it keeps beside its text.
constexpr int kFieldMargin = 10;

CSettingsStore Store() { return CSettingsStore(QString::fromUtf16(Settings::kServerProgram)); }

} // namespace

CSetupDlg::CSetupDlg(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("setupDlg"));
    setWindowTitle(QStringLiteral("Установки"));
    // The port, the folder and the alarms on the first page; the database
    // on the second.
    tabs_ = new QTabWidget(this);
    tabs_->setObjectName(QStringLiteral("setupTabs"));
    auto* general = new QWidget;
    general->setObjectName(QStringLiteral("generalPage"));
    tabs_->addTab(general, QStringLiteral("Приём"));
    databasePage_ = new CDatabasePage;
    tabs_->addTab(databasePage_, QStringLiteral("База данных"));

    // Laid out from the font: every control is as high as its text needs.
    auto* portLabel = new QLabel(QStringLiteral("IP порт"), general);
    portLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    portEdit_ = new QLineEdit(general);
    portEdit_->setObjectName(QStringLiteral("portEdit"));
    portEdit_->setProperty("controlId", 1007);
    // Digits only, at most the ten of an unsigned 32-bit number.
    portEdit_->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,10}")), portEdit_));
    portEdit_->setMinimumWidth(std::max(DialogRect(this, 0, 0, 47, 14).width(),
                                        portEdit_->fontMetrics().horizontalAdvance(QStringLiteral("4294967295")) + 16));
    portLabel->setBuddy(portEdit_);

    auto* folderLabel = new QLabel(QStringLiteral("Каталог базы данных:"), general);
    auto* folderBox = new QWidget(general);
    folderBox->setProperty("controlId", 1014);
    folderEdit_ = new QLineEdit(folderBox);
    folderEdit_->setObjectName(QStringLiteral("folderEdit"));
    folderEdit_->setProperty("controlId", 1014);
    folderLabel->setBuddy(folderEdit_);
    auto* browse = new QToolButton(folderBox);
    browse->setObjectName(QStringLiteral("browseButton"));
    browse->setText(QStringLiteral("..."));
    connect(browse, &QToolButton::clicked, this, &CSetupDlg::BrowseFolder);
    auto* row = new QHBoxLayout(folderBox);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(folderEdit_, 1);
    row->addWidget(browse);

    alarmBox_ = new CAlarmSettingsBox(general);
    alarmBox_->Show(LoadAlarmSettings());
    auto* portRow = new QHBoxLayout;
    portRow->addStretch(1);
    portRow->addWidget(portLabel);
    portRow->addWidget(portEdit_);
    auto* page = new QVBoxLayout(general);
    page->addLayout(portRow);
    page->addWidget(folderLabel);
    page->addWidget(folderBox);
    page->addWidget(alarmBox_);
    page->addStretch(1);

    auto* ok = new QPushButton(QStringLiteral("ОК"), this);
    ok->setObjectName(QStringLiteral("okButton"));
    ok->setProperty("controlId", 1);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &CSetupDlg::accept);
    auto* cancel = new QPushButton(QStringLiteral("Отмена"), this);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    cancel->setProperty("controlId", 2);
    connect(cancel, &QPushButton::clicked, this, &CSetupDlg::reject);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(ok);
    buttons->addStretch(1);
    buttons->addWidget(cancel);
    auto* column = new QVBoxLayout(this);
    const int margin = DialogRect(this, 0, 0, 7, 7).width();
    column->setContentsMargins(margin, margin, margin, margin);
    column->addWidget(tabs_);
    column->addLayout(buttons);
    // Laid out from the font, and as large as the pages need.
    column->setSizeConstraint(QLayout::SetFixedSize);
    // The template's width at least.
    setMinimumWidth(DialogRect(this, 0, 0, 220, 10).width());

    const CSettingsStore store = Store();
    port = store.GetUInt(QString::fromUtf16(Settings::kIpSection),
                         QString::fromUtf16(Settings::kIpPort), Settings::kDefaultIpPort);
    folder = store.GetString(QString::fromUtf16(Settings::kSettingSection),
                             QString::fromUtf16(Settings::kBaseFolder), QString());
    portEdit_->setText(QString::number(port));
    folderEdit_->setText(folder);
    databasePage_->Show(LoadDatabaseSettings());
    // "Проверить" looks at the alarm store of the folder as typed.
    auto sqliteFile = [this] {
        const QString typed = folderEdit_->text().trimmed();
        const QString base = typed.isEmpty() ? CPointBase::DefaultBaseFolder() : typed;
        databasePage_->SetSqliteFile(QDir(base).filePath(QStringLiteral("Alarms.sqlite")));
    };
    sqliteFile();
    connect(folderEdit_, &QLineEdit::textChanged, this, sqliteFile);
    connect(folderEdit_, &QLineEdit::textChanged, this, &CSetupDlg::FitFolder);
    FitFolder();
}

void CSetupDlg::FitFolder()
{
    // As wide as the folder's path, up to nearly the screen's width: a path that
    // is read whole is checked at a glance.
    const QScreen* screen = this->screen();
    const int most = screen ? screen->availableGeometry().width() * 9 / 10 : 800;
    const int text = folderEdit_->fontMetrics().horizontalAdvance(folderEdit_->text()) + 2 * kFieldMargin;
    folderEdit_->setMinimumWidth(std::min(most, std::max(DialogRect(this, 0, 0, 120, 14).width(), text)));
}

void CSetupDlg::BrowseFolder()
{
    const QString chosen = QFileDialog::getExistingDirectory(this, QString(), folderEdit_->text());
    if (!chosen.isEmpty())
        folderEdit_->setText(QDir::toNativeSeparators(chosen));
}

void CSetupDlg::accept()
{
    bool ok = false;
    const qulonglong value = portEdit_->text().toULongLong(&ok);
    // A port the server cannot listen on is not stored: the server would
    // then receive nothing.
    if (!ok || value == 0 || value > kMaxPort) {
        QMessageBox::warning(this, windowTitle(), ok ? kPortRangeMessage : kNumberMessage);
        portEdit_->setFocus();
        return;
    }
    // A folder another server works in is not taken: the two would ruin
    // each other's journals. The one chosen is kept for this server from
    // now on, as it takes effect at the next start.
    const QString chosen = folderEdit_->text();
    QString busy;
    if (chosen != folder && !CBaseFolderLock::ReserveForNextStart(CBaseFolderLock::Resolve(chosen), &busy)) {
        QMessageBox::warning(this, windowTitle(), busy);
        folderEdit_->setFocus();
        return;
    }
    port = static_cast<std::uint32_t>(value);
    folder = chosen;
    CSettingsStore store = Store();
    store.WriteString(QString::fromUtf16(Settings::kIpSection), QString::fromUtf16(Settings::kIpPort),
                      QString::number(port));
    store.WriteString(QString::fromUtf16(Settings::kSettingSection), QString::fromUtf16(Settings::kBaseFolder),
                      folder);
    SaveAlarmSettings(alarmBox_->Values());
    SaveDatabaseSettings(databasePage_->Values());
    QDialog::accept();
}
