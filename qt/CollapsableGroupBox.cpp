/*
 * Connects the box's toggled signal to a slot that passes the check state to each direct child
 * widget.
 */
#include "qt/CollapsableGroupBox.h"

CollapsableGroupBox::CollapsableGroupBox(QWidget* parent)
    : QGroupBox(parent)
{
	connect(this, &QGroupBox::toggled, this, &CollapsableGroupBox::on_toggled);
}

void CollapsableGroupBox::on_toggled(bool on)
{
	for(QObject* child : children())
	{
		if(QWidget* w = qobject_cast<QWidget*>(child))
			w->setVisible(on);
	}
}
