#pragma once

#include <QGraphicsView>
#include <QList>

class CurvePoint;
class QGraphicsScene;

// The curve view: the unit square with the end points (0, 1) and (1, 0); a left click on empty
// space adds a point, points drag, and the background draws the interpolated curve.
class CurvesControl : public QGraphicsView
{
	Q_OBJECT
public:
	explicit CurvesControl(QWidget* parent = nullptr);
	~CurvesControl() override;

	void initialize();
	// Indices of the points around x; unchanged when no point lies right of x.
	void findNeighboursForPointOnX(double x, int& p0, int& p1, int& p2, int& p3) const;

	const QList<CurvePoint*>& getPoints() const { return points; }
	QGraphicsScene* getScene() const { return scene; }

protected:
	void mousePressEvent(QMouseEvent* event) override;
	void drawBackground(QPainter* painter, const QRectF& rect) override;

private:
	QList<CurvePoint*> points;
	QGraphicsScene* scene;
};
