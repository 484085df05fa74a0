#pragma once

#include <QGraphicsView>

class TimelineScene;

// The timeline view at the bottom of the main window; display only.
class TimelineControl : public QGraphicsView
{
	Q_OBJECT
public:
	explicit TimelineControl(QWidget* parent = nullptr);
	~TimelineControl() override;

	TimelineScene* getScene() const { return timeline_scene; }

private:
	TimelineScene* timeline_scene;
};
