/*
 * Tests the list models the report pipeline feeds: the points, alarms and events lists, driven
 * through the PipelineTest fixture's Report and Flush helpers. Rows recorded by a report are held
 * back from Qt views until an announcement timer fires or Flush runs, and are then announced in
 * one rowsInserted with the newest on top. Later changes to rows already shown arrive as
 * dataChanged. The headers and the events list's icon decoration are checked too, as is how soon
 * the views hear of a report after a quiet spell.
 */
#include "tests/server/server_fixture.h"

#include "server/model/event_codes.h"
#include "server/model/report_frame.h"

#include <QSignalSpy>

TEST_F(PipelineTest, NewRowsReachViewsInBatchesNewestOnTop)
{
    QSignalSpy inserted(&events, &QAbstractItemModel::rowsInserted);
    for (std::uint32_t serial = 1; serial <= 50; ++serial)
        Report(serial);
    // The pipeline sees every row at once; views have not been told yet.
    EXPECT_EQ(events.Size(), 100);
    // Fifty reports gave 100 event rows, two per report, yet rowCount stays 0 until the
    // announcement.
    EXPECT_EQ(events.rowCount(), 0);
    // The points model resolves serial 50 to row 49 before any view has been told.
    EXPECT_EQ(points.FindRow(50), 49);

    // The announcement timer tells the views in one insertion.
    ASSERT_TRUE(inserted.wait(2000));
    ASSERT_EQ(inserted.size(), 1);
    // The rowsInserted arguments are parent, first and last, so rows 0 to 99 arrive in a single
    // insertion.
    EXPECT_EQ(inserted[0][1].toInt(), 0);
    EXPECT_EQ(inserted[0][2].toInt(), 99);
    EXPECT_EQ(events.rowCount(), 100);
    // The newest row is from serial 50, shown as 0032 (50 is 0x32).
    EXPECT_TRUE(Rows(events).front().startsWith(QStringLiteral("0000 - 0032 | GPRS: Точка обнаружена")));
    EXPECT_TRUE(Rows(events).back().startsWith(QStringLiteral("0000 - 0001 | GPRS: Обнаружена не")));

    // Later rows go on top of those already shown.
    Report(51);
    // Flush announces at once instead of waiting for the timer: 100 rows plus the 2 rows from
    // report 51 make 102.
    Flush();
    EXPECT_EQ(inserted.size(), 2);
    EXPECT_EQ(events.rowCount(), 102);
    EXPECT_TRUE(Rows(events).front().startsWith(QStringLiteral("0000 - 0033")));
}

TEST_F(PipelineTest, ChangesOfShownRowsAreAnnouncedAsDataChanged)
{
    Report(1);
    Report(2);
    Flush();
    QSignalSpy changed(&points, &QAbstractItemModel::dataChanged);
    // A second report for point 1 changes its existing row rather than adding one.
    Report(1, RF_SHOCK);
    Flush();
    ASSERT_EQ(changed.size(), 1);
    const auto top = changed[0][0].value<QModelIndex>();
    const auto bottom = changed[0][1].value<QModelIndex>();
    // Only the range is bounded, because the announced block may span more than the one changed
    // row.
    EXPECT_LE(top.row(), 1);
    EXPECT_GE(bottom.row(), 1); // point 1 is the second row from the top
    EXPECT_EQ(Rows(points).at(1), QStringLiteral("0000 - 0001 | Сработал датчик удара"));
}

TEST_F(PipelineTest, HeadersAndIconsOfTheLists)
{
    // Collects the horizontal header text of every column of a model.
    auto headers = [](const QAbstractItemModel& m) {
        QStringList h;
        for (int c = 0; c < m.columnCount(); ++c)
            h << m.headerData(c, Qt::Horizontal).toString();
        return h;
    };
    EXPECT_EQ(headers(points), (QStringList{QStringLiteral("Точка"), QStringLiteral("Последнее событие")}));
    EXPECT_EQ(headers(alarms), (QStringList{QStringLiteral("Точка"), QStringLiteral("Тревога"), QStringLiteral("Время"),
                                            QStringLiteral("Квитирована")}));
    EXPECT_EQ(headers(events), (QStringList{QStringLiteral("Точка"), QStringLiteral("Событие"), QStringLiteral("Дата"), QStringLiteral("Время")}));

    std::vector<QIcon> icons;
    // Each pixmap becomes its own QIcon, so its cacheKey identifies which one the model returned.
    for (int i = 0; i < ICON_COUNT; ++i) {
        QPixmap pixmap(16, 16);
        pixmap.fill(QColor(i * 20, 0, 0));
        icons.emplace_back(pixmap);
    }
    events.SetIcons(icons);
    Report(1, RF_TILT_Y);
    Flush();
    const QIcon shown = events.index(0, 0).data(Qt::DecorationRole).value<QIcon>();
    // A tilt report's event row is decorated with the ICON_ALARM entry of the set.
    EXPECT_EQ(shown.cacheKey(), icons[ICON_ALARM].cacheKey());
    // Icons were given only to the events model, so the alarms list has no decoration.
    EXPECT_FALSE(alarms.index(0, 0).data(Qt::DecorationRole).isValid());
}

TEST_F(PipelineTest, AChangeAfterAQuietSpellReachesTheViewsOnTheLoopsNextPass)
{
    // Nothing announced for a while: the report's rows are announced as soon
    // as the code that recorded them returns to the event loop.
    Report(1, RF_SAFE_OPEN);
    EXPECT_EQ(alarms.rowCount(), 0);
    EXPECT_EQ(events.rowCount(), 0);
    // A single pass of the event loop is enough to announce after a quiet spell.
    QCoreApplication::processEvents();
    EXPECT_EQ(alarms.rowCount(), 1);
    EXPECT_EQ(events.rowCount(), 2);
    EXPECT_EQ(points.rowCount(), 1);
    // All the models share one announcement interval, and it is at most one second.
    EXPECT_EQ(points.AnnounceInterval(), events.AnnounceInterval());
    EXPECT_LE(events.AnnounceInterval(), 1000);
}
