/*
 * Builds a settings form that chooses SQLite on this computer or a station's PostgreSQL, fills it
 * with Show, reads it back with Values, and checks a connection through a CDatabaseProbe without
 * blocking the window. Show sets every widget and then calls DriverChanged, which enables the
 * connection fields only for PostgreSQL and clears any earlier answer. Check hands the typed
 * values and sqliteFile_ to the probe. The probe's finished signal comes back into Checked, which
 * re-enables the button, colours the answer and passes it on through the checked signal. The
 * constructor ends with Show of default settings, so the form starts consistent.
 */
#include "server/ui/database_page.h"

#include "server/service/database_check.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <algorithm>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QVBoxLayout>

namespace {

// Upper end of the port spin box's range, which starts at 1, so a port of zero can never be shown
// or returned.
constexpr int kMaxPort = 65535;
// Room for the longest answer of "Проверить", in lines.
constexpr int kResultLines = 5;
// A line edit keeps this many pixels clear on each side of its text.
constexpr int kFieldTextMargin = 2;

} // namespace

// probe_ is parented to the page, so it is deleted with the page.
CDatabasePage::CDatabasePage(QWidget* parent) : QWidget(parent), probe_(new CDatabaseProbe(this))
{
    setObjectName(QStringLiteral("databasePage"));
    driverBox_ = new QComboBox(this);
    driverBox_->setObjectName(QStringLiteral("driverBox"));
    // Each item's data is the driver key from T_DATABASE_SETTINGS; Show finds an item by this key
    // and Values returns it, while the visible text is only a label.
    driverBox_->addItem(QStringLiteral("SQLite на этом компьютере"), QString::fromUtf16(T_DATABASE_SETTINGS::kSqlite));
    driverBox_->addItem(QStringLiteral("PostgreSQL станции"), QString::fromUtf16(T_DATABASE_SETTINGS::kPostgres));
    hostEdit_ = new QLineEdit(this);
    hostEdit_->setObjectName(QStringLiteral("hostEdit"));
    hostEdit_->setPlaceholderText(QStringLiteral("имя узла или папка сокета"));
    portEdit_ = new QSpinBox(this);
    portEdit_->setObjectName(QStringLiteral("databasePortEdit"));
    portEdit_->setRange(1, kMaxPort);
    nameEdit_ = new QLineEdit(this);
    nameEdit_->setObjectName(QStringLiteral("nameEdit"));
    userEdit_ = new QLineEdit(this);
    userEdit_->setObjectName(QStringLiteral("userEdit"));
    userEdit_->setPlaceholderText(QStringLiteral("пользователь системы"));
    passwordEdit_ = new QLineEdit(this);
    passwordEdit_->setObjectName(QStringLiteral("passwordEdit"));
    passwordEdit_->setEchoMode(QLineEdit::Password);
    passwordEdit_->setPlaceholderText(QStringLiteral("из ~/.pgpass или вход по сокету"));

    // Each field holds its hint whole, in whatever font the desktop has.
    for (QLineEdit* edit : {hostEdit_, userEdit_, passwordEdit_}) {
        // The minimum width is the hint's advance plus the frame and kFieldTextMargin on both
        // sides, the line edit's text margins and one more kFieldTextMargin; a 180 px hint with a
        // 1 px frame and no text margins gives 180 + 2·(1+2) + 0 + 2 = 188 px.
        QStyleOptionFrame option;
        option.initFrom(edit);
        const int frame = edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit);
        const QMargins text = edit->textMargins();
        edit->setMinimumWidth(edit->fontMetrics().horizontalAdvance(edit->placeholderText()) + 2 * (frame + kFieldTextMargin)
                              + text.left() + text.right() + kFieldTextMargin);
    }

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("База:"), driverBox_);
    form->addRow(QStringLiteral("Сервер:"), hostEdit_);
    form->addRow(QStringLiteral("Порт:"), portEdit_);
    form->addRow(QStringLiteral("Имя базы:"), nameEdit_);
    form->addRow(QStringLiteral("Пользователь:"), userEdit_);
    form->addRow(QStringLiteral("Пароль:"), passwordEdit_);

    checkButton_ = new QPushButton(QStringLiteral("Проверить"), this);
    checkButton_->setObjectName(QStringLiteral("checkButton"));
    connect(checkButton_, &QPushButton::clicked, this, &CDatabasePage::Check);
    auto* buttonRow = new QHBoxLayout;
    buttonRow->addWidget(checkButton_);
    buttonRow->addStretch(1);

    resultLabel_ = new QLabel(this);
    resultLabel_->setObjectName(QStringLiteral("checkResult"));
    resultLabel_->setWordWrap(true);
    resultLabel_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    resultLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Uses the page's line spacing, so with 16 px lines the label keeps 80 px and does not jump
    // when a long answer wraps.
    resultLabel_->setMinimumHeight(fontMetrics().lineSpacing() * kResultLines);
    auto* note = new QLabel(QStringLiteral("Изменения вступают в силу при следующем запуске сервера."), this);
    note->setObjectName(QStringLiteral("databaseNote"));
    note->setWordWrap(true);

    auto* column = new QVBoxLayout(this);
    column->addLayout(form);
    column->addLayout(buttonRow);
    // The stretch factor gives the result label any height the page gains.
    column->addWidget(resultLabel_, 1);
    column->addWidget(note);

    // Connected before the closing Show, so a change of driver made by Show also runs
    // DriverChanged through this signal.
    connect(driverBox_, &QComboBox::currentIndexChanged, this, &CDatabasePage::DriverChanged);
    connect(probe_, &CDatabaseProbe::finished, this, &CDatabasePage::Checked);
    // With default settings, an empty or unknown driver falls back to the first item, SQLite.
    Show(T_DATABASE_SETTINGS{});
}

CDatabasePage::~CDatabasePage() = default;

void CDatabasePage::Show(const T_DATABASE_SETTINGS& settings)
{
    // findData returns -1 for a driver not in the box; std::max turns that into index 0, SQLite.
    driverBox_->setCurrentIndex(std::max(0, driverBox_->findData(settings.driver)));
    hostEdit_->setText(settings.host);
    portEdit_->setValue(settings.port);
    nameEdit_->setText(settings.name);
    userEdit_->setText(settings.user);
    passwordEdit_->setText(settings.password);
    // Called directly because setCurrentIndex emits nothing when the index does not change, and
    // the fields and result must still be brought in line.
    DriverChanged();
}

T_DATABASE_SETTINGS CDatabasePage::Values() const
{
    T_DATABASE_SETTINGS settings;
    settings.driver = driverBox_->currentData().toString();
    settings.host = hostEdit_->text().trimmed();
    settings.port = portEdit_->value();
    settings.name = nameEdit_->text().trimmed();
    settings.user = userEdit_->text().trimmed();
    // The password alone is not trimmed, so leading or trailing spaces in it are kept.
    settings.password = passwordEdit_->text();
    return settings;
}

void CDatabasePage::DriverChanged()
{
    const bool postgres = Values().IsPostgres();
    for (QWidget* field : {static_cast<QWidget*>(hostEdit_), static_cast<QWidget*>(portEdit_),
                           static_cast<QWidget*>(nameEdit_), static_cast<QWidget*>(userEdit_),
                           static_cast<QWidget*>(passwordEdit_)})
        field->setEnabled(postgres);
    // A check's answer belongs to the driver it was run for, so it is cleared whenever the driver
    // changes or Show runs.
    resultLabel_->clear();
}

bool CDatabasePage::IsChecking() const { return probe_->IsRunning(); }

void CDatabasePage::Check()
{
    // When the probe does not start, nothing on screen changes and the button stays enabled.
    if (!probe_->Start(Values(), sqliteFile_))
        return;
    // The button stays disabled until Checked re-enables it, so only one check runs at a time from
    // this page.
    checkButton_->setEnabled(false);
    // The empty style sheet drops the green or red left by the previous answer.
    resultLabel_->setStyleSheet(QString());
    resultLabel_->setText(QStringLiteral("Проверка соединения..."));
}

void CDatabasePage::Checked(const T_DATABASE_CHECK& result)
{
    checkButton_->setEnabled(true);
    // Green for a connection that worked, red otherwise.
    resultLabel_->setStyleSheet(result.ok ? QStringLiteral("color: #1a6b1a;") : QStringLiteral("color: #b00000;"));
    resultLabel_->setText(result.text);
    emit checked(result.ok, result.text);
}
