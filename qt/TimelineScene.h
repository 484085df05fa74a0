#pragma once

#include <QGraphicsScene>

// The timeline ruler, drawn as the scene's background: labels 0, 5, 10, ... 50 x scale apart from
// offset, with minor ticks while they are more than 4 units apart. Mouse moves slide it, the
// wheel stretches it. The scale is held in [min_scale, max_scale] and a repaint draws at most
// max_labels labels.
class TimelineScene : public QGraphicsScene
{
	Q_OBJECT
public:
	explicit TimelineScene(QObject* parent = nullptr);
	~TimelineScene() override;

	static constexpr double min_scale = 0.01;
	static constexpr double max_scale = 100.0;
	static constexpr int max_labels = 1000;

	double getOffset() const { return offset; }
	double getScale() const { return scale; }

protected:
	void keyPressEvent(QKeyEvent* event) override;
	void keyReleaseEvent(QKeyEvent* event) override;
	void mouseMoveEvent(QGraphicsSceneMouseEvent* event) override;
	void wheelEvent(QGraphicsSceneWheelEvent* event) override;
	void drawBackground(QPainter* painter, const QRectF& rect) override;

private:
	double offset;
	double scale;
};
