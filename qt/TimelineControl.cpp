/*
 * Creates the scene this view shows and deletes it; Qt unlinks a deleted child from its parent.
 */
#include "qt/TimelineControl.h"

#include "qt/TimelineScene.h"

TimelineControl::TimelineControl(QWidget* parent)
    : QGraphicsView(parent)
    , timeline_scene(new TimelineScene(this))
{
	setMinimumHeight(80);
	setScene(timeline_scene);
}

TimelineControl::~TimelineControl()
{
	delete timeline_scene;
}
