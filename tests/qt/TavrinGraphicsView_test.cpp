/*
 * Drives a TavrinGraphicsView with synthetic input and checks its zoom, selection,
 * colour-independent picking and wheel behaviour through getters, scroll bars and signal spies.
 * The fixture gives each test a fresh scene and view with a known pixel-to-scene mapping, so
 * expected coordinates can be worked out by hand. Tests switch tools first, then send events, then
 * read the state, since the active tool decides what a drag or click means.
 */
#include "QtEvents.h"
#include "QtTestEnvironment.h"
#include "qt/TavrinGraphicsView.h"

#include <QGraphicsScene>
#include <QRubberBand>
#include <QScrollBar>
#include <QSignalSpy>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace
{

// A 400 x 300 view at scale 10 over a large scene, scrolled to its origin: viewport pixel p shows
// scene point p / 10.
class ViewTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		scene.setSceneRect(0, 0, 1000, 1000);
		view.setScene(&scene);
		view.setAlignment(Qt::AlignLeft | Qt::AlignTop);
		view.resize(400, 300);
		view.show();
		// With no anchor, the scaling below does not try to keep a point of the scene in place.
		view.setTransformationAnchor(QGraphicsView::NoAnchor);
		view.setZoomFactor(8.0);
		view.resetTransform();
		// Scale 10 is set on the transform itself because setZoomFactor stops at 8.
		view.scale(10, 10);
		view.horizontalScrollBar()->setValue(view.horizontalScrollBar()->minimum());
		view.verticalScrollBar()->setValue(view.verticalScrollBar()->minimum());
	}
	// QGraphicsView takes mouse and wheel input on its viewport; the key tests address the view
	// itself.
	QWidget* vp() { return view.viewport(); }
	QPoint at(double sx, double sy) { return view.mapFromScene(QPointF(sx, sy)); }

	QGraphicsScene scene;
	TavrinGraphicsView view;
};

} // namespace

TEST_F(ViewTest, ViewportMapsAsAssumed)
{
	const QPointF s = view.mapToScene(QPoint(104, 206));
	EXPECT_NEAR(10.4, s.x(), 1e-9);
	EXPECT_NEAR(20.6, s.y(), 1e-9);
	EXPECT_EQ(1, view.getTool());
	EXPECT_EQ(QGraphicsView::ScrollHandDrag, view.dragMode());
}

TEST_F(ViewTest, ZoomFactorClamps)
{
	// Results stay within 0.125 to 8, and both NaN and negative input land on the lower end.
	// Checking m22 as well shows that the clamped value reaches the transform.
	const struct
	{
		double in, out;
	} cases[] = {{0.01, 0.125},  {100, 8},   {std::numeric_limits<double>::quiet_NaN(), 0.125},
	             {0.125, 0.125}, {8, 8},     {2.5, 2.5},
	             {1.0, 1.0},     {-3, 0.125}};
	for(const auto& c : cases)
	{
		view.setZoomFactor(c.in);
		EXPECT_DOUBLE_EQ(c.out, view.getZoomFactor()) << c.in;
		EXPECT_DOUBLE_EQ(c.out, view.transform().m22()) << c.in;
	}
}

TEST_F(ViewTest, SelectionRoundsHalvesUpAndIsNotNormalised)
{
	view.activateSelectionTool();
	EXPECT_EQ(QGraphicsView::NoDrag, view.dragMode());
	QtEvents::drag(vp(), QPoint(104, 206), QPoint(305, 402));
	// Press (10.4, 20.6) rounds to (10, 21) and release (30.5, 40.2) to (31, 40). The size counts
	// both ends: 31 - 10 + 1 = 22 and 40 - 21 + 1 = 20.
	EXPECT_EQ(QRectF(10, 21, 22, 20), view.getSelection());
	EXPECT_TRUE(view.isRubberBandVisible());

	// Up and to the left: negative sizes in the selection, a normalised band.
	QtEvents::mouse(vp(), QEvent::MouseButtonPress, QPoint(305, 255));
	QtEvents::mouse(vp(), QEvent::MouseMove, QPoint(105, 105), Qt::NoButton, Qt::LeftButton);
	// The band lives in the view's coordinates, the viewport inside the view's frame.
	EXPECT_EQ(QRect(QPoint(105, 105), QPoint(305, 255)).translated(vp()->pos()), view.rubberBandGeometry());
	QtEvents::mouse(vp(), QEvent::MouseButtonRelease, QPoint(105, 105), Qt::LeftButton, Qt::NoButton);
	// press (30.5, 25.5) -> (31, 26); release (10.5, 10.5) -> (11, 11)
	EXPECT_EQ(QRectF(31, 26, -19, -14), view.getSelection());
}

TEST_F(ViewTest, NegativeHalvesRoundUpward)
{
	view.horizontalScrollBar()->setValue(view.horizontalScrollBar()->minimum());
	// The scene must reach below zero for negative points to be mapped; the new rectangle changes
	// the scroll ranges, so both bars go to their new minimum.
	scene.setSceneRect(-100, -100, 1100, 1100);
	view.horizontalScrollBar()->setValue(view.horizontalScrollBar()->minimum());
	view.verticalScrollBar()->setValue(view.verticalScrollBar()->minimum());
	const QPoint p = at(-2.5, -0.5);
	ASSERT_NEAR(-2.5, view.mapToScene(p).x(), 1e-9);
	ASSERT_NEAR(-0.5, view.mapToScene(p).y(), 1e-9);
	view.activateSelectionTool();
	QtEvents::drag(vp(), p, p + QPoint(200, 200));
	// Halves go up, not away from zero: -2.5 gives -2 and -0.5 gives 0, where std::round would
	// give -3 and -1.
	EXPECT_EQ(-2.0, view.getSelection().x());
	EXPECT_EQ(0.0, view.getSelection().y());
}

TEST_F(ViewTest, ShortDragIsAClick)
{
	view.activateSelectionTool();
	// The distance is |dx| + |dy|: 8 + 7 = 15 still counts as a click and 8 + 8 = 16 as a drag.
	QtEvents::drag(vp(), QPoint(100, 100), QPoint(108, 107)); // Manhattan 15
	EXPECT_EQ(QRectF(0, 0, 0, 0), view.getSelection());
	EXPECT_FALSE(view.isRubberBandVisible());
	QtEvents::drag(vp(), QPoint(100, 100), QPoint(108, 108)); // 16
	EXPECT_NE(QRectF(0, 0, 0, 0), view.getSelection());
	EXPECT_TRUE(view.isRubberBandVisible());

	// The selection survives the selection and picker tools, not pan/zoom.
	view.activatePickerTool();
	EXPECT_NE(QRectF(0, 0, 0, 0), view.getSelection());
	view.activatePanZoomTool();
	EXPECT_EQ(QRectF(0, 0, 0, 0), view.getSelection());
	EXPECT_FALSE(view.isRubberBandVisible());
}

TEST_F(ViewTest, PickerEmitsPixelAndReturnsToPanZoom)
{
	QSignalSpy picked(&view, &TavrinGraphicsView::focusPointPicked);
	const struct
	{
		QPoint vp;
		// The expected values are the rounded scene position less 5: (5.4, 5.6) rounds to (5, 6)
		// and gives (0, 1); (2, 3) gives (-3, -2).
		double x, y;
	} cases[] = {{QPoint(54, 56), 0, 1}, {QPoint(20, 30), -3, -2}};
	for(const auto& c : cases)
	{
		// A pick switches back to tool 1, so the picker is activated anew for each case.
		view.activatePickerTool();
		EXPECT_EQ(Qt::CrossCursor, view.cursor().shape());
		QtEvents::mouse(vp(), QEvent::MouseButtonPress, c.vp);
		QtEvents::mouse(vp(), QEvent::MouseButtonRelease, c.vp, Qt::LeftButton, Qt::NoButton);
		ASSERT_EQ(1, picked.count());
		// Taking the entry out empties the spy, so the count is 1 again in the next round.
		const QList<QVariant> args = picked.takeFirst();
		EXPECT_EQ(c.x, args[0].toDouble());
		EXPECT_EQ(c.y, args[1].toDouble());
		EXPECT_EQ(1, view.getTool());
	}
}

TEST_F(ViewTest, WheelAndKeysRequestZoom)
{
	QSignalSpy zoomed(&view, &TavrinGraphicsView::viewZoomed);
	QSignalSpy reset(&view, &TavrinGraphicsView::setViewZoom);
	const int vpos = view.verticalScrollBar()->value();

	EXPECT_TRUE(QtEvents::wheel(vp(), QPoint(100, 100), -120));
	// The anchor follows the wheel direction, so it is read after each turn: none when zooming
	// out, under the mouse when zooming in.
	EXPECT_EQ(QGraphicsView::NoAnchor, view.transformationAnchor());
	EXPECT_TRUE(QtEvents::wheel(vp(), QPoint(100, 100), 120));
	EXPECT_EQ(QGraphicsView::AnchorUnderMouse, view.transformationAnchor());
	QtEvents::wheel(vp(), QPoint(100, 100), 0);
	EXPECT_EQ(vpos, view.verticalScrollBar()->value()); // the wheel never scrolls

	const int keys[] = {Qt::Key_Plus, Qt::Key_Equal, Qt::Key_Minus, Qt::Key_A};
	for(int k : keys)
		EXPECT_TRUE(QtEvents::key(&view, k));
	EXPECT_TRUE(QtEvents::key(&view, Qt::Key_A, QEvent::KeyRelease));
	ASSERT_EQ(6, zoomed.count());
	// Three wheel turns give -1, 1 and 0, then plus, equal and minus give 1, 1 and -1. The A key
	// is accepted but emits nothing, on press or release.
	const int expected[] = {-1, 1, 0, 1, 1, -1};
	for(int i = 0; i < 6; ++i)
		EXPECT_EQ(expected[i], zoomed[i][0].toInt()) << i;

	view.setZoomFactor(4.0);
	QtEvents::key(&view, Qt::Key_0);
	EXPECT_DOUBLE_EQ(1.0, view.getZoomFactor());
	ASSERT_EQ(1, reset.count());
	EXPECT_EQ(0, reset[0][0].toInt());
	view.resetZoom();
	EXPECT_EQ(2, reset.count());
}

TEST_F(ViewTest, ZoomToSelectionCapsAtEight)
{
	view.resetTransform();
	view.activateSelectionTool();
	// At scale 1 the drag spans 19 - 10 + 1 = 10 units a side. Fitting that into a 400 x 300 view
	// would need a scale near 30, so the cap of 8 applies.
	QtEvents::drag(vp(), QPoint(10, 10), QPoint(19, 19)); // 10 x 10 scene units
	ASSERT_EQ(10.0, view.getSelection().width());
	view.zoomToSelection();
	EXPECT_DOUBLE_EQ(8.0, view.getZoomFactor());
	EXPECT_EQ(QRectF(0, 0, 0, 0), view.getSelection());
	view.zoomToSelection(); // no selection: unchanged
	EXPECT_DOUBLE_EQ(8.0, view.getZoomFactor());
}
