/*
 * Builds its child widgets from the generated form class at construction.
 */
#include "qt/UpdatingImageFrame.h"

UpdatingImageFrame::UpdatingImageFrame(QWidget* parent)
    : QFrame(parent, Qt::WindowFlags())
{
	setupUi(this);
}
