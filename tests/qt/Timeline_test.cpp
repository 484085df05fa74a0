/*
 * Renders the timeline into an image and reads tick positions back from its pixels, then zooms and
 * pans it with synthetic events. Scale and offset live in the scene, so each test's events build
 * on one another and their order matters.
 */
#include "QtEvents.h"
#include "QtTestEnvironment.h"
#include "qt/TimelineControl.h"
#include "qt/TimelineScene.h"

#include <QApplication>
#include <QGraphicsSceneMouseEvent>
#include <QGraphicsSceneWheelEvent>
#include <QPainter>
#include <gtest/gtest.h>
#include <vector>

namespace
{
// The timeline drawn over scene x 0..width, rows 0..80, into a picture.
QImage render(TimelineScene& scene, int width = 400)
{
	// Source and target rectangles are equal, so one scene unit is one pixel and column numbers
	// can be compared with scene x.
	scene.setSceneRect(0, 0, width, 80);
	QImage image(width, 80, QImage::Format_ARGB32);
	image.fill(Qt::black);
	QPainter painter(&image);
	painter.setPen(QPen(Qt::white, 0));
	scene.render(&painter, QRectF(0, 0, width, 80), QRectF(0, 0, width, 80));
	return image;
}

// Columns whose pixel in row y is not the background.
std::vector<int> tickColumns(const QImage& image, int y)
{
	// The row chosen decides what is found: row 26 crosses minor and labelled ticks, row 50 only
	// the labelled ones.
	std::vector<int> cols;
	for(int x = 0; x < image.width(); ++x)
		if(image.pixel(x, y) != qRgb(80, 80, 80))
			cols.push_back(x);
	return cols;
}

// sendEvent returns after the scene has handled the event, so the new scale can be checked at
// once. A delta of 120 multiplies the scale by 1.2 and -120 by 0.8, so one step each way gives
// 0.96, not 1.
void wheel(TimelineScene& scene, int delta)
{
	QGraphicsSceneWheelEvent e(QEvent::GraphicsSceneWheel);
	e.setDelta(delta);
	QApplication::sendEvent(&scene, &e);
}
} // namespace

TEST(Timeline, TicksAtFiftyThenSixty)
{
	TimelineControl control;
	EXPECT_EQ(80, control.minimumHeight());
	TimelineScene& scene = *control.getScene();
	QImage image = render(scene);
	EXPECT_EQ(qRgb(80, 80, 80), image.pixel(5, 5));
	const std::vector<int> major = tickColumns(image, 50); // below the minor ticks
	EXPECT_EQ((std::vector<int>{50, 100, 150, 200, 250, 300, 350}), major);
	const std::vector<int> minor = tickColumns(image, 26);
	EXPECT_EQ(35u, minor.size()); // every 10 from 50 to 390
	EXPECT_EQ(60, minor[1]);

	wheel(scene, 120);
	EXPECT_DOUBLE_EQ(1.2, scene.getScale());
	image = render(scene);
	// The spacing grows from 50 to 50 * 1.2 = 60 while the first tick stays at the offset, 50.
	EXPECT_EQ((std::vector<int>{50, 110, 170, 230, 290, 350}), tickColumns(image, 50));
	QtTestEnvironment::saveGrab(control, "TimelineControl");
}

TEST(Timeline, MinorTicksVanishAndScaleIsClamped)
{
	TimelineScene scene;
	for(int i = 0; i < 4; ++i)
		wheel(scene, -120);
	// Four steps give 0.8^4 = 0.4096, where minor ticks are still drawn; the fifth gives 0.32768,
	// where they are dropped.
	EXPECT_NEAR(0.4096, scene.getScale(), 1e-12);
	EXPECT_GT(tickColumns(render(scene), 26).size(), tickColumns(render(scene), 50).size());
	wheel(scene, -120);
	EXPECT_NEAR(0.32768, scene.getScale(), 1e-12);
	QImage image = render(scene);
	EXPECT_EQ(tickColumns(image, 26), tickColumns(image, 50)); // only the labelled ticks cross the band

	for(int i = 0; i < 100; ++i)
		wheel(scene, -120);
	EXPECT_EQ(TimelineScene::min_scale, scene.getScale());
	image = render(scene, 4000); // labels 0.5 apart: the repaint stops at its cap
	EXPECT_LE(tickColumns(image, 50).size(), (size_t)TimelineScene::max_labels);
	for(int i = 0; i < 100; ++i)
		wheel(scene, 120);
	EXPECT_EQ(TimelineScene::max_scale, scene.getScale());
}

TEST(Timeline, MouseMoveSlidesTheTicks)
{
	TimelineScene scene;
	QGraphicsSceneMouseEvent move(QEvent::GraphicsSceneMouseMove);
	move.setLastScenePos(QPointF(200, 40));
	move.setScenePos(QPointF(170, 40));
	QApplication::sendEvent(&scene, &move);
	// The drag moves by 170 - 200 = -30, taking the offset from 50 to 20 and each tick with it.
	EXPECT_EQ(20.0, scene.getOffset());
	EXPECT_EQ((std::vector<int>{20, 70, 120, 170, 220, 270, 320, 370}), tickColumns(render(scene), 50));
}

TEST(Timeline, AltIsConsumed)
{
	TimelineControl control;
	control.show();
	const double offset = control.getScene()->getOffset();
	QtEvents::key(&control, Qt::Key_Alt);
	QtEvents::key(&control, Qt::Key_Alt, QEvent::KeyRelease);
	// Pressing and releasing Alt must leave both the offset and the scale as they were.
	EXPECT_EQ(offset, control.getScene()->getOffset());
	EXPECT_EQ(1.0, control.getScene()->getScale());
}
