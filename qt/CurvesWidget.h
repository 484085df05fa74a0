#pragma once

#include "ui_CurvesWidget.h"

#include <QWidget>

// The colour curves panel: channel selector, curve view and two buttons (display only).
class CurvesWidget : public QWidget, public Ui_CurvesWidget
{
	Q_OBJECT
public:
	explicit CurvesWidget(QWidget* parent = nullptr);
	void initialize();
};
