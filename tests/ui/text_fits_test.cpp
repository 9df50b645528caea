// Every text of every window and dialog of both programs is shown whole at
// the desktop's default font: labels, buttons, check boxes, group titles,
// fields with their contents, combo box items, column headers, and the list
// columns with the widest values their contents can take (dates, times,
// serial numbers, event texts).
//
// The windows are a table: a new window or dialog is one more line there.
#include "common/format_time.h"
#include "common/manual_clock.h"
#include "common/settings_store.h"
#include "server/link/gprs_link.h"
#include "server/lists/top_insert_model.h"
#include "server/model/event_codes.h"
#include "server/model/point_base.h"
#include "server/model/records.h"
#include "server/service/database_check.h"
#include "server/ui/alarm_panel.h"
#include "server/ui/alarm_status.h"
#include "server/ui/alert_window.h"
#include "server/ui/console_dlg.h"
#include "server/ui/desktop_alert.h"
#include "server/ui/history_dlg.h"
#include "server/ui/modem_notice.h"
#include "server/ui/modem_status_label.h"
#include "server/ui/setup_dlg.h"
#include "server/ui/signal_info_dlg.h"
#include "server/ui/station_point_dlg.h"
#include "server/ui/varkon_dlg.h"
#include "tests/server/server_fixture.h"
#include "tests/support/temp_env.h"
#include "tests/tool/modal_helpers.h"
#include "tool/device/profile.h"
#include "tool/device/profile_comparison.h"
#include "tool/device/register_image.h"
#include "tool/modbus/local_modbus.h"
#include "tool/ui/about_dlg.h"
#include "tool/ui/line_settings_dlg.h"
#include "tool/ui/new_sensor_dlg.h"
#include "tool/ui/password_dlg.h"
#include "tool/ui/profile_actions.h"
#include "tool/ui/profile_compare_dlg.h"
#include "tool/ui/profile_options_dlg.h"
#include "tool/ui/rs232_setup_dlg.h"
#include "tool/ui/sms_edit_dlg.h"
#include "tool/ui/tesmark_dlg.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QFileDialog>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QStyleOptionFrame>
#include <QStyleOptionHeader>
#include <QStyleOptionMenuItem>
#include <QStyleOptionViewItem>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTextDocument>
#include <QTextEdit>
#include <QToolButton>

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <memory>

namespace {

// A point whose serial number is written with wide digits.
constexpr std::uint32_t kWideSerial = 0xDDDDDDDD;
// 28 Dec 2026, 23:58 Moscow time: two-digit day and hour.
constexpr std::int64_t kLateEvening = 1798487880;

// ---- what the texts may be --------------------------------------------------

QStringList Digits() { return QString::fromLatin1("0123456789").split(QString(), Qt::SkipEmptyParts); }

// "%d.%m.%Y", the lists' Russian date: every digit in every place
// (proportional fonts give digits their own widths).
QStringList Dates()
{
    QStringList dates;
    for (const QString& d : Digits())
        dates << d + d + u'.' + d + d + u'.' + d + d + d + d;
    return dates;
}

QStringList Times() // "%H:%M"
{
    QStringList times;
    for (const QString& d : Digits())
        times << d + d + u':' + d + d;
    return times;
}

QStringList AlarmTimes() // "%d.%m %H:%M"
{
    QStringList times;
    for (const QString& d : Digits())
        times << d + d + u'.' + d + d + u' ' + d + d + u':' + d + d;
    return times;
}

QStringList EscalationMarks() // "SMS в %H:%M": an open alarm the duty phone was told about
{
    QStringList marks;
    for (const QString& d : Digits())
        marks << QStringLiteral("SMS в ") + d + d + u':' + d + d;
    return marks;
}

QStringList Serials() // "%.4X - %.4X", the name of a point without one
{
    QStringList serials;
    for (const QChar c : QStringLiteral("0123456789ABCDEF")) {
        const QString four(4, c);
        serials << four + QStringLiteral(" - ") + four;
    }
    return serials;
}

QStringList EventTexts(bool prefixed, bool alarmsOnly)
{
    QStringList texts;
    for (int code = 0; code < 256; ++code) {
        const auto code8 = static_cast<std::uint8_t>(code);
        if (alarmsOnly && !IsAlarm(code8))
            continue;
        const QString text = EventText(code8).text;
        if (texts.contains(text))
            continue;
        texts << text;
        if (prefixed)
            for (std::uint8_t source : {SRC_SYSTEM, SRC_GPRS, SRC_SMS})
                if (source != SRC_SYSTEM || !alarmsOnly) // alarms come from the points
                    texts << SourcePrefix(source) + text;
    }
    return texts;
}

// The widest values a column of a list can show, beyond the rows it holds.
struct T_COLUMN
{
    const char* view; // object name of the list
    int column;
    std::function<QStringList()> values;
    // The values lead each cell's text; what follows them may be cut short
    // with an ellipsis, the cell's tooltip holding it whole.
    bool elidesAfter = false;
};

// The set-up with long names: a base folder deep in the file system, and
// points named as banks name their cash machines.
bool LongNames() { return qEnvironmentVariableIntValue("OSTREL_TEXT_FITS_LONG_NAMES") != 0; }

const QString kLongPointName = QStringLiteral("Отделение № 7, ул. Константинопольская, д. 112, банкомат 2");

// ---- measuring --------------------------------------------------------------

QString Name(const QWidget* w)
{
    return QString::fromLatin1(w->metaObject()->className()) + u' '
        + (w->objectName().isEmpty() ? QStringLiteral("(id %1)").arg(w->property("controlId").toInt())
                                     : w->objectName());
}

QString Cut(const QWidget* w, const QString& text, int needed, int has)
{
    return QStringLiteral("%1: \"%2\" needs %3 px, has %4").arg(Name(w), text).arg(needed).arg(has);
}

QString Plain(QString text)
{
    text.remove(u'&');
    return text;
}

// The text of a cell drawn as the list draws it: margins and, in a column
// with pictures, the picture.
int CellWidth(const QAbstractItemView* view, const QString& text, bool withIcon, const QFont& font)
{
    QStyleOptionViewItem option;
    option.initFrom(view->viewport());
    option.font = font;
    option.fontMetrics = QFontMetrics(font);
    option.text = text;
    option.features = QStyleOptionViewItem::HasDisplay;
    option.displayAlignment = Qt::AlignLeft | Qt::AlignVCenter;
    option.decorationSize = view->iconSize();
    option.decorationPosition = QStyleOptionViewItem::Left;
    option.textElideMode = view->textElideMode();
    if (withIcon) {
        option.features |= QStyleOptionViewItem::HasDecoration;
        QPixmap picture(view->iconSize());
        picture.fill(Qt::red);
        option.icon = QIcon(picture);
    }
    return view->style()->sizeFromContents(QStyle::CT_ItemViewItem, &option, QSize(), view).width();
}

void CheckList(const QTableView* view, const std::vector<T_COLUMN>& widest, QStringList& cuts)
{
    const QAbstractItemModel* model = view->model();
    if (model == nullptr)
        return;
    const QHeaderView* header = view->horizontalHeader();
    for (int column = 0; column < model->columnCount(); ++column) {
        if (view->isColumnHidden(column))
            continue;
        const int width = view->columnWidth(column);
        // The header section.
        QStyleOptionHeader option;
        option.initFrom(header);
        option.text = model->headerData(column, Qt::Horizontal).toString();
        option.fontMetrics = QFontMetrics(header->font());
        option.section = column;
        const int needed = header->style()->sizeFromContents(QStyle::CT_HeaderSection, &option, QSize(), header).width();
        if (needed > width)
            cuts << Cut(view, option.text, needed, width) + QStringLiteral(" (header)");
        // A column whose rows may be cut after their leading values.
        const T_COLUMN* elided = nullptr;
        for (const T_COLUMN& known : widest)
            if (known.elidesAfter && view->objectName() == QLatin1StringView(known.view) && known.column == column)
                elided = &known;
        // The rows it holds.
        bool withIcon = false;
        bool bold = false;
        for (int row = 0; row < model->rowCount(); ++row) {
            const QModelIndex index = model->index(row, column);
            QString text = index.data().toString();
            if (elided != nullptr) {
                const qsizetype lead = elided->values().constFirst().size();
                const QString rest = text.mid(lead).trimmed();
                if (!rest.isEmpty()
                    && (view->textElideMode() == Qt::ElideNone || !index.data(Qt::ToolTipRole).toString().contains(rest)))
                    cuts << Cut(view, text, 0, 0) + QStringLiteral(" (row %1: cut without an ellipsis or a tooltip)").arg(row);
                text.truncate(lead);
            }
            const bool icon = index.data(Qt::DecorationRole).isValid();
            withIcon = withIcon || icon;
            // A row may have a font of its own (open alarms are bold).
            const QVariant font = index.data(Qt::FontRole);
            const QFont rowFont = font.isValid() ? font.value<QFont>().resolve(view->font()) : view->font();
            bold = bold || rowFont.bold();
            const int cell = CellWidth(view, text, icon, rowFont);
            // A point's name longer than any column can be: shortened with
            // an ellipsis, the tooltip holding it whole.
            const bool namedWhole = column == 0 && text.contains(kLongPointName)
                && view->textElideMode() != Qt::ElideNone && index.data(Qt::ToolTipRole).toString().contains(text);
            if (cell > width && !namedWhole)
                cuts << Cut(view, text, cell, width) + QStringLiteral(" (row %1)").arg(row);
        }
        // The widest values it can take.
        for (const T_COLUMN& known : widest) {
            if (view->objectName() != QLatin1StringView(known.view) || known.column != column)
                continue;
            int most = 0;
            QString text;
            for (const QString& value : known.values()) {
                QFont font = view->font();
                font.setBold(bold); // as wide as the list's rows can be drawn
                const int cell = CellWidth(view, value, withIcon || column == 0, font);
                if (cell > most) {
                    most = cell;
                    text = value;
                }
            }
            if (most > width)
                cuts << Cut(view, text, most, width) + QStringLiteral(" (widest value)");
        }
    }
}

void CheckLineEdit(const QLineEdit* edit, QStringList& cuts)
{
    // The contents rectangle as the field draws its text: frame, text
    // margins and the two pixels QLineEdit keeps on each side.
    QStyleOptionFrame option;
    option.initFrom(edit);
    option.rect = edit->rect();
    option.lineWidth = edit->hasFrame() ? edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit) : 0;
    option.midLineWidth = 0;
    option.state |= QStyle::State_Sunken;
    option.features = QStyleOptionFrame::None;
    QRect r = edit->style()->subElementRect(QStyle::SE_LineEditContents, &option, edit);
    r = r.marginsRemoved(edit->textMargins());
    constexpr int kHorizontalMargin = 2;
    const int width = r.width() - 2 * kHorizontalMargin;
    const QFontMetrics metrics(edit->font());
    QString text = edit->displayText();
    if (text.isEmpty())
        text = edit->placeholderText();
    const int needed = metrics.horizontalAdvance(text);
    if (needed > width)
        cuts << Cut(edit, text, needed, width);
    if (metrics.height() > r.height())
        cuts << Cut(edit, text, metrics.height(), r.height()) + QStringLiteral(" (height)");
}

void CheckButton(const QAbstractButton* button, QStringList& cuts)
{
    const QString text = Plain(button->text());
    if (text.isEmpty())
        return;
    const QFontMetrics metrics(button->font());
    int needed = 0;
    if (qobject_cast<const QCheckBox*>(button) || qobject_cast<const QRadioButton*>(button)) {
        needed = button->sizeHint().width(); // indicator, spacing and text
    } else {
        // What QPushButton's size hint measures, without the style's
        // smallest width for buttons.
        QStyleOptionButton option;
        option.initFrom(button);
        needed = metrics.horizontalAdvance(text);
        if (!button->icon().isNull())
            needed += button->iconSize().width() + 4;
        needed += button->style()->pixelMetric(QStyle::PM_ButtonMargin, &option, button)
            + 2 * button->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, button);
    }
    if (needed > button->width())
        cuts << Cut(button, text, needed, button->width());
    if (metrics.height() > button->height())
        cuts << Cut(button, text, metrics.height(), button->height()) + QStringLiteral(" (height)");
}

void CheckLabel(const QLabel* label, QStringList& cuts)
{
    if (label->text().isEmpty() || label->textFormat() == Qt::RichText || !label->pixmap().isNull())
        return;
    const QFontMetrics metrics(label->font());
    QRect area = label->contentsRect().marginsRemoved(
        QMargins(label->margin(), label->margin(), label->margin(), label->margin()));
    // The indent, on the side the text is aligned to; a framed label
    // without one of its own keeps half an "x" there.
    const int indent = label->indent() >= 0 ? label->indent()
                       : label->frameWidth() > 0 ? metrics.horizontalAdvance(u'x') / 2
                                                 : 0;
    if (label->alignment() & Qt::AlignLeft)
        area.setLeft(area.left() + indent);
    else if (label->alignment() & Qt::AlignRight)
        area.setRight(area.right() - indent);
    const QString text = Plain(label->text());
    if (label->wordWrap()) {
        const int height = metrics.boundingRect(QRect(0, 0, area.width(), 100000), Qt::TextWordWrap, text).height();
        if (height > area.height())
            cuts << Cut(label, text, height, area.height()) + QStringLiteral(" (height)");
        return;
    }
    const QSize needed = metrics.size(0, text);
    if (needed.width() > area.width())
        cuts << Cut(label, text, needed.width(), area.width());
    if (needed.height() > area.height())
        cuts << Cut(label, text, needed.height(), area.height()) + QStringLiteral(" (height)");
}

void CheckCombo(const QComboBox* combo, QStringList& cuts)
{
    QStyleOptionComboBox option;
    option.initFrom(combo);
    option.editable = combo->isEditable();
    option.frame = combo->hasFrame();
    const int width = combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo).width();
    const QFontMetrics metrics(combo->font());
    for (int i = 0; i < combo->count(); ++i) {
        const QString text = combo->itemText(i);
        int needed = metrics.horizontalAdvance(text);
        if (!combo->itemIcon(i).isNull())
            needed += combo->iconSize().width() + 4;
        if (needed > width)
            cuts << Cut(combo, text, needed, width);
    }
}

void CheckGroupBox(const QGroupBox* box, QStringList& cuts)
{
    if (box->title().isEmpty())
        return;
    const QFontMetrics metrics(box->font());
    // The title and the indent the style gives it on each side.
    const int needed = metrics.horizontalAdvance(Plain(box->title())) + 2 * metrics.horizontalAdvance(u' ')
        + (box->isCheckable() ? box->style()->pixelMetric(QStyle::PM_IndicatorWidth) : 0);
    if (needed > box->width())
        cuts << Cut(box, box->title(), needed, box->width());
}

void CheckTextEdit(const QAbstractScrollArea* area, const QString& text, QStringList& cuts)
{
    // A text that needs scrolling to be read is not shown whole.
    if (text.isEmpty())
        return;
    for (const QScrollBar* bar : {area->verticalScrollBar(), area->horizontalScrollBar()})
        if (bar->maximum() > bar->minimum())
            cuts << Cut(area, text.left(40), bar->maximum() - bar->minimum() + bar->pageStep(), bar->pageStep())
                    + QStringLiteral(" (scrolls)");
}

void CheckMenu(const QMenu* menu, QStringList& cuts)
{
    for (QAction* action : menu->actions()) {
        if (!action->isVisible() || action->isSeparator())
            continue;
        // The entry as the style draws it: check mark room, margins, text.
        QStyleOptionMenuItem option;
        option.initFrom(menu);
        option.text = action->text();
        option.menuItemType = QStyleOptionMenuItem::Normal;
        option.checkType = QStyleOptionMenuItem::NotCheckable;
        option.font = menu->font();
        option.fontMetrics = QFontMetrics(menu->font());
        const QString text = Plain(action->text());
        const QSize textSize(option.fontMetrics.horizontalAdvance(text), option.fontMetrics.height());
        const int needed = menu->style()->sizeFromContents(QStyle::CT_MenuItem, &option, textSize, menu).width();
        const int has = menu->actionGeometry(action).width();
        if (needed > has)
            cuts << Cut(menu, text, needed, has);
    }
}

// Every text of a window that is cut.
QStringList CutTexts(QWidget* window, const std::vector<T_COLUMN>& widest)
{
    QStringList cuts;
    QList<QWidget*> widgets = window->findChildren<QWidget*>();
    widgets.prepend(window);
    for (QWidget* w : widgets) {
        if (!w->isVisibleTo(window) || w->width() <= 0)
            continue;
        // A combo box's own line edit, a spin box's, ... are measured with their owner.
        if (auto* edit = qobject_cast<QLineEdit*>(w); edit && !qobject_cast<QComboBox*>(w->parentWidget()))
            CheckLineEdit(edit, cuts);
        else if (auto* button = qobject_cast<QAbstractButton*>(w))
            CheckButton(button, cuts);
        else if (auto* label = qobject_cast<QLabel*>(w))
            CheckLabel(label, cuts);
        else if (auto* combo = qobject_cast<QComboBox*>(w))
            CheckCombo(combo, cuts);
        else if (auto* box = qobject_cast<QGroupBox*>(w))
            CheckGroupBox(box, cuts);
        else if (auto* list = qobject_cast<QTableView*>(w))
            CheckList(list, widest, cuts);
        else if (auto* text = qobject_cast<QTextEdit*>(w))
            CheckTextEdit(text, text->toPlainText(), cuts);
        else if (auto* plain = qobject_cast<QPlainTextEdit*>(w))
            CheckTextEdit(plain, plain->toPlainText(), cuts);
        else if (auto* menu = qobject_cast<QMenu*>(w))
            CheckMenu(menu, cuts);
    }
    return cuts;
}

// ---- opening the windows ----------------------------------------------------

// Gets each window to check; a window that runs modally is checked from
// inside its own loop and closed by the caller of `check` afterwards.
using Check = std::function<void(QWidget* window, const std::vector<T_COLUMN>& widest)>;

// Checks the next modal window from inside its loop, then rejects it.
void CheckNextModal(const Check& check, const std::vector<T_COLUMN>& widest = {})
{
    QTimer::singleShot(0, qApp, [check, widest] {
        QWidget* modal = nullptr;
        ASSERT_TRUE(QTest::qWaitFor([&] { return (modal = QApplication::activeModalWidget()) != nullptr; }, 5000));
        check(modal, widest);
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject();
        else
            modal->close();
    });
}

template <typename W>
void ShowAndCheck(W& window, const Check& check, const std::vector<T_COLUMN>& widest = {})
{
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    check(&window, widest);
}

CSettingsStore ServerStore() { return CSettingsStore(QString::fromUtf16(Settings::kServerProgram)); }

void PrepareServerSettings()
{
    CSettingsStore store = ServerStore();
    store.WriteString(QString::fromUtf16(Settings::kIpSection), QString::fromUtf16(Settings::kIpPort),
                      QStringLiteral("0"));
    store.WriteString(QString::fromUtf16(Settings::kIpSection), QStringLiteral("IP service"),
                      QStringLiteral("http://127.0.0.1:1/ip"));
    QString folder = MakeTempFolder();
    if (LongNames()) {
        folder += QStringLiteral("/Данные сервера мониторинга банкоматов/Журналы и база точек филиала № 7");
        QDir().mkpath(folder);
    }
    store.WriteString(QString::fromUtf16(Settings::kSettingSection), QString::fromUtf16(Settings::kBaseFolder),
                      folder);
    MapModemPorts({});
}

void PrepareToolSettings()
{
    CSettingsStore(QString::fromUtf16(Settings::kToolProgram))
        .WriteString(QString::fromUtf16(Settings::kRs232Section), QString::fromUtf16(Settings::kRs232Port),
                     QStringLiteral("/nonexistent/ttyTextFits"));
}

const std::vector<T_COLUMN>& ServerColumns()
{
    static const std::vector<T_COLUMN> columns = {
        {"pointList", 0, Serials},
        {"pointList", 1, [] { return EventTexts(false, false); }},
        {"alarmList", 0, Serials},
        {"alarmList", 1, [] { return EventTexts(false, true); }},
        {"alarmList", 2, AlarmTimes},
        // Who acknowledged an alarm follows the time; a long name may be
        // cut, the cell's tooltip has it whole.
        {"alarmList", 3, AlarmTimes, true},
        {"alarmList", 3, EscalationMarks},
        {"eventList", 0, Serials},
        {"eventList", 1, [] { return EventTexts(true, false); }},
        {"eventList", 2, Dates},
        {"eventList", 3, Times},
    };
    return columns;
}

// A report frame of the point, with every sensor tripped and a key.
T_PKTINFO BusyReport()
{
    T_PKTINFO info;
    const auto frame = MakeFrame(kWideSerial, 0x03FF, 0xDD);
    std::copy(frame.begin(), frame.end(), info.report.begin());
    info.received = kLateEvening;
    info.source = SRC_GPRS;
    return info;
}

// An operator's name as the settings hold it: surname and initials.
const QString kOperator = QStringLiteral("Константинопольская А. В.");

// A modem on a two-digit port, lost for hours for the longest reason, or
// working with every text its state can have.
T_MODEMSTATUS ModemStatus(T_MODEMSTATUS::State state, bool healthy = false)
{
    T_MODEMSTATUS status;
    status.state = state;
    if (healthy) {
        status.port = QStringLiteral("COM16");
        status.health.rssi = 31;
        status.health.registration = 5;
        status.health.sim = CGsmModem::T_HEALTH::SimReady;
        return status;
    }
    status.port = QStringLiteral("COM16");
    status.health.rssi = 0;
    status.health.registration = 3;
    status.health.sim = CGsmModem::T_HEALTH::SimPin;
    status.lostSince = kLateEvening - 23 * 3600 - 59 * 60;
    status.reason = QStringLiteral("порт модема отказал или устройство отключено");
    return status;
}

// Every event the lists can show, alarms among them, of a point named by
// its serial number.
void RecordEveryEvent(CServerCore& core)
{
    core.pointBase().AddPoint(kWideSerial);
    for (int code = 1; code < 256; ++code)
        for (std::uint8_t source : {SRC_GPRS, SRC_SMS})
            if (!EventText(static_cast<std::uint8_t>(code)).text.isEmpty())
                core.pipeline().RecordEvent(kWideSerial, source, static_cast<std::uint8_t>(code));
    if (LongNames()) {
        // A point with a long name, with an alarm and an event of its own.
        constexpr std::uint32_t kLongNamed = 0x00012345;
        core.pointBase().AddPoint(kLongNamed);
        core.pointBase().SetName(core.pointBase().FindPoint(kLongNamed), kLongPointName);
        core.pipeline().RefreshLists();
        for (std::uint8_t code : {EV_ARMED, EV_SAFE_OPEN})
            core.pipeline().RecordEvent(kLongNamed, SRC_GPRS, code);
    }
    core.points().Flush();
    core.events().Flush();
    core.alarms().Flush();
}

void OpenMainWindow(const Check& check)
{
    PrepareServerSettings();
    CManualClock clock(kLateEvening);
    CVarkonDlg window(clock);
    CServerCore& core = window.core();
    RecordEveryEvent(core);
    // Every other alarm acknowledged, so the list shows both kinds; the
    // sound muted; the status line with its longest texts.
    core.alarmBook().SetOperator(kOperator);
    std::vector<std::int64_t> acknowledged;
    for (std::size_t i = 0; i < core.alarms().OpenRows().size(); i += 2)
        acknowledged.push_back(core.alarms().OpenRows()[i].alarm.id);
    ASSERT_EQ(core.alarmBook().Acknowledge(acknowledged, QStringLiteral("наряд выехал")),
              static_cast<int>(acknowledged.size()));
    ASSERT_GT(core.alarms().OpenCount(), 0);
    core.MuteAlarmSound();
    window.alarmStatus().Refresh();
    auto* modem = window.findChild<CModemStatusLabel*>(QStringLiteral("modemStatus"));
    ASSERT_NE(modem, nullptr);
    // The modem's own search, which finds none here, is not to cover them.
    QObject::disconnect(&core.modem(), &CModemLink::statusChanged, modem, nullptr);
    modem->SetStatus(ModemStatus(T_MODEMSTATUS::Working));
    emit core.link().idleClosedChanged(4294967295u); // connections closed for idling
    ShowAndCheck(window, check, ServerColumns());
    modem->SetStatus(ModemStatus(T_MODEMSTATUS::Lost));
    QCoreApplication::processEvents();
    check(&window, ServerColumns());
    // A filter that hides every open alarm, and the red line that says so.
    window.alarmPanel().filterEdit()->setText(QStringLiteral("нет такой точки"));
    QCoreApplication::processEvents();
    EXPECT_TRUE(window.alarmPanel().hiddenLine()->isVisible());
    check(&window, ServerColumns());
    window.alarmPanel().filterEdit()->clear();
    // Another program holds the alarm store: the line says the store is behind.
    {
        const QString user = QStringLiteral("text-fits-user");
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), user);
            db.setDatabaseName(core.alarmBook().store().Path());
            ASSERT_TRUE(db.open());
            QSqlQuery lock(db);
            ASSERT_TRUE(lock.exec(QStringLiteral("BEGIN IMMEDIATE")));
            core.pipeline().RecordEvent(kWideSerial, SRC_SMS, EV_SAFE_OPEN);
            ASSERT_FALSE(core.alarmBook().storeProblem().isEmpty());
            window.alarmStatus().Refresh();
            QCoreApplication::processEvents();
            check(&window, ServerColumns());
            lock.exec(QStringLiteral("ROLLBACK"));
        }
        QSqlDatabase::removeDatabase(user);
    }
    // Made larger, the lists take the room and the texts stay whole.
    const QSize normal = window.size();
    window.resize(normal + QSize(400, 300));
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.width() > normal.width(); }, 2000));
    check(&window, ServerColumns());
}

void OpenAlert(const Check& check)
{
    QWidget owner;
    CDesktopAlert alert(&owner);
    QString longest;
    for (const QString& text : EventTexts(false, true))
        if (QFontMetrics(QApplication::font()).horizontalAdvance(text) > QFontMetrics(QApplication::font()).horizontalAdvance(longest))
            longest = text;
    alert.Show(QPoint(-1, -1), QStringLiteral(" \"ТРЕВОГА\"!!!"), Serials().constLast() + QStringLiteral("\r\n") + longest);
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* window = qobject_cast<CAlertWindow*>(top); window && window->isVisible())
            check(window, {});
    for (QWidget* top : QApplication::topLevelWidgets())
        if (qobject_cast<CAlertWindow*>(top))
            top->close();
}

void OpenAcknowledgement(const Check& check)
{
    PrepareServerSettings();
    CManualClock clock(kLateEvening);
    CVarkonDlg window(clock);
    RecordEveryEvent(window.core());
    window.core().alarmBook().SetOperator(kOperator);
    window.show();
    QTableView* alarms = window.alarmPanel().view();
    // One alarm, the one with the longest text; then every open alarm, more
    // than the dialog names; then every alarm of the point.
    int longest = 0;
    for (int row = 0; row < alarms->model()->rowCount(); ++row)
        if (alarms->model()->index(row, 1).data().toString().size()
            > alarms->model()->index(longest, 1).data().toString().size())
            longest = row;
    alarms->selectRow(longest);
    CheckNextModal(check);
    window.alarmPanel().AcknowledgeSelected();
    alarms->selectAll();
    CheckNextModal(check);
    window.alarmPanel().AcknowledgeSelected();
    alarms->setCurrentIndex(alarms->model()->index(0, 0));
    CheckNextModal(check);
    window.alarmPanel().AcknowledgePoint();
    EXPECT_EQ(window.core().alarms().OpenCount(), alarms->model()->rowCount()); // nothing was acknowledged
}

// The notice of a lost modem and of its return, in the window of its own
// that a desktop without a notification area gets.
void OpenModemNotice(const Check& check)
{
    CManualClock clock(kLateEvening);
    QWidget owner;
    CModemStatusLabel status(clock, &owner);
    CModemNotice notice(&owner);
    QObject::connect(&status, &CModemStatusLabel::notice, &notice, &CModemNotice::Show);
    // The SIM wants its PIN, the modem is lost, then it works again.
    for (const auto& [state, healthy] : {std::pair{T_MODEMSTATUS::Working, false}, {T_MODEMSTATUS::Lost, false},
                                         {T_MODEMSTATUS::Working, true}}) {
        status.SetStatus(ModemStatus(state, healthy));
        ASSERT_NE(notice.Window(), nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(notice.Window()));
        check(notice.Window(), {});
    }
}

void OpenPointDialog(const Check& check)
{
    PrepareServerSettings();
    CManualClock clock(kLateEvening);
    CPointBase base(clock);
    base.AddPoint(kWideSerial);
    base.SetLastReport(0, BusyReport());
    CSignalInfoDlg dialog(kWideSerial, base, QStringLiteral("255.255.255.255"), 65535, nullptr);
    ShowAndCheck(dialog, check);
}

void OpenJournal(const Check& check)
{
    PrepareServerSettings();
    CManualClock clock(kLateEvening);
    CHistoryDlg dialog(clock);
    T_EVENT event = MakeEvent(kWideSerial, SRC_GPRS, EV_SAFE_OPEN, kLateEvening);
    dialog.events().InsertTop(QString(), event);
    dialog.events().Flush();
    ShowAndCheck(dialog, check,
                 {{"eventList", 0, Serials},
                  {"eventList", 1, [] { return EventTexts(true, false); }},
                  {"eventList", 2, Dates},
                  {"eventList", 3, Times}});
}

void OpenConsole(const Check& check)
{
    PrepareServerSettings();
    T_ALARM_SETTINGS alarms = LoadAlarmSettings();
    alarms.operatorName = kOperator;
    SaveAlarmSettings(alarms);
    CManualClock clock(kLateEvening);
    // A station whose server is not there: the status line says so in red,
    // with its longest texts.
    T_DATABASE_SETTINGS station;
    station.driver = QString::fromUtf16(T_DATABASE_SETTINGS::kPostgres);
    station.host = QStringLiteral("/var/run/postgresql-station-of-the-regional-office");
    station.port = 65535;
    station.name = QStringLiteral("varkon_regional_office_7");
    station.user = QStringLiteral("operator_of_the_night_shift");
    CConsoleDlg window(clock, StoreTargetOf(station));
    ASSERT_TRUE(window.IsStale());
    // Its lists as the station's database would fill them: every event,
    // every alarm, one of them taken.
    window.points().InsertTop(CPointBase::SerialName(kWideSerial), kWideSerial);
    std::int64_t id = 0;
    for (int code = 1; code < 256; ++code)
        for (std::uint8_t source : {SRC_GPRS, SRC_SMS})
            if (!EventText(static_cast<std::uint8_t>(code)).text.isEmpty()) {
                const T_EVENT event = MakeEvent(kWideSerial, source, static_cast<std::uint8_t>(code), kLateEvening);
                window.events().InsertTop(QString(), event);
                if (IsAlarm(event.code)) {
                    T_ALARM alarm;
                    alarm.id = ++id;
                    alarm.serial = kWideSerial;
                    alarm.code = event.code;
                    alarm.source = source;
                    alarm.raisedAt = kLateEvening;
                    window.alarms().AddOpen({alarm, QString(), id == 1 ? CConsoleDlg::TakenText(kOperator, QStringLiteral("pult-2")) : QString()});
                }
            }
    window.points().Flush();
    window.events().Flush();
    window.alarms().Flush();
    ShowAndCheck(window, check, ServerColumns());
}

void OpenStationPoint(const Check& check)
{
    PrepareServerSettings();
    CStationPointDlg dialog(kWideSerial, kLongPointName, kLongPointName, QStringLiteral("9101234567"));
    dialog.save = [](const QString&, const QString&, const QString&) {
        return QStringLiteral("не удалось записать точку: сервер PostgreSQL прервал соединение (остановлен или перезапущен)");
    };
    dialog.show();
    dialog.accept(); // refused: the reason shows in red, the dialog stays
    ASSERT_TRUE(dialog.errorLabel()->isVisible());
    ShowAndCheck(dialog, check);
}

void OpenSettings(const Check& check)
{
    PrepareServerSettings();
    CSetupDlg dialog;
    ShowAndCheck(dialog, check);
    // The database page, a station's, with the longest answers of "Проверить".
    dialog.findChild<QTabWidget*>(QStringLiteral("setupTabs"))->setCurrentIndex(1);
    auto* driver = dialog.findChild<QComboBox*>(QStringLiteral("driverBox"));
    driver->setCurrentIndex(driver->findData(QStringLiteral("QPSQL")));
    T_DATABASE_SETTINGS station;
    station.host = QStringLiteral("/var/run/postgresql-station");
    station.user = QStringLiteral("operator_station");
    station.name = QStringLiteral("varkon_station");
    const QString answers[] = {
        QStringLiteral("Соединение установлено: PostgreSQL 15.10 (Debian 15.10-0+deb12u1), база данных "
                       "\"varkon_station\", пользователь \"operator_station\" (через сокет в папке "
                       "/var/run/postgresql-station, порт 65535)."),
        DatabaseFailureText(station, QStringLiteral("FATAL:  Peer authentication failed for user \"operator_station\"")),
        DatabaseFailureText(station, QStringLiteral("timeout expired")),
        DatabaseFailureText(station, QStringLiteral("No such file or directory")),
    };
    for (const QString& answer : answers) {
        dialog.findChild<QLabel*>(QStringLiteral("checkResult"))->setText(answer);
        check(&dialog, {});
    }
    // The box about a port that is not a number.
    dialog.findChild<QLineEdit*>(QStringLiteral("portEdit"))->clear();
    CheckNextModal(check);
    dialog.accept();
}

void OpenServerBoxes(const Check& check)
{
    PrepareServerSettings();
    CManualClock clock(kLateEvening);
    CVarkonDlg window(clock);
    window.show();
    emit window.core().listenFailed(QStringLiteral("Порт 65535 не открыт для приёма: Address already in use"));
    emit window.core().modemMessage(CServerCore::kModemNotFound);
    emit window.core().modemError(QStringLiteral("Input/output error"));
    emit window.core().receiveError();
    emit window.core().warning(QStringLiteral("Файл базы точек повреждён"));
    for (QMessageBox* box : window.findChildren<QMessageBox*>()) {
        EXPECT_TRUE(QTest::qWaitForWindowExposed(box));
        check(box, {});
    }
    // Deleting a point asks first.
    CPointBase base(clock);
    base.AddPoint(kWideSerial);
    CSignalInfoDlg dialog(kWideSerial, base, QString(), 49275, nullptr);
    dialog.show();
    CheckNextModal(check);
    dialog.findChild<QPushButton*>(QStringLiteral("deleteButton"))->click();
}

void OpenToolWindow(const Check& check)
{
    PrepareToolSettings();
    CTesmarkDlg window;
    ShowAndCheck(window, check);
}

void OpenToolBoxes(const Check& check)
{
    PrepareToolSettings();
    CTesmarkDlg window;
    window.show();
    // Clearing the keys asks first.
    CheckNextModal(check);
    window.findChild<QPushButton*>(QStringLiteral("clearKeys"))->click();
    // An access code that is not a number.
    CPasswordDlg password;
    password.show();
    password.findChild<QLineEdit*>(QStringLiteral("code"))->clear();
    CheckNextModal(check);
    password.accept();
}

// A controller and a profile of it saved before a few settings and an SMS
// text of the longest length changed.
T_SETTINGS ProfiledController()
{
    T_SETTINGS s{};
    s.serverIp[0].Set(0x0A00);
    s.serverIp[1].Set(0x141E);
    s.serverPort.Set(49275);
    const std::uint16_t tilts[] = {1850, 2950, 1900, 2800, 2000, 2700};
    for (int i = 0; i < 6; ++i)
        s.tiltLimit[i].Set(tilts[i]);
    const std::uint16_t temperatures[] = {360, 760, 400, 840};
    for (int i = 0; i < 4; ++i)
        s.temperatureLimit[i].Set(temperatures[i]);
    s.lightLimit.Set(3000);
    s.sirenMask.Set(0xA5);
    s.gprsMask.Set(0x35A);
    std::memcpy(s.smsPhone, "+79161112233", 12);
    std::memcpy(s.serverPhone, "+79164445566", 12);
    s.serialPrefix[0] = 0x02;
    s.serialPrefix[1] = 0x01;
    s.serialNumber[0].Set(0x0001);
    s.serialNumber[1].Set(0xAAAA);
    std::memset(s.keys, 0xFF, sizeof s.keys);
    return s;
}

CProfile ChangedProfile()
{
    T_SETTINGS s = ProfiledController();
    s.serverPort.Set(5001);
    s.temperatureLimit[3].Set(880);
    s.sirenMask.Set(0xA4);
    s.serialNumber[1].Set(0xCCCC);
    T_SMSTEXTS texts{};
    texts[10] = QStringLiteral("Поставлен на охрану склад № 4 на ул. Константинопольской");
    return CProfile::Of(s, texts, true, true, QDateTime(QDate(2026, 12, 28), QTime(23, 58)), QStringLiteral("1.0"));
}

void OpenProfileComparison(const Check& check)
{
    PrepareToolSettings();
    const CProfile profile = ChangedProfile();
    const std::vector<T_PROFILEDIFF> diffs = CompareWithProfile(ProfiledController(), T_SMSTEXTS{}, profile);
    ASSERT_GE(diffs.size(), 5u);
    CProfileCompareDlg dialog(QStringLiteral("Устройство %1 и профиль «%2» (сохранён 28.12.2026 23:58, Tesmark 1.0).")
                                  .arg(SerialWords(ProfiledController()), QStringLiteral("склад_4_ул_Константинопольская.json")),
                              diffs, QStringLiteral("Ключей в профиле нет, они не сравнивались."));
    ShowAndCheck(dialog, check);
    // No difference at all.
    CProfileCompareDlg same(QStringLiteral("Устройство %1 и профиль «%2».").arg(SerialWords(ProfiledController()),
                                                                             QStringLiteral("склад.json")),
                            {}, QString());
    ShowAndCheck(same, check);
}

// The profile button's menu, and the questions before saving and loading
// a profile asked from it.
void OpenProfileMenu(const Check& check)
{
    PrepareToolSettings();
    CTesmarkDlg window;
    window.show();
    auto* button = window.findChild<QPushButton*>(QStringLiteral("profile"));
    ASSERT_NE(button, nullptr);
    QMenu* menu = button->menu();
    ASSERT_NE(menu, nullptr);
    menu->popup(button->mapToGlobal(QPoint(0, button->height())));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
    check(menu, {});
    menu->hide();

    const auto checkOptions = [check] {
        WhenModal<CProfileOptionsDlg>([check](CProfileOptionsDlg* options) {
            check(options, {});
            options->reject();
        });
    };
    checkOptions();
    window.Profiles()->OnSave();

    const QString path = QDir(MakeTempFolder()).filePath(QStringLiteral("склад.json"));
    QString error;
    ASSERT_TRUE(ChangedProfile().Save(path, &error)) << error.toStdString();
    ASSERT_TRUE(CProfile::Load(path, &error)) << error.toStdString();
    WhenModal<QFileDialog>([path](QFileDialog* files) {
        files->selectFile(path);
        static_cast<QDialog*>(files)->accept();
    });
    checkOptions();
    window.Profiles()->OnLoad();
}

void OpenToolDialog(const std::function<std::unique_ptr<QDialog>()>& make, const Check& check)
{
    PrepareToolSettings();
    const std::unique_ptr<QDialog> dialog = make();
    ShowAndCheck(*dialog, check);
}

struct T_WINDOW
{
    const char* name;
    std::function<void(const Check&)> open;
};

CRegisterImage& Image()
{
    static CRegisterImage image;
    return image;
}

CLocalModbus& Master()
{
    static CLocalModbus master;
    return master;
}

// Every window and dialog of both programs.
const T_WINDOW kWindows[] = {
    {"VarkonMainWindow", OpenMainWindow},
    {"VarkonAcknowledgement", OpenAcknowledgement},
    {"VarkonDesktopAlert", OpenAlert},
    {"VarkonModemNotice", OpenModemNotice},
    {"VarkonPointDialog", OpenPointDialog},
    {"VarkonJournal", OpenJournal},
    {"VarkonConsole", OpenConsole},
    {"VarkonStationPoint", OpenStationPoint},
    {"VarkonSettings", OpenSettings},
    {"VarkonMessageBoxes", OpenServerBoxes},
    {"TesmarkMainWindow", OpenToolWindow},
    {"TesmarkMessageBoxes", OpenToolBoxes},
    {"TesmarkSmsEditor", [](const Check& c) { OpenToolDialog([] { return std::make_unique<CSMSEditDlg>(Master(), Image()); }, c); }},
    {"TesmarkPortSettings", [](const Check& c) { OpenToolDialog([] { return std::make_unique<CRS232SetupDlg>(); }, c); }},
    {"TesmarkLineSettings", [](const Check& c) {
         static T_SERIALLINE line{};
         OpenToolDialog([] { return std::make_unique<CLineSettingsDlg>(QStringLiteral("/dev/ttyUSB0"), &line); }, c);
     }},
    {"TesmarkPassword", [](const Check& c) { OpenToolDialog([] { return std::make_unique<CPasswordDlg>(); }, c); }},
    {"TesmarkNewSerial", [](const Check& c) { OpenToolDialog([] { return std::make_unique<CNewSensorDlg>(Image()); }, c); }},
    {"TesmarkAbout", [](const Check& c) { OpenToolDialog([] { return std::make_unique<CAboutDlg>(); }, c); }},
    {"TesmarkProfileComparison", OpenProfileComparison},
    {"TesmarkProfileMenu", OpenProfileMenu},
};

void PrintTo(const T_WINDOW& window, std::ostream* os) { *os << window.name; }

class TextFitsTest : public ::testing::TestWithParam<T_WINDOW>
{
};

// With OSTREL_SCREENSHOT_DIR set, each window checked is saved there as
// <name>_<n>.png for a person to look at.
void SaveShot(QWidget* window, const char* name, int n)
{
    const QString folder = qEnvironmentVariable("OSTREL_SCREENSHOT_DIR");
    if (folder.isEmpty())
        return;
    QDir().mkpath(folder);
    const QString path = QDir(folder).filePath(QStringLiteral("%1_%2.png").arg(QLatin1StringView(name)).arg(n));
    EXPECT_TRUE(window->grab().save(path)) << path.toStdString();
}

TEST_P(TextFitsTest, EveryTextIsWhole)
{
    int windows = 0;
    GetParam().open([&](QWidget* window, const std::vector<T_COLUMN>& widest) {
        ++windows;
        SaveShot(window, GetParam().name, windows);
        const QStringList cuts = CutTexts(window, widest);
        EXPECT_TRUE(cuts.isEmpty()) << Name(window).toStdString() << " \"" << window->windowTitle().toStdString()
                                    << "\" cuts:\n  " << cuts.join(QStringLiteral("\n  ")).toStdString();
    });
    EXPECT_GT(windows, 0) << "no window was opened";
}

INSTANTIATE_TEST_SUITE_P(BothPrograms, TextFitsTest, ::testing::ValuesIn(kWindows),
                         [](const ::testing::TestParamInfo<T_WINDOW>& info) { return std::string(info.param.name); });

} // namespace
