/*
 * Drives the curve editor with synthetic mouse events and direct moves, then checks its point
 * list, neighbour search and painted curve. The fixture shows and initialises a fresh widget
 * before each test; at() turns scene coordinates into viewport pixels and click() sends a press
 * and release there. Points stay sorted by x in a unit square whose y grows downwards, so (0, 1)
 * is the bottom left.
 */
#include "QtEvents.h"
#include "QtTestEnvironment.h"
#include "qt/CubicInterpolate.h"
#include "qt/CurvePoint.h"
#include "qt/CurvesControl.h"
#include "qt/CurvesWidget.h"

#include <QGraphicsScene>
#include <gtest/gtest.h>

TEST(Curves, CubicInterpolate)
{
	const struct
	{
		// Values at four neighbouring points, with mu running from y1 to y2: 0 returns y1 and 1
		// returns y2. The result can overshoot, as 0, 1, 1, 0 gives 1.25 halfway.
		double y0, y1, y2, y3, mu, expected;
	} cases[] = {{0, 0, 1, 1, 0.5, 0.5}, {0, 1, 1, 0, 0.5, 1.25}, {3, 7, -2, 5, 0, 7}, {3, 7, -2, 5, 1, -2}};
	for(const auto& c : cases)
		EXPECT_DOUBLE_EQ(c.expected, Cubic_Interpolate(c.y0, c.y1, c.y2, c.y3, c.mu));
}

namespace
{
class CurvesTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		widget.show();
		widget.initialize();
	}
	CurvesControl* view() { return widget.curvesView; }
	// Rounds to a whole pixel, which is why clicked positions are compared within 0.01.
	QPoint at(double x, double y) { return view()->mapFromScene(QPointF(x, y)); }
	const QList<CurvePoint*>& points() { return view()->getPoints(); }
	void click(QPoint p, Qt::MouseButton b = Qt::LeftButton)
	{
		QtEvents::mouse(view()->viewport(), QEvent::MouseButtonPress, p, b, b);
		QtEvents::mouse(view()->viewport(), QEvent::MouseButtonRelease, p, b, Qt::NoButton);
	}

	CurvesWidget widget;
};
} // namespace

TEST_F(CurvesTest, FormAndEndPoints)
{
	EXPECT_EQ(4, widget.comboMode->count());
	EXPECT_EQ("Overall", widget.comboMode->itemText(0));
	EXPECT_EQ("B", widget.comboMode->itemText(3));
	EXPECT_EQ(QSize(280, 280), widget.curvesView->size());
	ASSERT_EQ(2, points().size());
	EXPECT_EQ(QPointF(0, 1), points()[0]->pos());
	EXPECT_EQ(QPointF(1, 0), points()[1]->pos());
	EXPECT_FALSE(points()[0]->flags() & QGraphicsItem::ItemIsMovable);
	QtTestEnvironment::saveGrab(widget, "CurvesWidget");
}

TEST_F(CurvesTest, ClicksInsertInOrder)
{
	click(at(0.5, 0.2));
	ASSERT_EQ(3, points().size());
	EXPECT_NEAR(0.5, points()[1]->pos().x(), 0.01);
	EXPECT_NEAR(0.2, points()[1]->pos().y(), 0.01);
	EXPECT_TRUE(points()[1]->flags() & QGraphicsItem::ItemIsMovable);
	click(at(0.25, 0.6));
	ASSERT_EQ(4, points().size());
	EXPECT_NEAR(0.25, points()[1]->pos().x(), 0.01);
	click(at(0.5, 0.2), Qt::RightButton); // on an item and not the left button
	click(at(0.7, 0.7), Qt::RightButton);
	click(at(1.0, 0.5)); // at or right of the last point
	EXPECT_EQ(4, points().size());
	click(at(points()[2]->pos().x(), points()[2]->pos().y())); // on an existing point
	EXPECT_EQ(4, points().size());
	// The curve is not a scene item, so the items are just the four points.
	EXPECT_EQ(4, view()->getScene()->items().size());

	int p0 = -1, p1 = -1, p2 = -1, p3 = -1;
	// With points at x 0, 0.25, 0.5 and 1, the value 0.6 lies between indices 2 and 3. The outer
	// neighbours are one step further out and repeat the end index where there is none.
	view()->findNeighboursForPointOnX(0.6, p0, p1, p2, p3);
	EXPECT_EQ(1, p0);
	EXPECT_EQ(2, p1);
	EXPECT_EQ(3, p2);
	EXPECT_EQ(3, p3);
	view()->findNeighboursForPointOnX(0.1, p0, p1, p2, p3);
	EXPECT_EQ(0, p0);
	EXPECT_EQ(0, p1);
	EXPECT_EQ(1, p2);
	EXPECT_EQ(2, p3);
	view()->findNeighboursForPointOnX(1.0, p0, p1, p2, p3); // nothing right of x: unchanged
	EXPECT_EQ(1, p2);
}

TEST_F(CurvesTest, DragsKeepGapsAndStayInside)
{
	click(at(0.3, 0.5));
	click(at(0.6, 0.5));
	click(at(0.45, 0.5));
	ASSERT_EQ(5, points().size());
	// Exact positions remove the click's pixel rounding, so the limits 0.3 + 0.02 and 0.6 - 0.02
	// can be compared to 1e-12.
	points()[1]->setPos(0.3, 0.5);
	points()[3]->setPos(0.6, 0.5);
	CurvePoint* middle = points()[2];
	const struct
	{
		QPointF to, expected;
	} cases[] = {{{0.1, 0.5}, {0.32, 0.5}},
	             {{0.9, 0.5}, {0.58, 0.5}},
	             {{0.45, -0.5}, {0.45, 0.0}},
	             {{0.45, 1.5}, {0.45, 1.0}},
	             {{0.4, 0.3}, {0.4, 0.3}}};
	for(const auto& c : cases)
	{
		middle->setPos(c.to);
		EXPECT_NEAR(c.expected.x(), middle->pos().x(), 1e-12) << c.to.x();
		EXPECT_NEAR(c.expected.y(), middle->pos().y(), 1e-12) << c.to.y();
	}
}

TEST_F(CurvesTest, CurvePassesThroughItsPoints)
{
	click(at(0.5, 0.2));
	ASSERT_EQ(3, points().size());
	points()[1]->setPos(0.5, 0.2);
	// The curve is the view's background: grab the viewport and look near scene points.
	const QImage image = view()->viewport()->grab().toImage();
	image.save(QString(TAVRIN_QT_GRAB_DIR) + "/curve.png");
	// Searches a 7 by 7 pixel block to allow for rounding; positions outside the image are
	// skipped.
	auto dark_near = [&](double x, double y)
	{
		const QPoint c = at(x, y);
		for(int dy = -3; dy <= 3; ++dy)
			for(int dx = -3; dx <= 3; ++dx)
			{
				const QPoint p = c + QPoint(dx, dy);
				if(image.rect().contains(p) && qGray(image.pixel(p)) < 128)
					return true;
			}
		return false;
	};
	EXPECT_TRUE(dark_near(0.5, 0.2));
	EXPECT_TRUE(dark_near(0.25, 0.625)); // Cubic(1, 1, 0.2, 0, 0.5) at x 0.25
	EXPECT_FALSE(dark_near(0.5, 0.5));   // not the diagonal any more
}
