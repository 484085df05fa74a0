#pragma once

#include <QGraphicsItem>

// One control point of the tone curve: a small square. End points are fixed; other points move,
// kept 0.02 away from their neighbours on x and inside the unit square.
class CurvePoint final : public QGraphicsItem
{
public:
	explicit CurvePoint(bool end_point, QGraphicsItem* parent = nullptr);
	~CurvePoint() override;

	QRectF boundingRect() const override;
	void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

protected:
	QVariant itemChange(GraphicsItemChange change, const QVariant& value) override;
};
