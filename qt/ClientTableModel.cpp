/*
 * Holds the client list behind a flat two-column table. The message handlers and clear change the
 * list between beginResetModel and endResetModel, so attached views discard their old indexes and
 * read the rows again through data. Since a new row is added only when its key is not found, keys
 * stay unique.
 */
#include "qt/ClientTableModel.h"

#include "qt/QtUtils.h"

#include <algorithm>

ClientTableModel::ClientTableModel() = default;

ClientTableModel::~ClientTableModel() = default;

// A valid parent is a cell, and cells have no children; the same holds for columns.
int ClientTableModel::rowCount(const QModelIndex& parent) const
{
	return parent.isValid() ? 0 : (int)entries.size();
}

int ClientTableModel::columnCount(const QModelIndex& parent) const
{
	return parent.isValid() ? 0 : 2;
}

QVariant ClientTableModel::data(const QModelIndex& index, int role) const
{
	// The tool tip shows a description that the column cannot hold.
	const bool tip = role == Qt::ToolTipRole && index.column() == 0;
	if((role != Qt::DisplayRole && !tip) || index.row() < 0 || index.row() >= (int)entries.size())
		return QVariant();
	const ClientEntry& e = entries[(size_t)index.row()];
	if(index.column() == 0)
		return QtUtils::toQString(e.key + " - " + e.description);
	// Truncates to whole thousands: 2999 shows as 2k and 950 as 0k.
	if(index.column() == 1)
		return QString::number((int)(e.samples_per_sec / 1000.0f)) + "k";
	return QVariant();
}

QVariant ClientTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
	if(role != Qt::DisplayRole || orientation != Qt::Horizontal)
		return QVariant();
	if(section == 0)
		return QObject::tr("Description");
	if(section == 1)
		return QObject::tr("s/sec");
	return QVariant();
}

// A known key keeps its row position while its description and rate are replaced.
void ClientTableModel::handleConnectedMessage(const std::string& key, const std::string& description,
                                              float samples_per_sec)
{
	beginResetModel();
	const ClientEntry entry{key, description, samples_per_sec};
	bool found = false;
	for(ClientEntry& e : entries)
		if(e.key == key)
		{
			e = entry;
			found = true;
		}
	if(!found)
		entries.push_back(entry);
	endResetModel();
}

void ClientTableModel::handleDisconnectedMessage(const std::string& key)
{
	beginResetModel();
	// The remaining rows keep their order. An unknown key removes nothing, though the views are
	// still reset.
	entries.erase(std::remove_if(entries.begin(), entries.end(), [&](const ClientEntry& e) { return e.key == key; }),
	              entries.end());
	endResetModel();
}

void ClientTableModel::clear()
{
	beginResetModel();
	entries.clear();
	endResetModel();
}
