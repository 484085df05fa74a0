#pragma once

#include "ui_MainOptionsDialog.h"

#include <QDialog>
#include <string>
#include <vector>

class QSettings;

// The preferences dialog: the interface, overlay and auto-save keys of the caller's QSettings and
// the network settings of the application-data "settings.xml". Reads everything when constructed;
// OK writes everything back, Cancel writes nothing.
class MainOptionsDialog : public QDialog, public Ui_MainOptionsDialog
{
	Q_OBJECT
public:
	MainOptionsDialog(QSettings* settings, const std::string& base_dir, const std::string& appdata_dir);
	~MainOptionsDialog() override;

public Q_SLOTS:
	// Runs after OK has closed the dialog. When the network settings could not be read, settings.xml
	// is written only if a network control was changed, so a valid file is not replaced by the
	// empty record; a file that cannot be written shows the error box.
	void accepted();

private:
	QSettings* settings;
	std::string base_dir;
	std::string appdata_dir;
	std::vector<std::string> theme_names;
	bool network_settings_read;
};
