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
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

const QString kNumberMessage = QStringLiteral("Введите положительное целое число.");
const QString kPortRangeMessage = QStringLiteral("Номер порта должен быть от 1 до 65535.");
constexpr qulonglong kMaxPort = 65535;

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

    auto* portLabel = new QLabel(QStringLiteral("IP порт"), general);
    portLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    PlaceControl(portLabel, -1, 44, 10, 46, 12);
    portEdit_ = new QLineEdit(general);
    portEdit_->setObjectName(QStringLiteral("portEdit"));
    // Digits only, at most the ten of an unsigned 32-bit number.
    portEdit_->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,10}")), portEdit_));
    PlaceControl(portEdit_, 1007, 94, 7, 47, 14);

    auto* folderLabel = new QLabel(QStringLiteral("Каталог базы данных:"), general);
    PlaceControl(folderLabel, -1, 7, 27, 134, 12);
    auto* folderBox = new QWidget(general);
    PlaceControl(folderBox, 1014, 7, 42, 134, 14);
    folderEdit_ = new QLineEdit(folderBox);
    folderEdit_->setObjectName(QStringLiteral("folderEdit"));
    folderEdit_->setProperty("controlId", 1014);
    auto* browse = new QToolButton(folderBox);
    browse->setObjectName(QStringLiteral("browseButton"));
    browse->setText(QStringLiteral("..."));
    connect(browse, &QToolButton::clicked, this, &CSetupDlg::BrowseFolder);
    auto* row = new QHBoxLayout(folderBox);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(folderEdit_, 1);
    row->addWidget(browse);

    // The alarm settings take the place of the buttons, which move below.
    alarmBox_ = new CAlarmSettingsBox(general);
    const QRect alarmArea = DialogRect(this, 7, 60, 206, 144);
    alarmBox_->setGeometry(alarmArea);
    alarmBox_->Show(LoadAlarmSettings());
    general->setMinimumSize(DialogRect(this, 0, 0, 220, 210).size());

    auto* ok = new QPushButton(QStringLiteral("ОК"), this);
    ok->setObjectName(QStringLiteral("okButton"));
    ok->setDefault(true);
    ok->setProperty("controlId", 1);
    ok->setMinimumSize(DialogRect(this, 0, 0, 50, 14).size());
    connect(ok, &QPushButton::clicked, this, &CSetupDlg::accept);
    auto* cancel = new QPushButton(QStringLiteral("Отмена"), this);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    cancel->setProperty("controlId", 2);
    cancel->setMinimumSize(ok->minimumSize());
    connect(cancel, &QPushButton::clicked, this, &CSetupDlg::reject);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(ok);
    buttons->addStretch(1);
    buttons->addWidget(cancel);
    auto* column = new QVBoxLayout(this);
    column->addWidget(tabs_);
    column->addLayout(buttons);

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
    setFixedSize(sizeHint());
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
