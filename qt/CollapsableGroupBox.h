#pragma once

#include <QGroupBox>

// A group box whose check box shows or hides its child widgets (not its layouts), so an
// unticked section shrinks to its title line. The owner makes it checkable.
class CollapsableGroupBox : public QGroupBox
{
	Q_OBJECT
public:
	explicit CollapsableGroupBox(QWidget* parent = nullptr);

public Q_SLOTS:
	void on_toggled(bool on);
};
