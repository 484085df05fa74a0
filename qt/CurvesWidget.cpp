/*
 * Builds the panel, fills its channel selector and forwards initialize() to the curve view.
 */
#include "qt/CurvesWidget.h"

CurvesWidget::CurvesWidget(QWidget* parent)
    : QWidget(parent)
{
	setupUi(this);
	comboMode->addItem(tr("Overall"));
	comboMode->addItem(tr("R"));
	comboMode->addItem(tr("G"));
	comboMode->addItem(tr("B"));
}

void CurvesWidget::initialize()
{
	curvesView->initialize();
}
