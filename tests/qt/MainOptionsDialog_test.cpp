/*
 * Checks that the options dialog reads GUI preferences from QSettings and network settings from
 * XML files, and saves both when accepted. The fixture builds a throwaway resources folder and
 * data folder; each make() constructs a new dialog that reads them afresh. Tests change widgets,
 * accept or cancel, then inspect the stored keys, settings.xml and the recorded error texts.
 */
#include "QtTestEnvironment.h"
#include "qt/MainOptionsDialog.h"
#include "qt/QtUtils.h"

#include <QDir>
#include <QErrorMessage>
#include <QFile>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTextEdit>
#include <gtest/gtest.h>

namespace
{

// A resources folder with default settings and two themes (plus a plain file), an application-data
// folder, and an INI settings file; error boxes are recorded instead of shown.
class OptionsTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		ASSERT_TRUE(base.isValid() && appdata.isValid());
		write(base.filePath("default_settings.xml"),
		      "<?xml version=\"1.0\"?><settings><use_network_manager>false</use_network_manager>"
		      "<network_manager_hostname>nm.local</network_manager_hostname>"
		      "<do_master_search_broadcast>true</do_master_search_broadcast></settings>");
		// These calls also create the config/themes parent, which must exist before readme.txt can
		// be written.
		QDir(base.path()).mkpath("config/themes/default");
		QDir(base.path()).mkpath("config/themes/dark");
		write(base.filePath("config/themes/readme.txt"), "not a theme");
		settings = std::make_unique<QSettings>(appdata.filePath("gui.ini"), QSettings::IniFormat);
		// Runs in place of a modal dialog, which would wait for a user. QErrorMessage shows its
		// text in a QTextEdit child, and that is how the message is found.
		QtUtils::setDialogRunner(
		    [this](QDialog& d)
		    {
			    if(QTextEdit* t = d.findChild<QTextEdit*>())
				    errors << t->toPlainText();
			    return 0;
		    });
	}
	// The runner is shared and its lambda holds this fixture's pointer, so it has to go before the
	// fixture does.
	void TearDown() override { QtUtils::setDialogRunner(nullptr); }

	static void write(const QString& path, const QByteArray& text)
	{
		QFile f(path);
		ASSERT_TRUE(f.open(QIODevice::WriteOnly));
		f.write(text);
	}
	// A file that is absent or cannot be opened reads as empty. It is opened without the Text
	// flag, so carriage returns are kept for the comparison.
	QByteArray settingsXml() const
	{
		QFile f(appdata.filePath("settings.xml"));
		return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
	}
	std::unique_ptr<MainOptionsDialog> make()
	{
		return std::make_unique<MainOptionsDialog>(settings.get(), base.path().toStdString(),
		                                           appdata.path().toStdString());
	}
	QStringList themes(const MainOptionsDialog& d) const
	{
		QStringList out;
		for(int i = 0; i < d.themeCombo->count(); ++i)
			out << d.themeCombo->itemText(i);
		// Sorted so that tests do not depend on the order in which the folder is listed.
		out.sort();
		return out;
	}

	// Members are destroyed in reverse order, so settings can still flush to gui.ini before the
	// folders are removed.
	QTemporaryDir base, appdata;
	std::unique_ptr<QSettings> settings;
	QStringList errors;
};

} // namespace

TEST_F(OptionsTest, ReadsKeysAndWritesThemOnOk)
{
	settings->setValue("ask_on_quit", true);
	settings->setValue("image_save_period", 120.0);
	settings->setValue("theme", "dark");
	auto d = make();
	EXPECT_EQ("Options", d->windowTitle());
	EXPECT_EQ(QSize(454, 496), d->size());
	EXPECT_TRUE(d->askOnQuitCheckBox->isChecked());
	EXPECT_FALSE(d->askOnSceneCloseCheckBox->isChecked());
	EXPECT_EQ(120.0, d->imageSavePeriodDoubleSpinBox->value());
	EXPECT_EQ(1000000000.0, d->imageSavePeriodDoubleSpinBox->maximum());
	EXPECT_EQ(2, d->imageSavePeriodDoubleSpinBox->decimals());
	EXPECT_EQ(QStringList({"dark", "default"}), themes(*d));
	EXPECT_EQ("dark", d->themeCombo->currentText());
	EXPECT_FALSE(d->useNetworkManagerCheckBox->isChecked());
	EXPECT_TRUE(d->doMasterSearchCheckBox->isChecked());
	EXPECT_EQ("nm.local", d->networkManagerHostnameLineEdit->text());
	EXPECT_TRUE(errors.isEmpty());
	QtTestEnvironment::saveGrab(*d, "MainOptionsDialog");

	d->watermarkCheckBox->setChecked(true);
	d->saveTVICheckBox->setChecked(true);
	d->imageSavePeriodDoubleSpinBox->setValue(33.256);
	d->useNetworkManagerCheckBox->setChecked(true);
	// Characters that XML reserves, to check escaping in the saved file.
	d->networkManagerHostnameLineEdit->setText("host&<name>");
	d->themeCombo->setCurrentIndex(d->themeCombo->findText("default"));
	d->show();
	d->buttonBox->button(QDialogButtonBox::Ok)->click();
	EXPECT_EQ(QDialog::Accepted, d->result());
	settings->sync();

	QSettings back(appdata.filePath("gui.ini"), QSettings::IniFormat);
	EXPECT_TRUE(back.value("ask_on_quit").toBool());
	EXPECT_FALSE(back.value("ask_on_scene_close").toBool());
	// A key that was never written also reads as false, so its presence is checked first.
	EXPECT_TRUE(back.contains("wheel_behaviour"));
	EXPECT_FALSE(back.value("wheel_behaviour").toBool());
	EXPECT_FALSE(back.value("info_overlay").toBool());
	EXPECT_TRUE(back.value("watermark").toBool());
	EXPECT_DOUBLE_EQ(33.26, back.value("image_save_period").toDouble());
	EXPECT_TRUE(back.value("save_tvi").toBool());
	EXPECT_EQ("default", back.value("theme").toString());
	EXPECT_EQ(QByteArray("<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<settings>\r\n"
	                     "\t<use_network_manager>true</use_network_manager>\r\n"
	                     "\t<network_manager_hostname>host&amp;&lt;name&gt;</network_manager_hostname>\r\n"
	                     "\t<do_master_search_broadcast>true</do_master_search_broadcast>\r\n</settings>\r\n"),
	          settingsXml());
}

TEST_F(OptionsTest, CancelWritesNothing)
{
	auto d = make();
	d->askOnQuitCheckBox->setChecked(true);
	d->useNetworkManagerCheckBox->setChecked(true);
	d->show();
	d->buttonBox->button(QDialogButtonBox::Cancel)->click();
	EXPECT_EQ(QDialog::Rejected, d->result());
	settings->sync();
	EXPECT_TRUE(settings->allKeys().isEmpty());
	EXPECT_FALSE(QFile::exists(appdata.filePath("settings.xml")));
}

TEST_F(OptionsTest, MissingAndStaleThemes)
{
	{
		settings->setValue("theme", ""); // empty reads as "default"
		auto d = make();
		EXPECT_EQ("default", d->themeCombo->currentText());
	}
	{
		settings->setValue("theme", "gone");
		auto d = make();
		EXPECT_EQ(0, d->themeCombo->currentIndex());
		const QString first = d->themeCombo->itemText(0);
		// Runs the save step directly, without showing the dialog. The stale name is replaced by
		// the theme that was selected instead.
		d->accepted();
		EXPECT_EQ(first, settings->value("theme").toString());
	}
	{
		QDir(base.filePath("config/themes")).removeRecursively();
		auto d = make();
		// Errors add up over the whole test, so this also shows that the two earlier dialogs
		// reported none.
		ASSERT_EQ(1, errors.size());
		EXPECT_TRUE(errors[0].startsWith("Error: Failed to open dir '")) << errors[0].toStdString();
		EXPECT_EQ(0, d->themeCombo->count());
		d->accepted();
		EXPECT_TRUE(settings->contains("theme"));
		EXPECT_EQ("", settings->value("theme").toString());
	}
}

TEST_F(OptionsTest, FailedReadKeepsValidFileUnlessNetworkControlChanged)
{
	const QByteArray valid =
	    "<?xml version=\"1.0\"?><settings><use_network_manager>true</use_network_manager></settings>";
	write(appdata.filePath("settings.xml"), valid);
	// The word maybe is not a boolean, so the read fails even though the application-data file is
	// valid.
	write(base.filePath("settings.xml"), "<settings><use_network_manager>maybe</use_network_manager></settings>");
	{
		auto d = make();
		ASSERT_EQ(1, errors.size());
		EXPECT_FALSE(d->useNetworkManagerCheckBox->isChecked()); // the empty record
		EXPECT_EQ("", d->networkManagerHostnameLineEdit->text());
		d->watermarkCheckBox->setChecked(true);
		// Writing the file now would replace true with the empty record's false, so an unchanged
		// network part must leave it alone.
		d->accepted();
		EXPECT_TRUE(settings->value("watermark").toBool());
		EXPECT_EQ(valid, settingsXml()); // only the theme or overlay changed: the file stays
	}
	{
		// A new dialog fails the same read and starts from false again; ticking this box is a
		// change, so the file gets rewritten.
		auto d = make();
		d->doMasterSearchCheckBox->setChecked(true);
		d->accepted();
		EXPECT_TRUE(settingsXml().contains("<do_master_search_broadcast>true</do_master_search_broadcast>\r\n"));
	}
}

TEST_F(OptionsTest, UnwritableSettingsFileShowsErrorBox)
{
	auto d = make();
	// Created after the dialog, so that its constructor reads the settings without meeting the
	// folder.
	QDir(appdata.path()).mkdir("settings.xml"); // a folder where the file should go
	d->useNetworkManagerCheckBox->setChecked(true);
	d->show();
	// The write failure must be caught inside the dialog and shown, since exceptions may not pass
	// through Qt's event handling.
	EXPECT_NO_THROW(d->buttonBox->button(QDialogButtonBox::Ok)->click());
	ASSERT_EQ(1, errors.size());
	EXPECT_TRUE(errors[0].startsWith("Error: ")) << errors[0].toStdString();
	EXPECT_TRUE(settings->value("ask_on_quit").isValid()); // the preference keys were still written
}
