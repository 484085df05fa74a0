#pragma once

#include <QAbstractTableModel>
#include <string>
#include <vector>

// The render slaves connected to this master, in order of first report: "key - description" and the
// rate in thousands of samples per second. Every change resets the model.
class ClientTableModel final : public QAbstractTableModel
{
public:
	struct ClientEntry
	{
		std::string key; // "ip:port"
		std::string description;
		float samples_per_sec;
	};

	ClientTableModel();
	~ClientTableModel() override;

	int rowCount(const QModelIndex& parent = QModelIndex()) const override;
	int columnCount(const QModelIndex& parent = QModelIndex()) const override;
	QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
	QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

	// A client reported (connected or uploaded a frame): updates every row of that key, else appends.
	void handleConnectedMessage(const std::string& key, const std::string& description, float samples_per_sec);
	// A client went away: removes every row of that key.
	void handleDisconnectedMessage(const std::string& key);
	void clear();

	const std::vector<ClientEntry>& getEntries() const { return entries; }

private:
	std::vector<ClientEntry> entries;
};
