/*
 * Loads stored preferences into the form when constructed and writes them back when OK is pressed.
 * Two stores take part: the caller's QSettings, which is used but not owned and must outlive the
 * dialog, and settings.xml through Settings. theme_names runs parallel to the entries of
 * themeCombo, so accepted() can turn the chosen index into a name. network_settings_read tells
 * accepted() whether the network controls started from a record that was read or from defaults.
 */
#include "qt/MainOptionsDialog.h"

#include "qt/QtUtils.h"
#include "render/Settings.h"
#include "utils/Exception.h"
#include "utils/FileUtils.h"

#include <QPushButton>
#include <QSettings>

MainOptionsDialog::MainOptionsDialog(QSettings* settings_, const std::string& base_dir_,
                                     const std::string& appdata_dir_)
    : QDialog(nullptr)
    , settings(settings_)
    , base_dir(base_dir_)
    , appdata_dir(appdata_dir_)
    , network_settings_read(false)
{
	setupUi(this);

	// A key that was never stored reads as false, or as 0 for the save period.
	askOnQuitCheckBox->setChecked(settings->value("ask_on_quit").toBool());
	askOnSceneCloseCheckBox->setChecked(settings->value("ask_on_scene_close").toBool());
	defaultWheelBehaviourCheckBox->setChecked(settings->value("wheel_behaviour").toBool());
	infoOverlayCheckBox->setChecked(settings->value("info_overlay").toBool());
	watermarkCheckBox->setChecked(settings->value("watermark").toBool());
	imageSavePeriodDoubleSpinBox->setValue(settings->value("image_save_period").toDouble());
	saveTVICheckBox->setChecked(settings->value("save_tvi").toBool());
	QString theme = settings->value("theme").toString();
	if(theme.isEmpty())
		theme = "default";

	try
	{
		const std::string themes_dir = FileUtils::join(FileUtils::join(base_dir, "config"), "themes");
		for(const std::string& name : FileUtils::getFilesInDir(themes_dir))
			if(name != "." && name != ".." && FileUtils::isDirectory(FileUtils::join(themes_dir, name)))
				theme_names.push_back(name);
		for(const std::string& name : theme_names)
			themeCombo->addItem(QtUtils::toQString(name));
		// Without an exact match the combo box stays on its first entry, and OK then stores that
		// one.
		const int index = themeCombo->findText(theme, Qt::MatchExactly | Qt::MatchCaseSensitive);
		if(index >= 0)
			themeCombo->setCurrentIndex(index);
	}
	catch(const FileUtils::FileUtilsExcep& e)
	{
		// The failure may come after some names were added; list and combo box are emptied
		// together to stay parallel. accepted() then stores an empty theme, which the constructor
		// reads as "default".
		theme_names.clear();
		themeCombo->clear();
		QtUtils::showErrorMessageDialog(e.what(), nullptr);
	}

	Settings network;
	try
	{
		network = Settings::parseSettings(base_dir, appdata_dir);
		// Reached only when parseSettings() did not throw.
		network_settings_read = true;
	}
	catch(const Tavrin::Exception& e)
	{
		QtUtils::showErrorMessageDialog(e.what(), nullptr);
		network = Settings();
	}
	useNetworkManagerCheckBox->setChecked(network.use_network_manager);
	doMasterSearchCheckBox->setChecked(network.do_master_search_broadcast);
	networkManagerHostnameLineEdit->setText(QtUtils::toQString(network.network_manager_hostname));

	// Qt calls slots in the order of connection, so one that setupUi() connected to this signal
	// runs first.
	connect(buttonBox, &QDialogButtonBox::accepted, this, &MainOptionsDialog::accepted);
}

MainOptionsDialog::~MainOptionsDialog() = default;

void MainOptionsDialog::accepted()
{
	settings->setValue("ask_on_quit", askOnQuitCheckBox->isChecked());
	settings->setValue("ask_on_scene_close", askOnSceneCloseCheckBox->isChecked());
	settings->setValue("wheel_behaviour", defaultWheelBehaviourCheckBox->isChecked());
	settings->setValue("info_overlay", infoOverlayCheckBox->isChecked());
	settings->setValue("watermark", watermarkCheckBox->isChecked());
	settings->setValue("image_save_period", imageSavePeriodDoubleSpinBox->value());
	settings->setValue("save_tvi", saveTVICheckBox->isChecked());
	const int index = themeCombo->currentIndex();
	// The index is -1 when the combo box is empty.
	settings->setValue("theme", index >= 0 && index < (int)theme_names.size()
	                                ? QtUtils::toQString(theme_names[(size_t)index])
	                                : QString());

	Settings network;
	network.use_network_manager = useNetworkManagerCheckBox->isChecked();
	network.do_master_search_broadcast = doMasterSearchCheckBox->isChecked();
	network.network_manager_hostname = QtUtils::toTavString(networkManagerHostnameLineEdit->text());
	// After a failed read the controls started from these same defaults, so a difference means
	// that the user changed something. For example, toggling useNetworkManagerCheckBox makes
	// changed true and the file is written; untouched controls leave it alone.
	const Settings empty;
	const bool changed = network.use_network_manager != empty.use_network_manager ||
	                     network.do_master_search_broadcast != empty.do_master_search_broadcast ||
	                     network.network_manager_hostname != empty.network_manager_hostname;
	if(!network_settings_read && !changed)
		return;
	try
	{
		network.saveToDisk(FileUtils::join(appdata_dir, "settings.xml"));
	}
	catch(const Tavrin::Exception& e)
	{
		QtUtils::showErrorMessageDialog(e.what(), nullptr);
	}
}
