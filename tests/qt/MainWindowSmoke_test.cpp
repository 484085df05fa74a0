/*
 * Runs one small scene through the window with the real render core, from opening to closing, and
 * compares the saved picture with the one on screen. Just the dialogs and the process priority are
 * replaced by hooks. The test does not pump messages by hand: it waits in QTest::qWait, which runs
 * the event loop, so the window's own events keep the render going. The hooks are set before the
 * window exists and taken away after it is gone.
 */
#include "QtTestEnvironment.h"
#include "qt/QtUtils.h"
#include "qt/renderer/MainWindow.h"
#include "render/TopLevelDriver.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QGraphicsPixmapItem>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>

namespace
{

// A short render with the real core: open, render, see a picture, halt, save it, close.
TEST(MainWindowSmoke, RendersASmallSceneWithTheRealCore)
{
	QSettings("Tavrin", "Tavrin Renderer").clear();
	QStringList dialogs;
	// Records the title and answers at once, since a real modal box would hold up the test. The
	// titles appear in the failure messages below.
	QtUtils::setDialogRunner(
	    [&](QDialog& d)
	    {
		    dialogs << d.windowTitle();
		    return (int)QDialog::Rejected;
	    });
	QtUtils::setPriorityHook([](PlatformUtils::ProcessPriority) {});
	QTemporaryDir tmp;
	const std::string dir = tmp.path().toStdString();
	QDir().mkpath(tmp.path() + "/appdata");
	const std::string scene = dir + "/smoke.tvs";
	// A grey sphere of radius 1 at the origin, seen from 4 units away under a uniform background,
	// so the picture cannot be black. The halt_time ends the render without a stop from the test.
	std::ofstream(scene) << "<scene><renderer_settings><width>80</width><height>60</height><halt_time>5</halt_time>"
	                        "</renderer_settings><tonemapping><reinhard><pre_scale>1</pre_scale><post_scale>1</"
	                        "post_scale></reinhard></tonemapping>"
	                        "<camera><pos>0 -4 0</pos><forwards>0 1 0</forwards><up>0 0 1</up>"
	                        "<aperture_radius>0.0005</aperture_radius><focus_distance>4</focus_distance>"
	                        "<sensor_width>0.036</sensor_width><lens_sensor_dist>0.04</lens_sensor_dist>"
	                        "<white_balance>D65</white_balance></camera><background><spectrum><uniform><value>1"
	                        "</value></uniform></spectrum></background><material><name>grey</name><diffuse><albedo>"
	                        "<constant><uniform><value>0.5</value></uniform></constant></albedo></diffuse></material>"
	                        "<sphere><center>0 0 0</center><radius>1</radius><material_name>grey</material_name>"
	                        "</sphere></scene>";
	{
		auto w = std::make_unique<MainWindow>(QtTestEnvironment::resourcesDir(), dir + "/appdata",
		                                      TopLevelDriver::parseArgs({"tavrin"}));
		w->initialize();
		w->openScene(scene);
		EXPECT_EQ("smoke.tvs - Tavrin Renderer", w->windowTitle());
		EXPECT_TRUE(w->actionRender->isEnabled());
		w->numHaltSpp->setValue(0);
		w->show();
		w->startRendering("");
		ASSERT_EQ(MainWindow::Rendering, w->getRenderState());

		QElapsedTimer t;
		t.start();
		// Ends on the first picture, on a render that stopped early, or after 120 s, so a failure
		// reaches the check below and does not hang.
		while(w->getPictureItem()->pixmap().isNull() && w->getRenderState() == MainWindow::Rendering &&
		      t.elapsed() < 120000)
			QTest::qWait(50);
		const QImage picture = w->getPictureItem()->pixmap().toImage();
		ASSERT_EQ(QSize(80, 60), picture.size()) << dialogs.join(",").toStdString();
		// Counts pixels that are not black, with alpha masked out. More than 80 * 60 / 20 = 240 of
		// the 4800 must be lit.
		int lit = 0;
		for(int y = 0; y < picture.height(); ++y)
			for(int x = 0; x < picture.width(); ++x)
				lit += (picture.pixel(x, y) & 0xFFFFFF) != 0;
		EXPECT_GT(lit, picture.width() * picture.height() / 20);
		QtTestEnvironment::saveGrab(*w, "MainWindow_real_render");

		// The timer still counts from before the first wait, so 180 s is the limit for both loops
		// together.
		while(w->getRenderState() == MainWindow::Rendering && t.elapsed() < 180000)
			QTest::qWait(50);
		EXPECT_TRUE(w->statusText->text().startsWith("Stopped. | ")) << w->statusText->text().toStdString();

		const std::string png = dir + "/saved.png";
		ASSERT_EQ("", w->saveImageToPath(png));
		// Both sides are converted to one pixel format, so the comparison is about colours and not
		// about how each image is stored.
		EXPECT_EQ(w->getPictureItem()->pixmap().toImage().convertToFormat(QImage::Format_RGB32),
		          QImage(QString::fromStdString(png)).convertToFormat(QImage::Format_RGB32));

		w->closeScene();
		EXPECT_TRUE(w->getLogoItem()->isVisible());
		EXPECT_TRUE(dialogs.isEmpty()) << dialogs.join(",").toStdString();
	}
	// The dialog hook refers to the local list of titles and must not outlive this test.
	QtUtils::setDialogRunner({});
	QtUtils::setPriorityHook({});
}

} // namespace
