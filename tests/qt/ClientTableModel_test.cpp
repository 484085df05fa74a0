/*
 * Checks how the client table turns connect and disconnect reports into rows and how it answers
 * requests outside its range. Rows are keyed by address and keep the order of first report; the
 * cell helper reads them back as display text.
 */
#include "qt/ClientTableModel.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace
{
QString cell(const ClientTableModel& m, int row, int column)
{
	return m.data(m.index(row, column), Qt::DisplayRole).toString();
}
} // namespace

TEST(ClientTableModel, RowsInFirstReportOrder)
{
	ClientTableModel m;
	// Fatal mode aborts the run as soon as a change breaks Qt's model rules, so the calls below
	// are checked for consistency too.
	QAbstractItemModelTester tester(&m, QAbstractItemModelTester::FailureReportingMode::Fatal);
	QSignalSpy resets(&m, &QAbstractItemModel::modelReset);

	m.handleConnectedMessage("10.0.0.1:7100", "slave one", 0.0f);
	m.handleConnectedMessage("10.0.0.2:7100", "slave two", 123456.0f);
	// A known address updates its row in place. Speeds are cut to whole thousands, not rounded:
	// 1999.9 shows as 1k.
	m.handleConnectedMessage("10.0.0.1:7100", "slave one b", 1999.9f);
	ASSERT_EQ(2, m.rowCount());
	EXPECT_EQ(2, m.columnCount());
	EXPECT_EQ("10.0.0.1:7100 - slave one b", cell(m, 0, 0));
	EXPECT_EQ("1k", cell(m, 0, 1));
	EXPECT_EQ("10.0.0.2:7100 - slave two", cell(m, 1, 0));
	EXPECT_EQ("123k", cell(m, 1, 1));
	m.handleConnectedMessage("10.0.0.2:7100", "slave two", 999.0f);
	EXPECT_EQ("0k", cell(m, 1, 1));

	m.handleDisconnectedMessage("10.0.0.9:1"); // no match: rows kept, model still reset
	EXPECT_EQ(2, m.rowCount());
	m.handleDisconnectedMessage("10.0.0.1:7100");
	ASSERT_EQ(1, m.rowCount());
	EXPECT_EQ("10.0.0.2:7100 - slave two", cell(m, 0, 0));
	m.clear();
	EXPECT_EQ(0, m.rowCount());
	// Four connects, two disconnects and one clear each reset the model once.
	EXPECT_EQ(7, resets.count());
}

TEST(ClientTableModel, InvalidRequests)
{
	ClientTableModel m;
	m.handleConnectedMessage("a:1", "d", 5000.0f);
	EXPECT_EQ("Description", m.headerData(0, Qt::Horizontal).toString());
	EXPECT_EQ("s/sec", m.headerData(1, Qt::Horizontal).toString());
	EXPECT_FALSE(m.headerData(2, Qt::Horizontal).isValid());
	EXPECT_FALSE(m.headerData(0, Qt::Vertical).isValid());
	EXPECT_FALSE(m.headerData(0, Qt::Horizontal, Qt::ToolTipRole).isValid());
	EXPECT_FALSE(m.data(m.index(0, 0), Qt::EditRole).isValid());
	EXPECT_FALSE(m.data(m.index(1, 0)).isValid());
	EXPECT_FALSE(m.data(QModelIndex()).isValid());
	EXPECT_EQ("5k", cell(m, 0, 1));
}
