#pragma once

#include "ui_LayerControl.h"

#include <QWidget>
#include <string>

// One light layer's scale: an RGB colour with a master gain (page 0) or a black-body temperature
// with a gain (page 1), printed as a layer_control element of CIE XYZ. Sliders, spin boxes and the
// colour button follow each other; the owner connects to the form's widgets directly.
class LayerControl : public QWidget, public Ui_LayerControl
{
	Q_OBJECT
public:
	explicit LayerControl(QWidget* parent = nullptr);

	// "<layer_control><scale>X Y Z</scale></layer_control>", 5 decimals; zeros when disabled.
	std::string getXml() const;
	void resetRGB();
	void resetBlackbody();
	void updateColorButton();

	// Seam for tests: the colour dialog. The default asks QColorDialog::getColor.
	static void setColourPicker(QColor (*picker)(const QColor& initial, QWidget* parent, const QString& title));

private Q_SLOTS:
	void onButtonClicked();
	void onSliderChanged();
	void onSpinChanged();
	void onMinimizeClicked();
};
